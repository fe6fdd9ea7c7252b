"""Driver.acquire: one whole record, from programming the scan to stopping it,
read in place into arrays sized for the record."""

import time
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from . import _enums
from ._errors import QmxError
from ._reader import SampleFormat, sample_format_code

# Frames arrive about 20 times a second: polling a few times per frame costs
# nothing and adds no delay worth the name.
_POLL_SECONDS = 0.01


@dataclass
class Capture:
    """A captured record.

    values   float64, (samples, signals): the A/D signals in the order asked,
             then the counters
    di       uint32, (samples,): the DI port's words, or None
    rate     the sample frequency programmed, in Hz
    signals  ("ai", channel) and ("ctr", channel) of each column
    names, units  of each column (units as the sample format gives them)
    sample_format  the SampleFormat of the values
    """
    values: np.ndarray
    di: Optional[np.ndarray]
    rate: float
    signals: List[tuple]
    names: List[str] = field(default_factory=list)
    units: List[str] = field(default_factory=list)
    sample_format: SampleFormat = SampleFormat.VOLTS

    @property
    def time(self) -> np.ndarray:
        """Seconds from the first sample of the record."""
        return np.arange(self.values.shape[0]) / self.rate

    def __len__(self) -> int:
        return int(self.values.shape[0])


def _units(driver, kind, channel, fmt):
    if fmt == SampleFormat.NORM:
        return ""
    if fmt == SampleFormat.VOLTS:
        return "V" if kind == "ai" else "counts"
    return driver.ai_unit[channel] if kind == "ai" else driver.ctr_unit[channel]


def fill_channel_memory(driver, ai, ctr, di, rate):
    """Stops any scan (the channel memory is frozen while one runs), then puts
    the A/D channels, the counters and the DI port in, in the scan's order."""
    chan = _enums.get("ChanType")
    driver.acq_setup(_enums.get("AcqMode").amStop, float(rate))
    driver.clear_icm()
    for c in ai:
        driver.insert_icm(chan.ctAi, c)
    for c in ctr:
        driver.insert_icm(chan.ctCtr, c)
    if di:
        driver.insert_icm(chan.ctDi, 1)


def acquire(driver, ai, ctr, di, rate, samples, seconds, sample_format, timeout):
    fmt = SampleFormat(sample_format_code(sample_format))
    ai, ctr = [int(c) for c in ai], [int(c) for c in ctr]
    if not ai and not ctr and not di:
        raise ValueError("acquire: name at least one channel (ai, ctr or di)")
    if (samples is None) == (seconds is None):
        raise ValueError("acquire: give samples or seconds")

    mode = _enums.get("AcqMode")
    fill_channel_memory(driver, ai, ctr, di, rate)
    try:
        programmed = driver.acq_setup(mode.amIcm, float(rate))
        if samples is None:
            samples = int(round(seconds * programmed))
        samples = int(samples)
        if samples <= 0:
            raise ValueError("acquire: %d samples" % samples)
        values = np.empty((samples, len(ai) + len(ctr)), dtype=np.float64)
        words = np.empty(samples, dtype=np.uint32) if di else None
        if timeout is None:
            timeout = samples / programmed + 10.0
        driver.start_capture(samples)
        deadline = time.monotonic() + timeout
        have = 0
        while have < samples:
            block = driver.read_samples(values[have:], None if words is None else words[have:],
                                        fmt)
            n = len(block.values) if block.values is not None else len(block.di)
            have += n
            if n == 0:
                if time.monotonic() > deadline:
                    raise TimeoutError("acquire: %d of %d samples within %.1f s"
                                       % (have, samples, timeout))
                time.sleep(_POLL_SECONDS)
        driver.stop_capture()
    except BaseException:
        # Stop the scan on the way out, without hiding why we are leaving.
        try:
            if driver.is_connected:
                driver.acq_setup(mode.amStop, float(rate))
        except QmxError:
            pass
        raise
    driver.acq_setup(mode.amStop, float(rate))
    signals = [("ai", c) for c in ai] + [("ctr", c) for c in ctr]
    names = [driver.ai_name[c] if k == "ai" else driver.ctr_name[c] for k, c in signals]
    units = [_units(driver, k, c, fmt) for k, c in signals]
    return Capture(values, words, programmed, signals, names, units, fmt)
