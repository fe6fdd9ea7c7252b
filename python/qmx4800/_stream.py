"""Driver.stream: a continuous capture handed out block by block from two
preallocated buffers that take turns, so the caller works on one block while
the driver fills the other, and nothing is allocated per block."""

import time
from typing import NamedTuple, Optional

import numpy as np

from . import _enums
from ._capture import _POLL_SECONDS, fill_channel_memory
from ._errors import QmxError
from ._reader import SampleFormat, sample_format_code

# The longest capture the interface can program (a 32-bit count of samples):
# about three hours at 200 kHz.
MAX_SAMPLES = 2**31 - 1


class StreamBlock(NamedTuple):
    """One block of a stream: views of one of the stream's two buffers, valid
    until the next block but one is read (so at least until the next).

    values  float64 (rows, signals): A/D signals, then counters
    di      uint32 (rows,): the DI port's words, or None
    first   the sample number of the first row, counted from the stream's start
    """
    values: np.ndarray
    di: Optional[np.ndarray]
    first: int


class Stream:
    """Iterates StreamBlocks of `block` rows (the last one may be shorter when
    `samples` ends the stream). close(), leaving a ``with`` block, or a
    KeyboardInterrupt while waiting stop the scan; a ring overrun or a
    connection error raises QmxError. rate is the programmed rate;
    samples_filled what the driver filled in for lost frames so far."""

    def __init__(self, driver, ai, ctr, di, rate, block, sample_format, samples):
        fmt = SampleFormat(sample_format_code(sample_format))
        ai, ctr = [int(c) for c in ai], [int(c) for c in ctr]
        if not ai and not ctr and not di:
            raise ValueError("stream: name at least one channel (ai, ctr or di)")
        block = int(block)
        if block <= 0:
            raise ValueError("stream: block must be at least one row")
        samples = MAX_SAMPLES if samples is None else int(samples)
        if not 0 < samples <= MAX_SAMPLES:
            raise ValueError("stream: 1 to %d samples" % MAX_SAMPLES)
        self._driver, self._format, self._block, self._samples = driver, fmt, block, samples
        self._rate_asked = float(rate)
        signals = len(ai) + len(ctr)
        # Two buffers of each kind, taking turns.
        self._values = [np.empty((block, signals), np.float64) for _ in range(2)]
        self._di = [np.empty(block, np.uint32) if di else None for _ in range(2)]
        self._turn = 0
        self._delivered = 0
        self._running = False
        self.signals = [("ai", c) for c in ai] + [("ctr", c) for c in ctr]

        fill_channel_memory(driver, ai, ctr, di, self._rate_asked)
        try:
            self.rate = driver.acq_setup(_enums.get("AcqMode").amIcm, self._rate_asked)
            driver.start_capture(samples)
        except BaseException:
            self._stop()
            raise
        self._running = True

    @property
    def samples_filled(self) -> int:
        """Samples delivered so far that the driver filled in for lost frames."""
        return max(0, self._delivered - self._driver.samples_received)

    def __iter__(self) -> "Stream":
        return self

    def __next__(self) -> StreamBlock:
        if not self._running or self._delivered >= self._samples:
            self.close()
            raise StopIteration
        values, words = self._values[self._turn], self._di[self._turn]
        want = min(self._block, self._samples - self._delivered)
        have = 0
        try:
            while have < want:
                got = self._driver.read_samples(values[have:want],
                                                None if words is None else words[have:want],
                                                self._format)
                n = len(got.values) if got.values is not None else len(got.di)
                have += n
                if n == 0:
                    time.sleep(_POLL_SECONDS)
        except BaseException:
            # KeyboardInterrupt, a ring overrun, a lost connection: the scan stops.
            self.close()
            raise
        first = self._delivered
        self._delivered += have
        self._turn ^= 1
        return StreamBlock(values[:have], None if words is None else words[:have], first)

    def _stop(self):
        try:
            if self._driver._ptr is not None and self._driver.is_connected:
                self._driver.acq_setup(_enums.get("AcqMode").amStop, self._rate_asked)
        except QmxError:
            pass

    def close(self) -> None:
        """Stops the scan. Idempotent."""
        if self._running:
            self._running = False
            self._stop()

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_running", False):
            self.close()
