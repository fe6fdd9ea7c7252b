#!/usr/bin/python3
"""The table that ./run bench ends with: every hot path next to its floor.

Reads Google Benchmark JSON files (--benchmark_out) and pairs each benchmark
named BM_<What>_ours<args> with BM_<What>_floor<args> of the same run. Uses the
median when the run has repetitions. Prints a Markdown table and writes it to
the file named by --out.

    /usr/bin/python3 bench/report.py --out build/bench-report.md build/bench/*.json
"""

import argparse
import json
import re
import sys

# What each family compares, the unit shown, and its goal as a ratio ours / floor.
#   key: (measure, unit, scale, better, goal)
#   measure: a field of the benchmark entry or one of its counters
#   better: 'lower' when less is better (times), 'higher' for rates
FAMILIES = {
    "Decode": ("cpu_time", "ns/frame", 1.0, "lower", 2.0),
    "Readout": ("real_time", "ms/ring", 1.0, "lower", 1.5),
    "Handover": ("items_per_second", "M values/s", 1e-6, "higher", 0.5),
    "Loopback": ("frames_per_s", "frames/s", 1.0, "higher", 1.0),
}

ARG_NAMES = {
    "Decode": lambda a: {"0": "20 entries x 18", "1": "1 entry x 360"}.get(a[0], a[0]),
    "Handover": lambda a: {"0": "20 entries x 18", "1": "1 entry x 360"}.get(a[0], a[0]),
    "Readout": lambda a: "{} entries, format {}".format({"0": "20", "1": "1"}.get(a[0], a[0]), a[1]),
    "Loopback": lambda a: f"1472-byte frames, client reads every {a[0]} ms" if a else "",
}


def load(paths):
    """name -> entry, medians preferred over single runs."""
    entries = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"report: skipping {path}: {e}", file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                entries.setdefault(b["run_name"], {"error": b.get("error_message", "error")})
                continue
            agg = b.get("aggregate_name")
            if agg not in (None, "median"):
                continue
            name = b.get("run_name", b["name"])
            if agg == "median" or name not in entries:
                entries[name] = b
    return entries


def value(entry, measure):
    if measure in entry:
        v = entry[measure]
    else:
        v = entry.get("counters", {}).get(measure, entry.get(measure))
    if v is None:
        return None
    if measure in ("cpu_time", "real_time"):
        # Normalise to the unit the family shows.
        unit = entry.get("time_unit", "ns")
        to_ns = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
        v = v * to_ns
    return float(v)


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 100:
        return f"{v:,.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def rows_for(entries):
    rows = []
    pattern = re.compile(r"^BM_(\w+?)_ours((?:/[^/]+)*)$")
    for name in sorted(entries):
        m = pattern.match(name)
        if not m:
            continue
        family, tail = m.group(1), m.group(2)
        if family not in FAMILIES:
            continue
        measure, unit, scale, better, goal = FAMILIES[family]
        floor_name = f"BM_{family}_floor{tail}"
        ours, floor = entries[name], entries.get(floor_name)
        if floor is None:
            # One floor for every variant of ours (the loopback's reading
            # periods): the floor's name keeps only the run's settings.
            settings = "".join("/" + a for a in tail.split("/") if a and not a.lstrip("-").isdigit())
            floor = entries.get(f"BM_{family}_floor{settings}")
        args = [a for a in tail.split("/") if a and a.lstrip("-").isdigit()]
        label = ARG_NAMES.get(family, lambda a: " ".join(a))(args)
        what = f"{family} {label}".strip()
        if "error" in ours or floor is None or "error" in floor:
            why = ours.get("error") or (floor or {}).get("error") or "no floor measured"
            rows.append((what, "-", "-", "-", goal_text(better, goal), f"not measured ({why})"))
            continue
        o, f = value(ours, measure), value(floor, measure)
        if family in ("Decode", "Readout"):
            unit_scale = 1.0 if family == "Decode" else 1e-6  # ns -> ms for a ring
        else:
            unit_scale = scale
        ratio = o / f if o is not None and f else None
        met = ratio is not None and (ratio <= goal if better == "lower" else ratio >= goal)
        rows.append((what, f"{fmt(o * unit_scale)} {unit}", f"{fmt(f * unit_scale)} {unit}",
                     fmt(ratio), goal_text(better, goal), "met" if met else "NOT met"))
    rows.extend(limit_rows(entries))
    return rows


def counters(entry):
    """User counters: Google Benchmark writes them beside the entry's own fields."""
    return {k: v for k, v in entry.items() if isinstance(v, (int, float))}


def goal_text(better, goal):
    return f"<= {goal}" if better == "lower" else f">= {goal}"


def limit_rows(entries):
    """Goals with a fixed limit rather than a floor: BM_TopRate, BM_ManyDevices,
    BM_Record*."""
    rows = []
    for name in sorted(entries):
        e = entries[name]
        if name.startswith("BM_TopRate"):
            if "error" in e:
                rows.append(("top rate 512 kHz x 20, 60 s", "-", "25 % of a core", "-",
                             "<= 1.0, 0 lost", f"not measured ({e['error']})"))
                continue
            c = counters(e)
            share = c.get("rx_cpu_pct", 0.0)
            lost = c.get("lost", 0.0) + c.get("kernel_drops", 0.0) + c.get("wrong", 0.0)
            ratio = share / 25.0
            met = ratio <= 1.0 and lost == 0
            rows.append(("top rate 512 kHz x 20 entries: receive thread CPU",
                         f"{share:.1f} % ({c.get('frames_per_s', 0):,.0f} frames/s, {lost:.0f} lost)",
                         "25 % of a core", fmt(ratio), "<= 1.0, 0 lost", "met" if met else "NOT met"))
        elif name.startswith("BM_ManyDevices"):
            if "error" in e:
                rows.append(("16 drivers x 2 kHz x 20", "-", "0 lost", "-", "0 lost",
                             f"not measured ({e['error']})"))
                continue
            c = counters(e)
            lost = c.get("lost", 0.0) + c.get("kernel_drops", 0.0) + c.get("wrong", 0.0)
            rows.append(("16 drivers, 16 devices, 2 kHz x 20 entries each",
                         f"{lost:.0f} lost of {c.get('frames', 0):,.0f} frames", "0 lost", "-",
                         "0 lost", "met" if lost == 0 else "NOT met"))
        elif name.startswith("BM_Record"):
            what = {"BM_RecordFourUnits": "record 4 units x 200 kHz x 7 signals, one HDF5 file",
                    "BM_RecordTopRate": "record 1 unit x 512 kHz x 19 entries, HDF5"}.get(
                        name.split("/")[0], name)
            if "error" in e:
                rows.append((what, "-", "1.0, 0 filled", "-", ">= 1.0", f"not measured ({e['error']})"))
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
                         "1.0, 0 filled", fmt(ratio), ">= 1.0",
                         "met" if ratio >= 1.0 and filled == 0 else "NOT met"))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", help="also write the table here")
    ap.add_argument("json", nargs="+")
    a = ap.parse_args()
    rows = rows_for(load(a.json))
    head = ("benchmark", "ours", "baseline", "ratio", "goal", "met")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    table = "\n".join(lines) + "\n"
    print(table, end="")
    if a.out:
        with open(a.out, "w") as f:
            f.write(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
