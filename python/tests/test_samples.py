"""Samples from the simulated device through read_samples() and acquire(),
every value checked against the device's known waveform."""

import time

import numpy as np
import pytest

import qmx4800
import waveform
from conftest import DEADLINE_SECONDS

SCAN = [("ai", 3), ("ai", 16), ("ctr", 1), ("ctr", 2)]


def program(d, scan=SCAN, di=True, rate=1000.0, samples=1000):
    chan = qmx4800.ChanType
    d.clear_icm()
    for kind, channel in scan:
        d.insert_icm(chan.ctAi if kind == "ai" else chan.ctCtr, channel)
    if di:
        d.insert_icm(chan.ctDi, 1)
    programmed = d.acq_setup(qmx4800.AcqMode.amIcm, rate)
    d.start_capture(samples)
    return programmed


def read_all(d, values, di, sample_format=0, rows_per_read=None):
    """Reads until the arrays are full, rows_per_read rows at a time; every
    block must be a view of the arrays passed. sample_format None: left out."""
    have, deadline = 0, time.monotonic() + DEADLINE_SECONDS
    total = values.shape[0]
    while have < total:
        end = total if rows_per_read is None else min(total, have + rows_per_read)
        v, w = values[have:end], None if di is None else di[have:end]
        block = d.read_samples(v, w) if sample_format is None else \
            d.read_samples(v, w, sample_format)
        n = len(block.values)
        assert block.values.shape == (n, values.shape[1])
        assert n == 0 or np.shares_memory(block.values, values)
        if di is not None:
            assert len(block.di) == n and (n == 0 or np.shares_memory(block.di, di))
        have += n
        if n == 0:
            assert time.monotonic() < deadline, "%d of %d samples" % (have, total)
            time.sleep(0.01)
    return have


def check(values, di, scan, sample_format):
    """Every value against the waveform; counter 1 names the first sample."""
    first = waveform.first_sample(values[0, scan.index(("ctr", 1))], sample_format)
    s = first + np.arange(values.shape[0])
    for i, (kind, channel) in enumerate(scan):
        want = waveform.expected(kind, channel, s, sample_format)
        np.testing.assert_allclose(values[:, i], want, rtol=1e-12, atol=0,
                                   err_msg="%s %d" % (kind, channel))
    if di is not None:
        np.testing.assert_array_equal(di.reshape(-1), waveform.di_word(s))
    return first


# None: the format left out, which gives volts as acquire() and qmx do.
@pytest.mark.parametrize("sample_format", [0, "volts", qmx4800.SampleFormat.VOLTS, None])
def test_read_samples_fills_the_arrays_in_place_with_the_device_values(driver, sample_format):
    program(driver, samples=600)
    values = np.full((600, 4), np.nan)
    di = np.zeros((600, 1), np.uint32)
    assert read_all(driver, values, di, sample_format) == 600
    check(values, di, SCAN, 0 if sample_format == 0 else 1)
    assert driver.last_status == 0 and driver.samples_received >= 600


def test_engineering_units_follow_each_channels_limits(driver):
    d = driver
    scan = [("ai", 3), ("ai", 16), ("ctr", 1)]
    program(d, scan, samples=400)
    values = np.full((400, 3), np.nan)
    di = np.zeros(400, np.uint32)
    read_all(d, values, di, "eng")
    # Back from engineering units to the device's value with the limits the
    # driver shows: the A/D sawtooth gives s mod 1000, which must count on
    # by one per row, and every value must match it.
    lo, hi = d.ai_lo_lim[3], d.ai_hi_lim[3]
    m = (hi - lo) / 2
    raw = ((values[:, 0] - (m + lo)) / m) * waveform.AD_FULL_SCALE
    phase = np.round((raw - waveform.ad_raw(3, 0)) / 100_000).astype(np.int64)
    s = phase[0] + np.arange(400)
    np.testing.assert_array_equal(phase, s % 1000)
    for i, c in ((0, 3), (1, 16)):
        want = waveform.expected("ai", c, s, 2, (d.ai_lo_lim[c], d.ai_hi_lim[c]))
        np.testing.assert_allclose(values[:, i], want, rtol=1e-12)
    np.testing.assert_array_equal(di, waveform.di_word(s))
    # A counter in engineering units climbs by its span over 2^32 per count
    # (CtrFactor, kept in single precision).
    np.testing.assert_allclose(np.diff(values[:, 2]), d.ctr_factor[1], rtol=1e-6)


def test_small_reads_lose_and_repeat_nothing(driver):
    program(driver, samples=700)
    values = np.full((700, 4), np.nan)
    di = np.zeros(700, np.uint32)  # one DI entry: a vector will do
    read_all(driver, values, di, rows_per_read=7)
    check(values, di, SCAN, 0)


def test_acquire_returns_the_whole_record(driver):
    # 1500 Hz lies halfway between the device's 1000 and 2000: the upper wins.
    rec = driver.acquire(ai=[1, 2], ctr=[1], di=True, rate=1500, samples=1234)
    assert rec.rate == 2000.0 and len(rec) == 1234 and rec.values.shape == (1234, 3)
    assert rec.signals == [("ai", 1), ("ai", 2), ("ctr", 1)]
    assert rec.names == ["AI 1", "AI 2", "Counter 1"] and rec.units == ["V", "V", "counts"]
    assert rec.time[1] == 1 / 2000.0
    check(rec.values, rec.di, rec.signals, 1)
    assert driver.is_acq_on is False  # the scan was stopped


def test_acquire_by_duration_in_normalised_values(driver):
    rec = driver.acquire(ai=[4], ctr=[1], rate=1000, seconds=0.25, sample_format="norm")
    assert len(rec) == 250 and rec.di is None and rec.units == ["", ""]
    check(rec.values, None, rec.signals, 0)


def test_reads_that_cannot_be_served(driver):
    d = driver
    with pytest.raises(qmx4800.QmxError) as e:
        d.read_samples(np.zeros((10, 1)))
    assert (e.value.code, e.value.text) == (2, "Data acquisiton is off")
    program(d, samples=100)
    with pytest.raises(ValueError, match="3 columns; the scan has 4 signals"):
        d.read_samples(np.zeros((10, 3)), np.zeros(10, np.uint32))
    with pytest.raises(ValueError, match="DI entries"):
        d.read_samples(np.zeros((10, 4)))
    with pytest.raises(ValueError, match="sample format"):
        d.read_samples(np.zeros((10, 4)), np.zeros(10, np.uint32), 7)
    with pytest.raises(TypeError):
        d.read_samples(np.zeros((10, 4), np.float32), np.zeros(10, np.uint32))
    # A (signals, samples) block would be accepted by the driver and filled
    # in the wrong order: refused here.
    with pytest.raises(ValueError):
        d.read_samples(np.zeros((4, 10)), np.zeros(10, np.uint32))


def test_an_overrun_is_raised_with_the_rows_delivered(start_device):
    # One A/D signal at 10 kHz: 360 samples a frame; 20,000 frames a second
    # fill the ring of 3,840,000 samples in well under a second.
    device = start_device("--frame-rate", "20000")
    with qmx4800.Driver(device.address, "127.0.0.1") as d:
        program(d, [("ai", 5)], di=False, rate=10000, samples=100_000_000)
        # An empty read consumes nothing and tells how many samples came.
        empty = np.zeros((0, 1))
        deadline = time.monotonic() + DEADLINE_SECONDS
        with pytest.warns(qmx4800.ThreadErrorWarning) as warned:
            while d.read_samples(empty, strict=False) and d.samples_received < 4_000_000:
                assert time.monotonic() < deadline, "the ring never overran"
                time.sleep(0.05)
            values = np.zeros((1000, 1))
            with pytest.raises(qmx4800.QmxError) as e:
                d.read_samples(values)
            # The word and its text are the type library's (ieThreadError).
            overrun = qmx4800.ThreadError.teRingOverrun
            assert e.value.code is overrun and e.value.name == "teRingOverrun"
            assert e.value.text == overrun.__doc__ and "overran" in e.value.text
            assert "thread error 0x2102 teRingOverrun" in str(e.value)
            assert e.value.samples.values.shape == (1000, 1)
            block = d.read_samples(values, strict=False)
            assert len(block.values) == 1000 and d.last_status == 0x2102
            d.read_samples(values, strict=False)
        # Kept without raising: warned once, at the caller's line.
        [w] = [w for w in warned if w.category is qmx4800.ThreadErrorWarning]
        assert (w.message.code, w.message.function) == (overrun, "read_samples")
        assert "overran" in str(w.message) and w.filename == __file__
