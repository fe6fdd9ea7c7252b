"""Driver: one VornDriver object created through the automation runtime, with
every function of IVornDriver as a method or property of Python's own name
(snake_case), made from the interface table the object describes.

  methods      d.connect(pc, host), d.insert_icm(0, 3), d.acq_setup(3, 1000.0)
               -> the out values (None, one value, or a tuple in order)
  properties   d.is_connected, d.sample_freq, d.ai_range_index = 1
  indexed      d.ai_name[3], d.ai_name[3] = "Pressure", d.di_bit_name[1, 0]

A method whose RetVal reports success raises QmxError when it is false, with
the status code the driver stored (or its Status output) and the text
ErrorCodeToString gives for it. The interface's own names (d.InsertICM,
d.SampleFreq) still work for this release, with a DeprecationWarning.
"""

from __future__ import annotations

import threading
import warnings
from ctypes import CFUNCTYPE, byref, c_uint32, c_void_p
from typing import (TYPE_CHECKING, AbstractSet, Any, Callable, Dict, Generic, Optional, Sequence,
                    Tuple, TypeVar, Union)

import numpy as np

from . import _enums, _runtime
from ._arrays import ArrayArgument
from ._errors import AutomationError, NotInstalledError, QmxError
from ._members import Member, members, snake_case, success_flag
from ._reader import SampleBlock, SampleReader, check_sample_format
from ._runtime import S_OK, VT_BOOL, VT_BSTR
from ._typeinfo import SCALAR_CTYPES, Function, read_enumerations, read_interface

if TYPE_CHECKING:
    from ._capture import Capture
    from ._interface import DriverMembers as _Members
    from ._stream import Stream
else:
    _Members = object

__all__ = ["Driver", "IndexedProperty", "Interface", "PROG_ID", "IID_IVORNDRIVER",
           "CLSID_VORNDRIVER", "snake_case"]

PROG_ID = "VornQMX4800.VornDriver"
IID_IVORNDRIVER = "{2EE31418-C0B8-4CB3-A293-A74AD79EE011}"
CLSID_VORNDRIVER = "{E2A0270F-B860-49C6-BB62-B092E1F746F9}"


class Interface:
    """The functions of IVornDriver by kind and name, the members Driver makes
    of them (by snake_case name), and the enumerations of the type library
    ({name: {value: (member, help text)}}): the status codes (statuses,
    ieStatus), the connection thread's error words (thread_errors,
    ieThreadError) and the others."""

    def __init__(self, functions: Sequence[Function], statuses: Dict[int, Tuple[str, str]],
                 reserved: AbstractSet[str] = frozenset(),
                 enumerations: Optional[Dict[str, Sequence[Tuple[str, int, str]]]] = None
                 ) -> None:
        self.functions = functions
        self.enumerations: Dict[str, Dict[int, Tuple[str, str]]] = {
            name: {value: (member, help_text) for member, value, help_text in entries}
            for name, entries in (enumerations or {}).items()}
        # The one found by its GUID, as read_interface read it.
        self.enumerations["ieStatus"] = statuses
        self.statuses = statuses
        self.thread_errors = self.enumerations.get("ieThreadError", {})
        self.methods: Dict[str, Function] = {}
        self.gets: Dict[str, Function] = {}
        self.puts: Dict[str, Function] = {}
        by_kind = {"method": self.methods, "get": self.gets, "put": self.puts}
        for f in functions:
            by_kind[f.kind][f.name] = f
        self.members: Dict[str, Member] = members(functions, reserved)
        # snake_case name -> interface name, and back for the old names.
        self.aliases = {m.name: m.interface_name for m in self.members.values()
                        if m.name != m.interface_name}
        self.renamed = {old: new for new, old in self.aliases.items()}

    def canonical(self, name: str) -> str:
        """The interface's name of a member named either way."""
        return self.aliases.get(name, name)


_interface: Optional[Interface] = None
_interface_lock = threading.Lock()


def _interface_of(rt: Any, obj: Any, iid: Any) -> Interface:
    global _interface
    with _interface_lock:
        if _interface is None:
            functions, statuses = read_interface(rt, obj, iid)
            iface = Interface(functions, statuses, _OWN_NAMES, read_enumerations(rt, obj))
            check_sample_format(iface.enumerations.get("ieSampleFormat"))
            _install(iface)
            _enums.load(iface.enumerations)
            _interface = iface
        return _interface


def _install(iface: Interface) -> None:
    """Gives Driver a method or property for every member of the interface."""
    for m in iface.members.values():
        setattr(Driver, m.name, _method(m) if m.kind == "method" else _property(m))


def _method(m: Member) -> Callable[..., Any]:
    fn = m.method

    def method(self: "Driver", *args: Any, **kwargs: Any) -> Any:
        return self._invoke(fn, args, kwargs)

    method.__name__ = m.name
    method.__qualname__ = "Driver." + m.name
    method.__doc__ = m.doc
    method.__signature__ = m.signature()  # type: ignore[attr-defined]
    return method


def _property(m: Member) -> property:
    get, put = m.get, m.put
    if m.kind == "indexed":
        def index(self: "Driver") -> IndexedProperty:
            assert get is not None  # an indexed property is read through its get
            return IndexedProperty(self, get, put)
        return property(index, doc=m.doc)

    def read(self: "Driver") -> Any:
        return self._invoke(get, (), {})

    def write(self: "Driver", value: Any) -> None:
        self._invoke(put, (value,), {})

    return property(read if get is not None else None, write if put is not None else None,
                    doc=m.doc)


class Driver(_Members):
    """A VornDriver object; with a host, connected to it.

    Driver() creates the object through the runtime (the class registry finds
    the server; QMX_REGISTRY moves the registry, see the README). Driver(host)
    also connects, from the local address pc ("" lets the driver choose).
    Use it from the thread that created it. ``with Driver(host) as d:``
    disconnects and releases the object on leaving.

    The interface's functions and properties become methods and properties
    of this class, under snake_case names, when the first object is created
    (they come from its type information); help(d.insert_icm) and
    help(Driver) show them then, and the package's stub shows them to
    editors and type checkers.
    """

    def __init__(self, host: Optional[str] = None, pc: str = "", prog_id: str = PROG_ID) -> None:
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
        self._bound: Dict[Tuple[str, str], Any] = {}
        self._reader: Optional[SampleReader] = None
        self._changes = 0
        if host is not None:
            try:
                self.connect(pc, host)
            except BaseException:
                self._release()  # the caller never gets the object to close
                raise

    # The object ---------------------------------------------------------------
    @property
    def interface(self) -> Interface:
        """The interface table as the object describes it (Interface)."""
        return self._iface

    @property
    def pointer(self) -> c_void_p:
        """The IVornDriver pointer (a ctypes c_void_p), for calls of one's own."""
        self._check_open()
        assert self._ptr is not None
        return self._ptr

    def close(self) -> None:
        """Disconnects (when connected) and releases the object. Idempotent."""
        if self._ptr is None:
            return
        try:
            if self.is_connected:
                self.disconnect()
        finally:
            self._release()

    def _release(self):
        ptr, self._ptr = self._ptr, None
        self._bound = {}
        self._reader = None
        if ptr:
            release = CFUNCTYPE(c_uint32, c_void_p)(_runtime.vtable(ptr)[2])
            release(ptr)

    def __enter__(self) -> "Driver":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_ptr", None):
            self._release()

    def __repr__(self):
        if self._ptr is None:
            return "<qmx4800.Driver (released)>"
        if self.is_connected:
            return "<qmx4800.Driver connected to %s>" % self.s_host_ip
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

    def call(self, fn: Union[Function, str], *args: Any, **kwargs: Any) -> Any:
        """Calls fn (a Function of the interface, or its name: the interface's
        or the snake_case one) with the in and in/out arguments, positionally
        or by parameter name. Returns the out values: None, one value, or a
        tuple in parameter order."""
        function = fn
        if isinstance(fn, str):
            name = self._iface.canonical(fn)
            found = self._iface.methods.get(name) or self._iface.gets.get(name)
            if found is None:
                raise AttributeError("IVornDriver has no method or property %r" % name)
            function = found
        return self._invoke(function, args, kwargs)

    def _bind(self, fn, args, kwargs):
        inputs = [p for p in fn.params if p.direction in ("in", "in/out")]
        name = snake_case(fn.name)
        if len(args) > len(inputs):
            raise TypeError("%s takes %d arguments (%d given)" % (name, len(inputs), len(args)))
        values = list(args)
        for p in inputs[len(args):]:
            key = snake_case(p.name)
            if key in kwargs:
                values.append(kwargs.pop(key))
            elif p.name in kwargs:
                # The interface's own name: _bind, _invoke and the member
                # (method, call, indexed property) lie above the caller.
                warnings.warn("%s: the argument %s is now %s" % (name, p.name, key),
                              DeprecationWarning, stacklevel=4)
                values.append(kwargs.pop(p.name))
            else:
                raise TypeError("%s: missing argument %s" % (name, key))
        if kwargs:
            raise TypeError("%s: unexpected argument %s" % (name, ", ".join(kwargs)))
        return dict(zip((p.name for p in inputs), values))

    def _invoke(self, fn, args, kwargs):
        if fn.kind != "get":
            # Whatever may change the scan's geometry: the reader asks again.
            self._changes += 1
        values = self._bind(fn, args, kwargs)
        rt = self._rt
        c_args, outs, strings, arrays = [], [], [], []
        flag = success_flag(fn)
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

    def _failure(self, function: str, status: Optional[int] = None) -> QmxError:
        """The QmxError of a failed function: its Status output when it has
        one, else the code the driver stored (reading LastErrorCode clears it,
        so the next failure cannot report this one)."""
        stored = self.last_error_code
        code = status if status else stored
        return QmxError(code, self.status_text(code), function, self.status_name(code))

    def status_text(self, code: int) -> str:
        """ErrorCodeToString of a status code; for the connection thread's
        error words, which are no status codes and which it does not know,
        their help text in the type library (ieThreadError)."""
        thread_error = self._iface.thread_errors.get(code)
        if thread_error is not None:
            return thread_error[1]
        if code == 0:
            return "failed without a status code"
        return self.error_code_to_string(code)

    def status_name(self, code: int) -> Optional[str]:
        """The name of a status code (ieStatus) or a connection thread error
        word (ieThreadError) in the type library, or None."""
        entry = self._iface.statuses.get(code) or self._iface.thread_errors.get(code)
        return entry[0] if entry else None

    # The interface's own names ---------------------------------------------------
    # Kept for one release beside the snake_case names, with a
    # DeprecationWarning at the caller's line. Type checkers see neither hook:
    # to them an old or misspelt name is an error.
    if not TYPE_CHECKING:
        def __getattr__(self, name):
            iface = self.__dict__.get("_iface")
            new = iface.renamed.get(name) if iface is not None and name[:1] != "_" else None
            if new is None:
                raise AttributeError("%r object has no attribute %r" % (type(self).__name__, name))
            warnings.warn("Driver.%s is deprecated: use Driver.%s" % (name, new),
                          DeprecationWarning, stacklevel=2)
            return getattr(self, new)

        def __setattr__(self, name, value):
            iface = self.__dict__.get("_iface")
            if iface is not None and name[:1] != "_":
                new = iface.renamed.get(name)
                if new is not None:
                    warnings.warn("Driver.%s is deprecated: use Driver.%s" % (name, new),
                                  DeprecationWarning, stacklevel=2)
                    name = new
                member = iface.members.get(name)
                if member is not None and member.kind == "method":
                    raise AttributeError("%s is a method of IVornDriver" % name)
            object.__setattr__(self, name, value)

    # Samples ----------------------------------------------------------------------
    def read_samples(self, values: Optional[np.ndarray], di: Optional[np.ndarray] = None,
                     sample_format: Union[int, str] = "volts",
                     strict: bool = True) -> SampleBlock:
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
        rows are returned, the error word is kept in last_status and a
        ThreadErrorWarning is issued once for it.
        """
        reader = self._reader
        if reader is None:
            self._check_open()
            reader = self._reader = SampleReader(self)
        return reader.read(values, di, sample_format, strict)

    @property
    def last_status(self) -> int:
        """Status of the last read_samples(): 0, or the connection thread's
        error word (0x2102 after a ring overrun), which stays set for the
        rest of the connection."""
        return self._reader.status if self._reader else 0

    @property
    def samples_received(self) -> int:
        """Samples the driver received in the current capture, as the last
        read_samples() found them. A read into an empty block consumes
        nothing: it is the way to ask (the nSamples property gives the
        newest frame's sample number instead)."""
        return self._reader.received if self._reader else 0

    def acquire(self, ai: Sequence[int] = (), ctr: Sequence[int] = (), di: bool = False,
                rate: float = 1000.0, samples: Optional[int] = None,
                seconds: Optional[float] = None, sample_format: Union[int, str] = "volts",
                timeout: Optional[float] = None) -> Capture:
        """Programs a scan, captures a whole record and returns it as a
        Capture (see qmx4800.Capture). ai and ctr: channel numbers (A/D 1..16,
        counters 1..2); di: whether to scan the DI port; rate in Hz (snapped to
        the device's table; Capture.rate is what was programmed); samples, or
        seconds at the programmed rate. The scan is stopped at the end."""
        from ._capture import acquire
        return acquire(self, ai, ctr, di, rate, samples, seconds, sample_format, timeout)

    def stream(self, ai: Sequence[int] = (), ctr: Sequence[int] = (), di: bool = False,
               rate: float = 1000.0, block: int = 1000, sample_format: Union[int, str] = "volts",
               samples: Optional[int] = None) -> Stream:
        """Programs a scan and captures continuously: returns a Stream, an
        iterator of StreamBlock(values, di, first), each `block` rows, from
        two preallocated buffers that take turns (a block stays valid until
        the next one is read, nothing is allocated per block); nothing is
        lost or repeated between blocks. Ends after `samples` (at most
        2^31 - 1, the default), on close(), on leaving ``with d.stream(...)
        as s:``, or on KeyboardInterrupt, and stops the scan."""
        from ._stream import Stream
        return Stream(self, ai, ctr, di, rate, block, sample_format, samples)


_K = TypeVar("_K")
_V = TypeVar("_V")


class IndexedProperty(Generic[_K, _V]):
    """A property with an index (channel, or channel and bit): read with
    prop[i] or prop(i), written with prop[i] = value."""

    def __init__(self, driver: Driver, get: Function, put: Optional[Function]) -> None:
        self._driver, self._get, self._put = driver, get, put

    def __getitem__(self, key: _K) -> _V:
        return self._driver._invoke(self._get, key if isinstance(key, tuple) else (key,), {})

    def __call__(self, *args: Any, **kwargs: Any) -> _V:
        return self._driver._invoke(self._get, args, kwargs)

    def __setitem__(self, key: _K, value: _V) -> None:
        if self._put is None:
            raise AttributeError("%s is read-only" % snake_case(self._get.name))
        index = key if isinstance(key, tuple) else (key,)
        self._driver._invoke(self._put, index + (value,), {})

    def __repr__(self) -> str:
        return "<indexed property %r>" % self._get


# What Driver has of its own: no member of the interface may take these names.
_OWN_NAMES = frozenset(n for n in dir(Driver) if not n.startswith("_"))
