"""Driver: one VornDriver object created through the automation runtime, with
every function of IVornDriver reachable under its own name (and a snake_case
alias), built from the interface table the object describes.

  methods      d.Connect(pc, host), d.insert_icm(0, 3), d.AcqSetup(3, 1000.0)
               -> the out values (None, one value, or a tuple in order)
  properties   d.IsConnected, d.sample_freq, d.AiRangeIndex = 1
  indexed      d.AiName[3], d.AiName[3] = "Pressure", d.DiBitName[1, 0]

A method whose RetVal reports success raises QmxError when it is false, with
the status code the driver stored (or its Status output) and the text
ErrorCodeToString gives for it.
"""

import functools
import re
import threading

from ctypes import CFUNCTYPE, byref, c_uint32, c_void_p

from . import _runtime
from ._arrays import ArrayArgument
from ._reader import SampleReader
from ._errors import THREAD_ERROR_TEXTS, AutomationError, NotInstalledError, QmxError
from ._runtime import S_OK, VT_BOOL, VT_BSTR
from ._typeinfo import SCALAR_CTYPES, read_interface

PROG_ID = "VornQMX4800.VornDriver"
IID_IVORNDRIVER = "{2EE31418-C0B8-4CB3-A293-A74AD79EE011}"
CLSID_VORNDRIVER = "{E2A0270F-B860-49C6-BB62-B092E1F746F9}"

# Methods whose boolean RetVal is a value read from the device, not a success
# flag: every other method's false RetVal is a failure.
VALUE_RESULTS = frozenset({"ReadBitDi", "ReadBitDo"})


def snake_case(name):
    """InsertICM -> insert_icm, nAiChannels -> n_ai_channels, sPcIP -> s_pc_ip."""
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", s)
    return s.lower()


class Interface:
    """The functions of IVornDriver by kind and name, and the status codes of
    the type library."""

    def __init__(self, functions, statuses):
        self.functions = functions
        self.statuses = statuses
        self.methods, self.gets, self.puts = {}, {}, {}
        by_kind = {"method": self.methods, "get": self.gets, "put": self.puts}
        for f in functions:
            by_kind[f.kind][f.name] = f
        self.aliases = {}
        for f in functions:
            alias = snake_case(f.name)
            if alias != f.name:
                self.aliases[alias] = f.name

    def canonical(self, name):
        return self.aliases.get(name, name)


_interface = None
_interface_lock = threading.Lock()


def _interface_of(rt, obj, iid):
    global _interface
    with _interface_lock:
        if _interface is None:
            _interface = Interface(*read_interface(rt, obj, iid))
        return _interface


def _success_flag(fn):
    """Whether fn's last parameter is a boolean RetVal that reports success."""
    if fn.kind != "method" or fn.name in VALUE_RESULTS or not fn.params:
        return False
    last = fn.params[-1]
    return last.direction == "retval" and last.vt == VT_BOOL


class Driver:
    """A VornDriver object; with a host, connected to it.

    Driver() creates the object through the runtime (the class registry finds
    the server; QMX_REGISTRY moves the registry, see the README). Driver(host)
    also connects, from the local address pc ("" lets the driver choose).
    Use it from the thread that created it. ``with Driver(host) as d:``
    disconnects and releases the object on leaving.
    """

    def __init__(self, host=None, pc="", prog_id=PROG_ID):
        rt = _runtime.runtime()
        self._rt = rt
        self._ptr = None
        hr, clsid = rt.clsid(prog_id)
        if hr != S_OK:
            raise NotInstalledError(hr, "QMX4800 driver is not installed.", "CLSIDFromProgID")
        iid = rt.guid(IID_IVORNDRIVER)
        hr, obj = rt.create(clsid, iid)
        if hr != S_OK:
            raise NotInstalledError(hr, rt.error_description() or "QMX4800 driver is not installed.",
                                    "CoCreateInstance")
        self._ptr = obj
        try:
            self._iface = _interface_of(rt, obj, iid)
        except Exception:
            self._release()
            raise
        self._table = _runtime.vtable(obj)
        self._bound = {}
        self._reader = None
        self._changes = 0
        if host is not None:
            try:
                self.Connect(pc, host)
            except BaseException:
                self._release()  # the caller never gets the object to close
                raise

    # The object ---------------------------------------------------------------
    @property
    def interface(self):
        """The interface table as the object describes it (Interface)."""
        return self._iface

    @property
    def pointer(self):
        """The IVornDriver pointer (a ctypes c_void_p), for calls of one's own."""
        self._check_open()
        return self._ptr

    def close(self):
        """Disconnects (when connected) and releases the object. Idempotent."""
        if self._ptr is None:
            return
        try:
            if self.IsConnected:
                self.Disconnect()
        finally:
            self._release()

    def _release(self):
        ptr, self._ptr = self._ptr, None
        self._bound = {}
        self._reader = None
        if ptr:
            release = CFUNCTYPE(c_uint32, c_void_p)(_runtime.vtable(ptr)[2])
            release(ptr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_ptr", None):
            self._release()

    def __repr__(self):
        if self._ptr is None:
            return "<qmx4800.Driver (released)>"
        if self.IsConnected:
            return "<qmx4800.Driver connected to %s>" % self.sHostIP
        return "<qmx4800.Driver (not connected)>"

    def _check_open(self):
        if self._ptr is None:
            raise ValueError("the driver object was released (close() or the end of a with block)")

    # Calls by name ------------------------------------------------------------
    def _function(self, fn):
        key = (fn.kind, fn.name)
        f = self._bound.get(key)
        if f is None:
            self._check_open()
            f = self._bound[key] = fn.prototype(self._table[fn.table_index])
        return f

    def call(self, fn, *args, **kwargs):
        """Calls fn (a Function of the interface, or its name) with the in and
        in/out arguments, positionally or by parameter name. Returns the out
        values: None, one value, or a tuple in parameter order."""
        if isinstance(fn, str):
            name = self._iface.canonical(fn)
            fn = self._iface.methods.get(name) or self._iface.gets.get(name)
            if fn is None:
                raise AttributeError("IVornDriver has no method or property %r" % name)
        return self._invoke(fn, args, kwargs)

    def _bind(self, fn, args, kwargs):
        inputs = [p for p in fn.params if p.direction in ("in", "in/out")]
        if len(args) > len(inputs):
            raise TypeError("%s takes %d arguments (%d given)" % (fn.name, len(inputs), len(args)))
        values = list(args)
        for p in inputs[len(args):]:
            for key in (p.name, snake_case(p.name)):
                if key in kwargs:
                    values.append(kwargs.pop(key))
                    break
            else:
                raise TypeError("%s: missing argument %s" % (fn.name, p.name))
        if kwargs:
            raise TypeError("%s: unexpected argument %s" % (fn.name, ", ".join(kwargs)))
        return dict(zip((p.name for p in inputs), values))

    def _invoke(self, fn, args, kwargs):
        if fn.kind != "get":
            # Whatever may change the scan's geometry: the reader asks again.
            self._changes += 1
        values = self._bind(fn, args, kwargs)
        rt = self._rt
        c_args, outs, strings, arrays = [], [], [], []
        flag = _success_flag(fn)
        try:
            for p in fn.params:
                if p.is_array:
                    a = ArrayArgument(values.get(p.name), p.element_vt, "%s.%s" % (fn.name, p.name))
                    arrays.append(a)
                    c_args.append(a.byref() if p.by_ref else a.ptr)
                    continue
                ctype = SCALAR_CTYPES[p.vt]
                if p.direction == "in":
                    v = values[p.name]
                    if p.vt == VT_BSTR:
                        v = rt.bstr(v)
                        strings.append(v)
                    elif p.vt == VT_BOOL:
                        v = -1 if v else 0
                    c_args.append(v)
                    continue
                cell = ctype()
                if flag and p is fn.params[-1]:
                    # A function that does nothing (InitDriver, the setup
                    # dialogues) succeeds without writing RetVal; every failure
                    # writes false.
                    cell.value = -1
                if p.direction == "in/out":
                    v = values[p.name]
                    if p.vt == VT_BSTR:
                        cell = rt.bstr(v)
                    else:
                        cell.value = (-1 if v else 0) if p.vt == VT_BOOL else v
                outs.append((p, cell))
                c_args.append(byref(cell))
            hr = self._function(fn)(self._ptr, *c_args)
            results = [self._take(p, cell) for p, cell in outs]
            outs = []
        finally:
            for s in strings:
                rt.free_bstr(s)
            for p, cell in outs:  # not taken: the call never happened
                if p.vt == VT_BSTR:
                    rt.free_bstr(cell)
        if hr != S_OK:
            raise AutomationError(hr, rt.error_description(), fn.name)
        if flag:
            ok = results.pop()
            if not ok:
                status = None
                if fn.params[0].name == "Status" and fn.params[0].direction == "out":
                    status = results[0]
                raise self._failure(fn.name, status)
        if not results:
            return None
        return results[0] if len(results) == 1 else tuple(results)

    def _take(self, p, cell):
        if p.vt == VT_BSTR:
            return self._rt.take_text(cell)
        if p.vt == VT_BOOL:
            return cell.value != 0
        return cell.value

    def _failure(self, function, status=None):
        """The QmxError of a failed function: its Status output when it has
        one, else the code the driver stored (reading LastErrorCode clears it,
        so the next failure cannot report this one)."""
        stored = self.LastErrorCode
        code = status if status else stored
        return QmxError(code, self.status_text(code), function, self.status_name(code))

    def status_text(self, code):
        """ErrorCodeToString of a status code; our text for the connection
        thread's error words, which are no status codes."""
        if code in THREAD_ERROR_TEXTS:
            return THREAD_ERROR_TEXTS[code]
        if code == 0:
            return "failed without a status code"
        return self.ErrorCodeToString(code)

    def status_name(self, code):
        """The name of a status code in the type library (ieStatus), or None."""
        entry = self._iface.statuses.get(code)
        return entry[0] if entry else None

    # Names as attributes ----------------------------------------------------------
    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        iface = self.__dict__.get("_iface")
        if iface is None:
            raise AttributeError(name)
        canonical = iface.canonical(name)
        get = iface.gets.get(canonical)
        if get is not None:
            if any(p.direction == "in" for p in get.params):
                return IndexedProperty(self, get, iface.puts.get(canonical))
            return self._invoke(get, (), {})
        method = iface.methods.get(canonical)
        if method is not None:
            bound = functools.partial(self._invoke_positional, method)
            bound.__doc__ = repr(method)
            self.__dict__[name] = bound
            return bound
        raise AttributeError("IVornDriver has no function or property %r" % name)

    def _invoke_positional(self, fn, *args, **kwargs):
        return self._invoke(fn, args, kwargs)

    def __setattr__(self, name, value):
        iface = self.__dict__.get("_iface")
        if name.startswith("_") or iface is None:
            object.__setattr__(self, name, value)
            return
        canonical = iface.canonical(name)
        put = iface.puts.get(canonical)
        if put is not None and len(put.params) == 1:
            self._invoke(put, (value,), {})
            return
        if canonical in iface.gets or canonical in iface.methods:
            raise AttributeError("%s is read-only" % canonical)
        object.__setattr__(self, name, value)

    def __dir__(self):
        iface = self.__dict__.get("_iface")
        names = list(super().__dir__())
        if iface is not None:
            names += [f.name for f in iface.functions] + list(iface.aliases)
        return sorted(set(names))

    # Samples ----------------------------------------------------------------------
    def read_samples(self, values, di=None, sample_format="volts", strict=True):
        """Moves the captured samples waiting in the driver into values (and
        the DI words into di), in place, and returns SampleBlock(values, di):
        views of the rows filled, shaped (samples, signals) and (samples, DI
        entries) ((samples,) for a one-dimensional di).

        values: float64 array shaped (rows, signals), signals = A/D + counter
        entries of the scan, A/D first; di: uint32 array shaped (rows, DI
        entries) or (rows,), needed when the scan has DI entries, else
        ignored. sample_format: 0/"norm" normalised, 1/"volts" volts and
        counts (the default, as for acquire()), 2/"eng" engineering units.
        Reads what is waiting, up to the rows that fit, maybe none.

        A connection thread error (ring overrun, socket error) raises
        QmxError with the rows delivered in .samples; with strict=False the
        rows are returned and the error word is only kept in last_status.
        """
        reader = self._reader
        if reader is None:
            self._check_open()
            reader = self._reader = SampleReader(self)
        return reader.read(values, di, sample_format, strict)

    @property
    def last_status(self):
        """Status of the last read_samples(): 0, or the connection thread's
        error word (0x2102 after a ring overrun), which stays set for the
        rest of the connection."""
        return self._reader.status if self._reader else 0

    @property
    def samples_received(self):
        """Samples the driver received in the current capture, as the last
        read_samples() found them. A read into an empty block consumes
        nothing: it is the way to ask (the nSamples property gives the
        newest frame's sample number instead)."""
        return self._reader.received if self._reader else 0

    def acquire(self, ai=(), ctr=(), di=False, rate=1000.0, samples=None, seconds=None,
                sample_format="volts", timeout=None):
        """Programs a scan, captures a whole record and returns it as a
        Capture (see qmx4800.Capture). ai and ctr: channel numbers (A/D 1..16,
        counters 1..2); di: whether to scan the DI port; rate in Hz (snapped to
        the device's table; Capture.rate is what was programmed); samples, or
        seconds at the programmed rate. The scan is stopped at the end."""
        from ._capture import acquire
        return acquire(self, ai, ctr, di, rate, samples, seconds, sample_format, timeout)

    def stream(self, ai=(), ctr=(), di=False, rate=1000.0, block=1000, sample_format="volts",
               samples=None):
        """Programs a scan and captures continuously: returns a Stream, an
        iterator of StreamBlock(values, di, first), each `block` rows, from
        two preallocated buffers that take turns (a block stays valid until
        the next one is read, nothing is allocated per block); nothing is
        lost or repeated between blocks. Ends after `samples` (at most
        2^31 - 1, the default), on close(), on leaving ``with d.stream(...)
        as s:``, or on KeyboardInterrupt, and stops the scan."""
        from ._stream import Stream
        return Stream(self, ai, ctr, di, rate, block, sample_format, samples)


class IndexedProperty:
    """A property with an index (channel, or channel and bit): read with
    prop[i] or prop(i), written with prop[i] = value."""

    def __init__(self, driver, get, put):
        self._driver, self._get, self._put = driver, get, put

    def __getitem__(self, key):
        return self._driver._invoke(self._get, key if isinstance(key, tuple) else (key,), {})

    def __call__(self, *args, **kwargs):
        return self._driver._invoke(self._get, args, kwargs)

    def __setitem__(self, key, value):
        if self._put is None:
            raise AttributeError("%s is read-only" % self._get.name)
        key = key if isinstance(key, tuple) else (key,)
        self._driver._invoke(self._put, key + (value,), {})

    def __repr__(self):
        return "<indexed property %r>" % self._get
