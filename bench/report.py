#!/usr/bin/python3
"""The table that ./run bench ends with: every hot path next to its floor.

How the pairs are measured, so that a ratio holds on a shared, noisy host:

  Each benchmark named BM_<What>_ours<args> has a floor BM_<What>_floor<args>
  (the same work done the plainest way, on the same data). With --run, this
  script runs the two alternately, one process per benchmark and repetition,
  selected with --benchmark_filter: repetition 1 runs ours then the floor,
  repetition 2 the floor then ours, and so on, every pair of a program in each
  repetition before the next one starts. The two halves of a pair are thus
  measured seconds apart under the same neighbours' load, and the repetitions
  are spread over the whole run, through the load's changes. Each repetition
  gives one paired ratio ours / floor; the verdict is on the median of the
  paired ratios (nine repetitions unless --repetitions=N says otherwise), and
  the table shows their spread (lowest-highest) and the ratio of the two sides'
  best figures beside it. A repetition in which either side reports an error
  (the host could not run it as asked: the simulated device could not keep
  its pace, or a client was held off for a whole ring, by the machine's other
  work) or lost frames is run again, at most twice, and the table says how
  many were and why. A pair that still lost frames counts (the row is not
  met); a repetition still in error is made up by one more at the end (a
  third more repetitions at most), and a row with fewer than nine measured
  pairs after that is not judged.

  What each side's figure is: decoding, the readout and the receive path are
  timed on the working thread's own processor clock (Google Benchmark's CPU
  time, CLOCK_THREAD_CPUTIME_ID around the readout, the receive thread's clock
  per frame), which the time slices given to other programs do not inflate; the
  hand-over, two threads handing values to each other, on the wall clock.

  Benchmarks without a floor of the same arguments (the lossless rates, the
  top rate, many devices) run once, in one process, as Google Benchmark runs
  them.

  Each program's results go to one JSON file (Google Benchmark's entries, each
  tagged with its "pair_repetition"), which the table is made from; the table
  can be made again from those files without running anything:

    /usr/bin/python3 bench/report.py --out build/bench-report.md build/bench/*.json

  ./run bench does:

    /usr/bin/python3 bench/report.py --run --json-dir build/bench \\
        --out build/bench-report.md build/release/bench/bench_* -- [program args]

  Program arguments (after --) go to every program; --benchmark_filter=REGEX
  among them selects the benchmarks, and --repetitions=N is taken here.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

# What each family compares, the unit shown, and its goal as a ratio ours / floor.
#   key: (measure, unit, scale, better, goal)
#   measure: a field of the benchmark entry or one of its counters
#   scale: from the measure's unit (ns for times) to the unit shown
#   better: 'lower' when less is better (times), 'higher' for rates
FAMILIES = {
    "Decode": ("cpu_time", "ns/frame", 1.0, "lower", 2.0),
    "Readout": ("real_time", "ms/ring", 1e-6, "lower", 1.5),
    "Handover": ("items_per_second", "M values/s", 1e-6, "higher", 0.5),
    "RxCpu": ("ns_per_frame", "ns/frame", 1.0, "lower", 1.10),
}

ARG_NAMES = {
    "Decode": lambda a: {"0": "20 entries x 18", "1": "1 entry x 360"}.get(a[0], a[0]),
    "Handover": lambda a: {"0": "20 entries x 18", "1": "1 entry x 360"}.get(a[0], a[0]),
    "Readout": lambda a: "{} entries, format {}".format({"0": "20", "1": "1"}.get(a[0], a[0]), a[1]),
    "RxCpu": lambda a: f"receive thread CPU per frame at {int(a[0]):,} frames/s (20 x 18)",
}

PAIR = re.compile(r"^BM_(\w+?)_(ours|floor)((?:/[^/]+)*)$")
RETRIES = 2


# ---- running --------------------------------------------------------------------------


def list_tests(program, args):
    r = subprocess.run([program, "--benchmark_list_tests"] + args, check=False,
                       stdout=subprocess.PIPE, text=True)
    if r.returncode != 0:
        print(f"report: {os.path.basename(program)} lists no benchmarks with {args}", file=sys.stderr)
        return []
    return [line.strip() for line in r.stdout.splitlines() if line.strip()]


def run_one(program, args, names, quiet):
    """Runs the benchmarks named exactly `names` in one process; their JSON document."""
    regex = "^(" + "|".join(re.escape(n) for n in names) + ")$"
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        cmd = [program, f"--benchmark_filter={regex}", f"--benchmark_out={path}",
               "--benchmark_out_format=json"] + args
        subprocess.run(cmd, check=False, stdout=subprocess.DEVNULL if quiet else None,
                       stderr=subprocess.DEVNULL if quiet else None)
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"benchmarks": []}
    finally:
        os.unlink(path)


def pairs_of(names):
    """(ours, floor) full names whose arguments match, in listed order; and the rest."""
    by_key = {}
    for n in names:
        m = PAIR.match(n)
        if m:
            by_key.setdefault((m.group(1), m.group(3)), {})[m.group(2)] = n
    pairs, paired = [], set()
    for n in names:
        m = PAIR.match(n)
        if m and m.group(2) == "ours":
            sides = by_key[(m.group(1), m.group(3))]
            if "floor" in sides:
                pairs.append((sides["ours"], sides["floor"]))
                paired.update(sides.values())
    return pairs, [n for n in names if n not in paired]


def side(entry):
    name = entry.get("run_name") or entry.get("name", "")
    m = PAIR.match(name)
    return m.group(2) if m else name


def lost(entry):
    """Frames a benchmark reports lost (a counter of the end-to-end pairs)."""
    return (value(entry, "lost") or 0) > 0


def short(entry):
    """One line for the console: a benchmark's figure of one repetition."""
    m = PAIR.match(entry.get("run_name") or entry.get("name", ""))
    family = m.group(1) if m else ""
    if entry.get("error_occurred"):
        return "error: " + entry.get("error_message", "")
    if family in FAMILIES:
        measure, unit, scale, _, _ = FAMILIES[family]
        v = value(entry, measure)
        if v is not None:
            return f"{fmt(v * scale)} {unit}" + (f" ({value(entry, 'lost'):,.0f} lost)"
                                                  if lost(entry) else "")
    return ""


def run_program(program, args, repetitions, json_dir):
    rest = [a for a in args if not a.startswith("--benchmark_filter=")]
    names = list_tests(program, args)
    pairs, singles = pairs_of(names)
    name = os.path.basename(program)
    results, context = [], None
    if singles:
        print(f"== {name}", flush=True)
        doc = run_one(program, rest, singles, quiet=False)
        context = doc.get("context")
        results += doc.get("benchmarks", [])
    if pairs:
        print(f"== {name}: {len(pairs)} pairs, {repetitions} repetitions, ours and floor alternately",
              flush=True)
    # A repetition still in error after its attempts is made up by one more at
    # the end, a third more repetitions at most, so that each pair reaches its
    # count of measured pairs when the host allows it.
    measured = {p: 0 for p in pairs}
    budget = repetitions + (repetitions + 2) // 3
    for rep in range(budget):
        for ours, floor in pairs:
            if measured[(ours, floor)] >= repetitions:
                continue
            for attempt in range(RETRIES + 1):
                order = (ours, floor) if (rep + attempt) % 2 == 0 else (floor, ours)
                got = []
                for n in order:
                    doc = run_one(program, rest, [n], quiet=True)
                    context = context or doc.get("context")
                    got += [b for b in doc.get("benchmarks", []) if not b.get("aggregate_name")]
                again = len(got) != 2 or any(b.get("error_occurred") or lost(b) for b in got)
                kept = not again or attempt == RETRIES
                for b in got:
                    b["pair_repetition"] = rep
                    b["pair_attempt"] = attempt
                    b["pair_kept"] = kept
                    b["pair_count"] = repetitions
                results += got
                line = ", ".join(f"{side(b)} {short(b)}" for b in got)
                count = f"{rep + 1}/{repetitions}" if rep < repetitions else "extra"
                print(f"  {count} {label(ours)}: {line}"
                      + (f" (attempt {attempt + 1})" if attempt else ""), flush=True)
                if kept:
                    if len(got) == 2 and not any(b.get("error_occurred") for b in got):
                        measured[(ours, floor)] += 1
                    break
    if not results:
        return None
    path = os.path.join(json_dir, name + ".json")
    with open(path, "w") as f:
        json.dump({"context": context or {}, "benchmarks": results}, f, indent=1)
    return path


# ---- the table ------------------------------------------------------------------------


def load(paths):
    """run name -> list of entries (one a repetition, or Google Benchmark's median)."""
    entries = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"report: skipping {path}: {e}", file=sys.stderr)
            continue
        plain = {}
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                b = {"error": b.get("error_message", "error"),
                     **{k: v for k, v in b.items() if k.startswith("pair_")}}
            elif b.get("aggregate_name") not in (None, "median"):
                continue
            b["run_name"] = name
            if "pair_repetition" in b or b.get("aggregate_name") == "median":
                entries.setdefault(name, []).append(b)
            else:
                plain.setdefault(name, []).append(b)
        # A file without our repetitions: Google Benchmark's median, else its run.
        for name, bs in plain.items():
            entries.setdefault(name, bs[-1:])
    return entries


def value(entry, measure):
    if measure in entry:
        v = entry[measure]
    else:
        v = entry.get("counters", {}).get(measure, entry.get(measure))
    if v is None:
        return None
    if measure in ("cpu_time", "real_time"):
        unit = entry.get("time_unit", "ns")
        v = v * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    return float(v)


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 100:
        return f"{v:,.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def goal_text(better, goal):
    return f"<= {goal}" if better == "lower" else f">= {goal}"


def paired(ours, floor):
    """(repetition, ours entry, floor entry) matched by repetition, else one median pair.
    Of a repetition run more than once, the attempt kept."""
    o = {e.get("pair_repetition"): e for e in ours if e.get("pair_kept", True)}
    f = {e.get("pair_repetition"): e for e in floor if e.get("pair_kept", True)}
    keys = [k for k in o if k in f]
    if not keys and ours and floor:
        return [(None, ours[-1], floor[-1])]
    return [(k, o[k], f[k]) for k in sorted(keys, key=lambda k: -1 if k is None else k)]


def label(name):
    """A pair's name in the table: its family and what its arguments mean."""
    m = PAIR.match(name)
    family, tail = m.group(1), m.group(3)
    args = [a for a in tail.split("/") if a and a.lstrip("-").isdigit()]
    return f"{family} {ARG_NAMES.get(family, lambda a: ' '.join(a))(args)}".strip()


def rows_for(entries):
    rows = []
    for name in sorted(entries):
        m = PAIR.match(name)
        if not m or m.group(2) != "ours" or m.group(1) not in FAMILIES:
            continue
        family, tail = m.group(1), m.group(3)
        floor = entries.get(f"BM_{family}_floor{tail}")
        if floor is None:
            continue
        measure, unit, scale, better, goal = FAMILIES[family]
        what = label(name)
        reps = paired(entries[name], floor)
        good = [(k, o, f) for k, o, f in reps if "error" not in o and "error" not in f]
        if not good:
            why = next((e["error"] for _, o, f in reps for e in (o, f) if "error" in e),
                       "no repetition measured")
            rows.append((what, "-", "-", "-", "-", goal_text(better, goal), f"not measured ({why})"))
            continue
        os_ = [value(o, measure) for _, o, _ in good]
        fs = [value(f, measure) for _, _, f in good]
        ratios = [a / b for a, b in zip(os_, fs) if a is not None and b]
        if not ratios:
            rows.append((what, "-", "-", "-", "-", goal_text(better, goal), "not measured"))
            continue
        ratio = statistics.median(ratios)
        best = (min if better == "lower" else max)
        lost_o = sum(value(o, "lost") or 0 for _, o, _ in good)
        lost_f = sum(value(f, "lost") or 0 for _, _, f in good)
        # Attempts run again: what went wrong in them, on which side.
        dropped = [e for e in entries[name] + floor if not e.get("pair_kept", True)]
        extra = len({(e.get("pair_repetition"), e.get("pair_attempt")) for e in dropped})
        why = {}
        for e in dropped:
            if "error" in e:
                key = f"{side(e)}: {e['error'].split(' (')[0]}"
            elif lost(e):
                key = f"{side(e)}: lost frames"
            else:
                continue
            why[key] = why.get(key, 0) + 1
        failed = len(reps) - len(good)
        met = ratio <= goal if better == "lower" else ratio >= goal
        met = "met" if met and lost_o == 0 and lost_f == 0 else "NOT met"
        wanted = max((o.get("pair_count", len(reps)) for _, o, _ in reps), default=len(reps))
        if failed and len(good) < wanted:
            # The host did not let enough repetitions run as asked to judge.
            met = f"not judged: {len(good)} of {len(reps)} pairs measured"
        o_text = f"{fmt(statistics.median(os_) * scale)} {unit}"
        f_text = f"{fmt(statistics.median(fs) * scale)} {unit}"
        if family == "RxCpu":
            # What the device managed to send meanwhile (a busy host delays it).
            so = statistics.median(value(o, "sent_per_s") or 0 for _, o, _ in good)
            sf = statistics.median(value(f, "sent_per_s") or 0 for _, _, f in good)
            o_text += f", {lost_o:,.0f} lost ({so:,.0f} sent/s)"
            f_text += f", {lost_f:,.0f} lost ({sf:,.0f} sent/s)"
        spread = f"{fmt(min(ratios))}-{fmt(max(ratios))} of {len(ratios)}"
        notes = []
        if extra:
            notes.append(f"{extra} run again: " + "; ".join(f"{k} {v}x" for k, v in sorted(why.items())))
        if failed:
            notes.append(f"{failed} failed")
        spread += f" ({', '.join(notes)})" if notes else ""
        rows.append((what, o_text, f_text, fmt(ratio), spread, fmt(best(os_) / best(fs)),
                     goal_text(better, goal), met))
    rows.extend(limit_rows(entries))
    return rows


def counters(entry):
    """User counters: Google Benchmark writes them beside the entry's own fields."""
    return {k: v for k, v in entry.items() if isinstance(v, (int, float))}


def limit_rows(entries):
    """Figures with a fixed limit rather than a floor (BM_TopRate, BM_ManyDevices,
    BM_Record*), and the lossless rates."""
    rows = []
    for name in sorted(entries):
        e = entries[name][-1]
        if name.startswith("BM_Loopback_"):
            m = PAIR.match(name)
            period = m.group(3).strip("/").split("/")[0] if m and m.group(2) == "ours" else ""
            who = (f"driver, client reads every {period} ms" if period.isdigit()
                   else "bare receive loop")
            what = f"lossless rate over loopback: {who}"
            if "error" in e:
                rows.append((what, "-", "-", "-", "-", "-", "figure",
                             f"not measured ({e['error']})"))
                continue
            c = counters(e)
            rows.append((what, f"{c.get('frames_per_s', 0):,.0f} frames/s", "-", "-", "one run",
                         "-", "figure", "-"))
        elif name.startswith("BM_TopRate"):
            if "error" in e:
                rows.append(("top rate 512 kHz x 20, 60 s", "-", "25 % of a core", "-", "-", "-",
                             "<= 1.0, 0 lost", f"not measured ({e['error']})"))
                continue
            c = counters(e)
            share = c.get("rx_cpu_pct", 0.0)
            lost = c.get("lost", 0.0) + c.get("kernel_drops", 0.0) + c.get("wrong", 0.0)
            ratio = share / 25.0
            met = ratio <= 1.0 and lost == 0
            rows.append(("top rate 512 kHz x 20 entries: receive thread CPU",
                         f"{share:.1f} % ({c.get('frames_per_s', 0):,.0f} frames/s, {lost:.0f} lost)",
                         "25 % of a core", fmt(ratio), "one run", "-", "<= 1.0, 0 lost",
                         "met" if met else "NOT met"))
        elif name.startswith("BM_ManyDevices"):
            if "error" in e:
                rows.append(("16 drivers x 2 kHz x 20", "-", "0 lost", "-", "-", "-", "0 lost",
                             f"not measured ({e['error']})"))
                continue
            c = counters(e)
            lost = c.get("lost", 0.0) + c.get("kernel_drops", 0.0) + c.get("wrong", 0.0)
            rows.append(("16 drivers, 16 devices, 2 kHz x 20 entries each",
                         f"{lost:.0f} lost of {c.get('frames', 0):,.0f} frames", "0 lost", "-",
                         "one run", "-", "0 lost", "met" if lost == 0 else "NOT met"))
        elif name.startswith("BM_Record"):
            what = {"BM_RecordFourUnits": "record 4 units x 200 kHz x 7 signals, one HDF5 file",
                    "BM_RecordTopRate": "record 1 unit x 512 kHz x 19 entries, HDF5"}.get(
                        name.split("/")[0], name)
            if "error" in e:
                rows.append((what, "-", "1.0, 0 filled", "-", "-", "-", ">= 1.0",
                             f"not measured ({e['error']})"))
                continue
            c = counters(e)
            ratio = c.get("rows_ratio", 0.0)
            filled = c.get("samples_filled", 0.0)
            rows.append((what + f", {c.get('seconds', 0):.0f} s",
                         f"rows written / asked {ratio:.4f}, {filled:.0f} filled; qmx "
                         f"{c.get('cpu_pct', 0):.1f} % of a core; "
                         f"{c.get('bytes_per_sample', 0):.3f} bytes/sample; resident "
                         f"{c.get('rss_start_kb', 0) / 1024:.0f} MB at 5 s, "
                         f"{c.get('rss_end_kb', 0) / 1024:.0f} MB at the end",
                         "1.0, 0 filled", fmt(ratio), "one run", "-", ">= 1.0",
                         "met" if ratio >= 1.0 and filled == 0 else "NOT met"))
    return rows


def table(rows):
    head = ("benchmark", "ours", "baseline", "ratio (median)", "spread", "ratio of bests", "goal",
            "met")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines) + "\n"


def main():
    argv = sys.argv[1:]
    passed = []
    if "--" in argv:
        i = argv.index("--")
        argv, passed = argv[:i], argv[i + 1:]
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", help="also write the table here")
    ap.add_argument("--run", action="store_true",
                    help="the arguments are benchmark programs: run them first")
    ap.add_argument("--json-dir", default=".", help="with --run: where each program's JSON goes")
    ap.add_argument("--repetitions", type=int, default=9,
                    help="with --run: paired repetitions of each pair (default 9)")
    ap.add_argument("files", nargs="+", help="JSON files, or with --run the programs")
    a = ap.parse_args(argv)
    repetitions = a.repetitions
    for p in [p for p in passed if p.startswith("--repetitions=")]:
        repetitions = int(p.split("=", 1)[1])
        passed.remove(p)
    if a.run:
        os.makedirs(a.json_dir, exist_ok=True)
        paths = []
        for program in a.files:
            if os.access(program, os.X_OK) and not os.path.isdir(program):
                path = run_program(program, passed, repetitions, a.json_dir)
                if path:
                    paths.append(path)
        print()
    else:
        paths = a.files
    text = table(rows_for(load(paths)))
    print(text, end="")
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
