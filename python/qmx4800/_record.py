"""read_record: the records qmx acquire writes, HDF5 or CSV, back as arrays
with their names, units, rate, start times, filled marks and loss summary,
one entry per unit."""

import glob
import os
import re
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional, Union

import numpy as np

# The summary's numbers, as the HDF5 record keeps them for each unit.
_SUMMARY = ("rows_written", "samples_requested", "rows_marked", "rows_filled",
            "samples_received", "samples_delivered", "samples_filled", "frames_lost",
            "overrun", "thread_error", "stalled", "interrupted", "complete")


@dataclass
class UnitRecord:
    """One unit's record.

    values   float64 (rows, signals): A/D signals, then counters
    di       uint32 (rows,) words of the DI port, or None
    filled   bool (rows,): True where the driver filled the row in for a lost
             frame (interpolated values, not measured); for a record still
             written or left by a crash, final below summary["rows_marked"]
    names, units, signals  of the value columns (signals: ("ai"|"ctr", channel))
    rate     programmed, Hz
    start_time   the host's UTC clock at the unit's first recorded frame (ISO 8601)
    first_frame  the device's number of that frame (extended to 64 bits), or -1
    summary  rows_written, samples_requested, samples_filled, frames_lost,
             overrun, interrupted, complete, stop_time, stop_reason ...
    """
    serial: str
    host: str
    values: np.ndarray
    di: Optional[np.ndarray]
    filled: np.ndarray
    names: List[str]
    units: List[str]
    signals: List[tuple]
    rate: float
    start_time: str
    first_frame: int
    summary: Dict[str, object] = field(default_factory=dict)

    @property
    def time(self) -> np.ndarray:
        """Seconds from the unit's first sample."""
        return np.arange(self.values.shape[0]) / self.rate

    def __len__(self) -> int:
        return int(self.values.shape[0])


@dataclass
class Record:
    """A record of one or several units: iterate, index by position or serial."""
    units: List[UnitRecord]
    interrupted: bool
    complete: bool
    finished: bool  # closed by qmx (False: still written, or its writer died)
    hosts_failed: List[str] = field(default_factory=list)

    def __iter__(self) -> Iterator[UnitRecord]:
        return iter(self.units)

    def __len__(self) -> int:
        return len(self.units)

    def __getitem__(self, key: Union[int, str]) -> UnitRecord:
        if isinstance(key, str):
            for u in self.units:
                if u.serial == key:
                    return u
            raise KeyError(key)
        return self.units[key]


def _text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace").rstrip("\0")
    if isinstance(value, np.ndarray):
        return [_text(v) for v in value]
    return value if isinstance(value, str) else str(value)


def _open_hdf5(path):
    """h5py's file; a file still written, or left open by a writer that died,
    refuses a plain open ("already open for write") and opens in SWMR mode."""
    import h5py  # type: ignore[import]  # Debian's h5py carries no types
    try:
        return h5py.File(path, "r")
    except OSError:
        return h5py.File(path, "r", swmr=True)


def _read_hdf5(path):
    with _open_hdf5(path) as f:
        units = []
        for name in _text(f.attrs["units"]):
            g = f[name]
            a = g.attrs
            summary = {k: int(a[k]) for k in _SUMMARY if k in a}
            for k in ("interrupted", "complete", "overrun", "stalled"):
                summary[k] = bool(summary.get(k, 0))
            summary["stop_time"] = _text(a["stop_time"])
            summary["stop_reason"] = _text(a["stop_reason"])
            parts = [g[k] for k in ("ai", "ctr", "di", "filled") if k in g]
            rows = min([summary["rows_written"]] + [p.shape[0] for p in parts])
            cols, names, units_, signals = [], [], [], []
            for kind in ("ai", "ctr"):
                if kind not in g:
                    continue
                d = g[kind]
                cols.append(d[:rows])
                names += _text(d.attrs["names"])
                units_ += _text(d.attrs["units"])
                signals += [(kind, int(c)) for c in d.attrs["channels"]]
            values = np.concatenate(cols, axis=1) if cols else np.empty((rows, 0))
            di = g["di"][:rows, 0] if "di" in g else None
            filled = g["filled"][:rows].astype(bool)
            units.append(UnitRecord(_text(a["device_serial"]), _text(a["host"]), values, di,
                                    filled, names, units_, signals, float(a["rate_hz"]),
                                    _text(a["start_time"]), int(a["first_frame"]), summary))
        return Record(units, bool(f.attrs["interrupted"]), bool(f.attrs["complete"]),
                      bool(f.attrs["finished"]), _text(f.attrs["hosts_failed"]))


_COLUMN = re.compile(r"^(.*) \[(.*)\]$")


def _read_csv(path):
    meta, header, rows = {}, None, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                key, _, value = line[1:].strip().partition(": ")
                meta[key] = value
            elif header is None:
                header = line.rstrip("\n").split(",")
            elif line.endswith("\n"):  # a row a full disk cut short is left out
                rows.append(line)
    table = np.loadtxt(rows, delimiter=",", ndmin=2) if rows else np.empty((0, len(header)))
    columns = header[1:]
    marks = columns and columns[-1] == "filled"
    value_cols = [i for i, c in enumerate(columns) if c != "DI1" and c != "filled"]
    names, units, signals = [], [], []
    for i in value_cols:
        m = _COLUMN.match(columns[i])
        names.append(m.group(1) if m else columns[i])
        units.append(m.group(2) if m else "")
        # CSV columns carry no channel numbers; counters are in counts (volts format).
        signals.append(("ctr" if units[-1] == "counts" else "ai", None))
    values = table[:, [i + 1 for i in value_cols]]
    di = table[:, columns.index("DI1") + 1].astype(np.uint32) if "DI1" in columns else None
    filled = table[:, -1].astype(bool) if marks else np.zeros(len(table), bool)
    ident = re.match(r"(.*) serial (.*) tag (.*) at (.*)$", meta.get("qmx acquire", ""))
    serial, host = (ident.group(2), ident.group(4)) if ident else ("", "")
    record = meta.get("record", "")
    written = len(table)
    requested = int(meta.get("requested_samples", written))
    summary = {"rows_written": int(meta.get("rows_written", written)),
               "samples_requested": requested,
               "rows_marked": written if marks else 0,
               "rows_filled": int(filled.sum()),
               "samples_filled": int(meta.get("samples_filled", 0)),
               "frames_lost": int(meta.get("frames_lost", 0)),
               "overrun": meta.get("overrun") == "yes",
               "interrupted": "interrupted" in record or not record,
               "complete": record.startswith("complete"),
               "stop_time": meta.get("stopped", "").partition(" ")[0],
               "stop_reason": meta.get("stopped", "").partition(" ")[2],
               "finished": bool(record)}
    unit = UnitRecord(serial, host, values, di, filled, names, units, signals,
                      float(meta.get("rate_hz", "nan")), meta.get("start_time", ""),
                      int(meta.get("first_frame", -1)), summary)
    return unit, bool(record)


def _part_files(path):
    """The numbered files of a split record: run.h5 -> run_0001.h5, run_0002.h5 ..."""
    base, ext = os.path.splitext(path)
    return sorted(glob.glob(glob.escape(base) + "_[0-9][0-9][0-9][0-9]" + glob.escape(ext)))


def _join_units(parts):
    """One unit's record from its parts, in order: rows one after the other,
    what the unit was at its start from the first, its summary from the last."""
    if len(parts) == 1:
        return parts[0]
    first, last = parts[0], parts[-1]
    di = None if first.di is None else np.concatenate([p.di for p in parts])
    return UnitRecord(first.serial, first.host, np.concatenate([p.values for p in parts]), di,
                      np.concatenate([p.filled for p in parts]), first.names, first.units,
                      first.signals, first.rate, first.start_time, first.first_frame,
                      dict(last.summary))


def _read_one(path):
    if path.endswith(".h5"):
        return _read_hdf5(path)
    unit, done = _read_csv(path)
    return Record([unit], unit.summary["interrupted"], done and unit.summary["complete"], done)


def _read_split(paths):
    """A record from files read in order (the parts of a split record); the
    units are matched by serial number."""
    records = [_read_one(p) for p in paths]
    serials = [u.serial for u in records[0]]
    units = [_join_units([r[s] for r in records if s in [u.serial for u in r]]) for s in serials]
    last = records[-1]
    return Record(units, last.interrupted, last.complete, last.finished, last.hosts_failed)


def read_record(path: Union[str, "os.PathLike[str]"]) -> Record:
    """The record qmx acquire wrote at path: HDF5 (.h5), a CSV file, or a CSV
    name with {serial} (run-{serial}.csv: every unit's file); a record split
    with --split is named as it was asked (run.h5 for run_0001.h5 ...) and
    read whole. Returns a Record, one UnitRecord per unit. A HDF5 file that
    is still written, or that a crash left open, is opened in
    single-writer/multiple-reader mode and read up to its last flush."""
    path = os.fspath(path)
    if "{serial}" not in path:
        if os.path.exists(path) or not _part_files(path):
            return _read_one(path)
        return _read_split(_part_files(path))
    pattern = glob.escape(path).replace(glob.escape("{serial}"), "*")
    base, ext = os.path.splitext(pattern)
    numbered = re.compile(r"_[0-9]{4}" + re.escape(ext) + "$")
    files = [p for p in sorted(glob.glob(pattern)) if not numbered.search(p)]
    if not files:  # split: every unit's numbered files
        files = sorted(glob.glob(base + "_[0-9][0-9][0-9][0-9]" + ext))
    if not files:
        raise FileNotFoundError(path)
    by_unit: Dict[str, List[UnitRecord]] = {}
    for f in files:
        unit = _read_one(f)[0]
        by_unit.setdefault(unit.serial, []).append(unit)
    units = [_join_units(parts) for parts in by_unit.values()]
    interrupted = any(u.summary["interrupted"] for u in units)
    complete = all(u.summary["complete"] for u in units)
    finished = all(u.summary.get("finished", True) for u in units)
    return Record(units, interrupted, complete and finished, finished)
