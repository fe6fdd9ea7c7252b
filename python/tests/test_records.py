"""Continuous streams (Driver.stream) and records qmx acquire wrote read back
(read_record), every value checked against the simulated device's waveform."""

import os
import signal
import subprocess
import time

import numpy as np
import pytest

import qmx4800
import waveform
from conftest import BUILD, DEADLINE_SECONDS

QMX = os.path.join(BUILD, "tools", "qmx")
SCAN = [("ai", 3), ("ai", 16), ("ctr", 1), ("ctr", 2)]


def check(values, di, scan, s):
    """Rows of values (volts and counts) and DI words at the device's samples s."""
    for i, (kind, channel) in enumerate(scan):
        want = waveform.expected(kind, channel, s, 1)
        np.testing.assert_allclose(values[:, i], want, rtol=1e-15, atol=0,
                                   err_msg="%s %d" % (kind, channel))
    if di is not None:
        np.testing.assert_array_equal(di, waveform.di_word(s))


def test_a_stream_hands_out_every_sample_once_from_two_buffers(driver):
    blocks = 60
    with driver.stream(ai=[3, 16], ctr=[1, 2], di=True, rate=10000, block=997) as stream:
        assert stream.rate == 10000.0
        previous, buffers, s0 = None, [], None
        for k, block in enumerate(stream):
            assert block.values.shape == (997, 4) and block.first == k * 997
            if s0 is None:
                s0 = waveform.first_sample(block.values[0, 2], 1)
            check(block.values, block.di, SCAN, s0 + block.first + np.arange(997))
            # The block before stays as it was while this one was read.
            if previous is not None:
                check(previous.values, previous.di, SCAN, s0 + previous.first + np.arange(997))
            buffers.append(block.values)
            previous = block
            if k + 1 == blocks:
                break
        assert stream.samples_filled == 0
    # Two buffers taking turns, nothing else.
    assert all(np.shares_memory(buffers[k], buffers[k % 2]) for k in range(blocks))
    assert not np.shares_memory(buffers[0], buffers[1])
    assert driver.is_acq_on is False


def test_a_stream_of_a_given_length_ends_with_a_shorter_block(driver):
    stream = driver.stream(ai=[3], ctr=[1], rate=5000, block=400, samples=1000)
    got = [(b.first, len(b.values)) for b in stream]
    assert got == [(0, 400), (400, 400), (800, 200)]
    assert driver.is_acq_on is False


def test_ctrl_c_while_a_stream_waits_stops_the_scan(driver):
    stream = driver.stream(ai=[3], rate=10, block=1000)  # 100 s a block
    old = signal.signal(signal.SIGALRM, lambda *a: (_ for _ in ()).throw(KeyboardInterrupt()))
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            next(stream)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert driver.is_acq_on is False
    with pytest.raises(StopIteration):
        next(stream)


def qmx_acquire(hosts, *options):
    return subprocess.run([QMX, "acquire", *hosts, "--local", "127.0.0.1", "--ai", "3,16",
                           "--ctr", "1,2", "--di", *options], capture_output=True, text=True,
                          timeout=DEADLINE_SECONDS * 4)


def check_unit(unit, rows):
    assert unit.values.shape == (rows, 4) and len(unit.di) == rows and len(unit.filled) == rows
    assert unit.names == ["AI 3", "AI 16", "Counter 1", "Counter 2"]
    assert unit.units == ["V", "V", "counts", "counts"]
    s0 = waveform.first_sample(unit.values[0, 2], 1)
    keep = ~unit.filled
    check(unit.values[keep], unit.di[keep], SCAN, (s0 + np.arange(rows))[keep])
    assert unit.start_time.startswith("20") and unit.start_time.endswith("Z")
    return s0


def test_a_record_of_several_units_reads_back(tmp_path, start_device):
    devices = [start_device("--serial", str(s)) for s in (4800201, 4800202)]
    path = str(tmp_path / "run.h5")
    r = qmx_acquire([d.address for d in devices], "--rate", "2000", "--samples", "3000",
                    "-o", path)
    assert r.returncode == 0, r.stderr
    rec = qmx4800.read_record(path)
    assert rec.finished and rec.complete and not rec.interrupted and rec.hosts_failed == []
    assert [u.serial for u in rec] == ["4800201", "4800202"]
    for unit, device in zip(rec, devices):
        assert unit.host == device.address and unit.rate == 2000.0
        s0 = check_unit(unit, 3000)
        # 5 entries at 2000 Hz: 72 samples per frame.
        assert unit.first_frame * 72 == s0
        assert not unit.filled.any()
        assert unit.summary["complete"] and unit.summary["rows_written"] == 3000
        assert unit.signals == [("ai", 3), ("ai", 16), ("ctr", 1), ("ctr", 2)]
    assert rec["4800202"] is rec[1]


def test_csv_records_of_several_units_read_back_with_their_filled_rows(tmp_path, start_device):
    # 1000 Hz, 5 entries: 50 samples per frame, 20 frames a second.
    devices = [start_device("--serial", "4800301", "--drop", "12,13,30"),
               start_device("--serial", "4800302")]
    pattern = str(tmp_path / "run-{serial}.csv")
    r = qmx_acquire([d.address for d in devices], "--rate", "1000", "--samples", "2000",
                    "-o", pattern, "--mark-filled")
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(tmp_path)) == ["run-4800301.csv", "run-4800302.csv"]
    rec = qmx4800.read_record(pattern)
    assert [u.serial for u in rec] == ["4800301", "4800302"] and rec.complete
    lossy, whole = rec
    check_unit(whole, 2000)
    assert not whole.filled.any() and whole.summary["samples_filled"] == 0
    check_unit(lossy, 2000)
    filled = lossy.summary["samples_filled"]
    assert 0 < filled <= 150 and lossy.filled.sum() >= filled
    # Filled rows come in whole frames.
    assert lossy.filled.sum() % 50 == 0


def test_a_record_whose_writer_was_killed_reads_back_to_its_last_flush(tmp_path, device):
    path = str(tmp_path / "killed.h5")
    p = subprocess.Popen([QMX, "acquire", device.address, "--local", "127.0.0.1", "--ai", "3,16",
                          "--ctr", "1,2", "--di", "--rate", "10000", "--seconds", "600", "-o",
                          path], stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + DEADLINE_SECONDS
        rows = 0
        while rows < 20000:  # read while it is written
            assert time.monotonic() < deadline
            time.sleep(0.1)
            try:
                rows = len(qmx4800.read_record(path)[0])
            except (OSError, KeyError):
                pass
    finally:
        p.kill()
        p.wait()
    rec = qmx4800.read_record(path)
    assert not rec.finished
    unit = rec[0]
    assert len(unit) >= rows and not unit.summary["interrupted"]
    check_unit(unit, len(unit))


@pytest.mark.parametrize("name, split", [("run.h5", "1s"), ("run-{serial}.csv", "200kB")])
def test_a_split_record_reads_back_whole(tmp_path, start_device, name, split):
    devices = [start_device("--serial", str(s)) for s in (4800401, 4800402)]
    r = qmx_acquire([d.address for d in devices], "--rate", "5000", "--samples", "12000",
                    "-o", str(tmp_path / name), "--split", split)
    assert r.returncode == 0, r.stderr
    files = os.listdir(tmp_path)
    assert len(files) >= 3 and name not in files  # numbered files, never the name itself
    rec = qmx4800.read_record(str(tmp_path / name))
    assert rec.complete and rec.finished and [u.serial for u in rec] == ["4800401", "4800402"]
    for unit in rec:
        check_unit(unit, 12000)
        assert unit.summary["rows_written"] == 12000 and not unit.filled.any()
