"""The sample read of Driver.read_samples: GetSamplesEx called straight through
the function table with its arguments prepared once (out cells, descriptors
over the caller's arrays), so a read costs one foreign call and the driver's
own copy into the caller's memory."""

from __future__ import annotations

import enum
import re
import warnings
from ctypes import CFUNCTYPE, addressof, c_int16, c_int32, c_uint16, c_void_p
from typing import Mapping, NamedTuple, Optional, Tuple, Union

import numpy as np

from ._arrays import check_array, describe
from ._errors import AutomationError, QmxError, ThreadErrorWarning
from ._runtime import HRESULT, S_OK, SAFEARRAY, VT_BOOL, VT_I2, VT_I4, VT_R8, VT_SAFEARRAY, \
    VT_UI2, VT_UI4
from ._typeinfo import TypeInfoError


class SampleFormat(enum.IntEnum):
    """SampleFormat of GetSamplesEx: normalised values (-1..1), volts for
    A/D and counts for counters, or engineering units through each channel's
    limits. It exists before any driver object, under short names of its
    own; the first interface read checks it against the type library's
    ieSampleFormat (check_sample_format)."""
    NORM = 0
    VOLTS = 1
    ENG = 2


def check_sample_format(entries: Optional[Mapping[int, Tuple[str, str]]]) -> None:
    """Checks SampleFormat against ieSampleFormat ({value: (member, help
    text)}; None when the type library has none): each of its members is the
    one library member whose name, without its lower-case prefix, begins
    with it (NORM: sfNormalised), with the same value, and there are no
    others. Each member takes its library member's help text as docstring.
    Raises TypeInfoError when they differ."""
    if entries is None:
        return
    library = {re.sub(r"^[a-z]+", "", name).upper(): (name, value, help_text)
               for value, (name, help_text) in entries.items()}
    help_texts = {}
    for f in SampleFormat:
        found = [entry for key, entry in library.items() if key.startswith(f.name)]
        if len(found) != 1 or found[0][1] != f.value:
            raise TypeInfoError("SampleFormat.%s = %d, but ieSampleFormat of the type library "
                                "is %s" % (f.name, f.value, sorted(entries.items())))
        help_texts[f] = found[0][2]
    if len(help_texts) != len(entries):
        raise TypeInfoError("ieSampleFormat of the type library has %s, SampleFormat only %s"
                            % (sorted(entries.items()), ", ".join(f.name for f in SampleFormat)))
    for f, help_text in help_texts.items():
        f.__doc__ = help_text


def sample_format_code(value: Union[int, str]) -> int:
    """0, 1 or 2 from a SampleFormat, an int or one of "norm", "volts", "eng"."""
    if value in _FORMAT_CODES:  # the common case first: reads are frequent
        return int(value)
    if isinstance(value, str):
        try:
            return int(SampleFormat[value.upper()])
        except KeyError:
            raise ValueError("sample format %r: use norm, volts or eng" % value) from None
    code = int(value)
    if code not in _FORMAT_CODES:
        raise ValueError("sample format %d: use 0 (norm), 1 (volts) or 2 (eng)" % code)
    return code


_FORMAT_CODES = frozenset(int(f) for f in SampleFormat)


class SampleBlock(NamedTuple):
    """The rows one read filled: views of the caller's arrays."""
    values: Optional[np.ndarray]
    di: Optional[np.ndarray]


# GetSamplesEx as this reader calls it; checked against the type information.
_SIGNATURE = [("Status", "out", VT_UI2, None), ("SampleFormat", "in", VT_I2, None),
              ("nSamples", "out", VT_I4, None), ("iLast", "out", VT_I4, None),
              ("nSampGot", "out", VT_I4, None), ("pBuffer", "in/out", VT_SAFEARRAY, VT_R8),
              ("pBufferDi", "in/out", VT_SAFEARRAY, VT_UI4), ("RetVal", "retval", VT_BOOL, None)]
_GEOMETRY = ("nAiSignals", "nCtrSignals", "nDiSignals")

_GET_SAMPLES_EX = CFUNCTYPE(HRESULT, c_void_p, c_void_p, c_int16, c_void_p, c_void_p, c_void_p,
                            c_void_p, c_void_p, c_void_p)
_GET_I2 = CFUNCTYPE(HRESULT, c_void_p, c_void_p)


class SampleReader:
    """GetSamplesEx for Driver.read_samples. The scan's geometry, needed to
    refuse a block the driver would fill in the wrong order, is cached until
    the next call through the package that may change it; a client that
    changes the scan through Driver.pointer directly must not count on it."""

    def __init__(self, driver):
        iface = driver.interface
        fn = iface.methods["GetSamplesEx"]
        got = [(p.name, p.direction, p.vt, p.element_vt) for p in fn.params]
        if got != _SIGNATURE:
            raise TypeInfoError("GetSamplesEx is %r, not the function this package reads with"
                                % fn)
        table = driver._table
        self._driver = driver
        self._get_samples = _GET_SAMPLES_EX(table[fn.table_index])
        self._geometry = []
        for name in _GEOMETRY:
            g = iface.gets[name]
            if [(p.direction, p.vt) for p in g.params] != [("retval", VT_I2)]:
                raise TypeInfoError("%r is not a 16-bit property" % g)
            self._geometry.append(_GET_I2(table[g.table_index]))
        self._status, self._received, self._last, self._got = c_uint16(), c_int32(), c_int32(), \
            c_int32()
        self._ok, self._count = c_int16(), c_int16()
        self._desc_values, self._desc_di = SAFEARRAY(), SAFEARRAY()
        self._p_values, self._p_di = c_void_p(), c_void_p()
        self._args = [addressof(c) for c in (self._status, self._received, self._last, self._got,
                                             self._p_values, self._p_di, self._ok)]
        self._values = self._di = None
        self.status = 0
        self.received = 0
        self._warned = 0  # the error word last warned of under strict=False
        self._shape, self._shape_changes = None, None

    def _refresh_shape(self, this):
        """Asks the scan's (A/D + counter signals, DI entries) again and drops
        the arrays checked against the old ones."""
        counts = []
        for get in self._geometry:
            hr = get(this, addressof(self._count))
            if hr != S_OK:
                raise AutomationError(hr, self._driver._rt.error_description(), "GetSamplesEx")
            counts.append(self._count.value)
        self._shape = (counts[0] + counts[1], counts[2])
        self._shape_changes = self._driver._changes
        self._values = self._di = None
        self._p_values.value = self._p_di.value = None

    def _bind_values(self, values, signals):
        self._values = None
        self._p_values.value = None
        check_array(values, VT_R8, "values")
        if values.ndim != 2:
            raise ValueError("values must be shaped (samples, signals)")
        if values.shape[1] != signals:
            raise ValueError("values has %d columns; the scan has %d signals (A/D and counters)"
                             % (values.shape[1], signals))
        describe(self._desc_values, values)
        self._p_values.value = addressof(self._desc_values)
        self._values = values

    def _bind_di(self, di, entries):
        self._di = None
        self._p_di.value = None
        if di is None:
            raise ValueError("the scan has %d DI entries: pass a di array" % entries)
        check_array(di, VT_UI4, "di")
        columns = di.shape[1] if di.ndim == 2 else 1
        if columns != entries:
            raise ValueError("di has %d columns; the scan has %d DI entries" % (columns, entries))
        describe(self._desc_di, di)
        self._p_di.value = addressof(self._desc_di)
        self._di = di

    def read(self, values, di, sample_format, strict):
        # Kept lean: a client may read a few rows at a time at a high rate.
        # The arrays of the last read and the scan's geometry are checked once
        # and then only compared by identity.
        fmt = sample_format if type(sample_format) is int and 0 <= sample_format <= 2 \
            else sample_format_code(sample_format)
        driver = self._driver
        this = driver._ptr
        if this is None:
            driver._check_open()
        if driver._changes != self._shape_changes:
            self._refresh_shape(this)
        signals, entries = self._shape
        if signals and (values is None or values is not self._values):
            self._bind_values(values, signals)
        if entries and (di is None or di is not self._di):
            self._bind_di(di, entries)
        a = self._args
        hr = self._get_samples(this, a[0], fmt, a[1], a[2], a[3], a[4], a[5], a[6])
        if hr != S_OK:
            raise AutomationError(hr, driver._rt.error_description(), "GetSamplesEx")
        status = self.status = self._status.value
        self.received = self._received.value
        if not self._ok.value:
            raise driver._failure("GetSamplesEx", status)
        n = self._got.value
        block = SampleBlock(values[:n] if signals else None, di[:n] if entries else None)
        if status:
            if strict:
                raise QmxError(status, driver.status_text(status), "GetSamplesEx",
                               driver.status_name(status), samples=block)
            if status != self._warned:
                self._warned = status
                # read, read_samples, then the caller's line.
                warnings.warn(ThreadErrorWarning(status, driver.status_text(status),
                                                 "read_samples"), stacklevel=3)
        return block
