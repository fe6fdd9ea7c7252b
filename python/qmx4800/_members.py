"""The members of Driver as Python sees them, made from the interface table the
object describes: one snake_case name per function or property, the Python
types of its arguments and results, its signature and its docstring. Driver
takes its methods and properties from here, and the typed stub
(_interface.pyi, written by _stubgen) is written from the same table, so
neither is typed by hand."""

from __future__ import annotations

import functools
import inspect
import re
from typing import Dict, Iterable, List, Optional

from ._runtime import VT_BOOL, VT_BSTR, VT_I2, VT_I4, VT_I8, VT_R8, VT_UI2, VT_UI4
from ._typeinfo import TYPE_NAMES, Function, Param, TypeInfoError

INTERFACE = "IVornDriver"

# The Python type of each automation type, and the dtype of each array element.
PYTHON_TYPES = {VT_I2: "int", VT_UI2: "int", VT_I4: "int", VT_UI4: "int", VT_I8: "int",
                VT_R8: "float", VT_BOOL: "bool", VT_BSTR: "str"}
ARRAY_DTYPES = {VT_R8: "float64", VT_UI4: "uint32", VT_I4: "int32", VT_UI2: "uint16",
                VT_I2: "int16", VT_I8: "int64"}


# Every call binds its arguments by these names: the interface's few hundred
# names are converted once each.
@functools.lru_cache(maxsize=None)
def snake_case(name: str) -> str:
    """InsertICM -> insert_icm, nAiChannels -> n_ai_channels, sPcIP -> s_pc_ip,
    GetSamplesEx -> get_samples_ex, EnumStart1 -> enum_start1."""
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", s)
    return s.lower()


def success_flag(fn: Function) -> bool:
    """Whether fn's last parameter is a boolean RetVal that reports success:
    not one the type library marks as a value (a reading such as ReadBitDi's,
    Function.value_result)."""
    if fn.kind != "method" or fn.value_result or not fn.params:
        return False
    last = fn.params[-1]
    return last.direction == "retval" and last.vt == VT_BOOL


def type_text(p: Param) -> str:
    """The parameter's automation type as the type library writes it."""
    if p.is_array:
        return "SAFEARRAY(%s)" % TYPE_NAMES.get(p.element_vt, p.element_vt)
    return TYPE_NAMES.get(p.vt, str(p.vt))


def python_type(p: Param) -> str:
    """The parameter's type as an annotation (numpy imported as np)."""
    if p.is_array:
        return "NDArray[np.%s] | None" % ARRAY_DTYPES[p.element_vt]
    return PYTHON_TYPES[p.vt]


def _inputs(fn: Function) -> List[Param]:
    return [p for p in fn.params if p.direction in ("in", "in/out")]


def _results(fn: Function) -> List[Param]:
    """What a call returns, in order: out, in/out and retval values, without
    the arrays (filled in place) and without a success flag."""
    out = [p for p in fn.params if p.direction != "in" and not p.is_array]
    return out[:-1] if success_flag(fn) else out


def _return_type(results: List[Param]) -> str:
    if not results:
        return "None"
    if len(results) == 1:
        return python_type(results[0])
    return "tuple[%s]" % ", ".join(python_type(p) for p in results)


def _argument_lines(params: Iterable[Param]) -> List[str]:
    lines = []
    for p in params:
        filled = ", filled in place (None passes no array)" if p.is_array else ""
        lines.append("    %s: %s (%s %s%s)" % (snake_case(p.name), python_type(p), p.name,
                                               p.direction, " " + type_text(p) + filled))
    return lines


def _where(*fns: Optional[Function]) -> str:
    return ", ".join("%sslot %d, DISPID %d" % ("" if f.kind == "method" else f.kind + " ", f.slot,
                                               f.dispid) for f in fns if f)


class Member:
    """One member of Driver: a method (one function of the interface), a
    property (a get, and a put when it can be written) or an indexed property
    (a get and put that take a channel, or a channel and a bit)."""

    def __init__(self, name: str, kind: str, get: Optional[Function] = None,
                 put: Optional[Function] = None, method: Optional[Function] = None) -> None:
        self.name, self.kind, self.get, self.put, self.method = name, kind, get, put, method

    @property
    def interface_name(self) -> str:
        return (self.method or self.get or self.put).name  # type: ignore[union-attr]

    @property
    def value_type(self) -> str:
        """A property's value type."""
        if self.get is not None:
            return _return_type(_results(self.get))
        assert self.put is not None
        return python_type(self.put.params[-1])

    @property
    def index(self) -> List[Param]:
        """An indexed property's index parameters."""
        fn = self.get or self.put
        assert fn is not None
        return [p for p in fn.params if p.direction == "in"][:-1 if fn is self.put else None]

    def parameters(self) -> List[inspect.Parameter]:
        """A method's parameters after self, in call order."""
        assert self.method is not None
        return [inspect.Parameter(snake_case(p.name), inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                  annotation=python_type(p)) for p in _inputs(self.method)]

    def return_type(self) -> str:
        assert self.method is not None
        return _return_type(_results(self.method))

    def signature(self) -> inspect.Signature:
        self_param = inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
        return inspect.Signature([self_param] + self.parameters(),
                                 return_annotation=self.return_type())

    @property
    def doc(self) -> str:
        """The docstring, built from the type information: there are no help
        strings on the interface's functions."""
        if self.method is not None:
            return self._method_doc(self.method)
        access = "read-write" if self.put is not None and self.get is not None else \
            ("write-only" if self.get is None else "read-only")
        where = _where(self.get, self.put)
        value = self.get.params[-1] if self.get is not None else self.put.params[-1]  # type: ignore[union-attr]
        if self.kind == "property":
            use = "d.%s" % self.name + (", d.%s = value" % self.name if self.put else "")
            return ("%s: %s property %s of %s (%s).\n\nValue: %s (%s).\n\n%s"
                    % (self.name, access, self.interface_name, INTERFACE, where,
                       self.value_type, type_text(value), use))
        keys = ", ".join(snake_case(p.name) for p in self.index)
        use = "d.%s[%s], d.%s(%s)" % (self.name, keys, self.name, keys)
        if self.put is not None:
            use += ", d.%s[%s] = value" % (self.name, keys)
        return ("%s: %s indexed property %s of %s (%s).\n\nIndex:\n%s\nValue: %s (%s).\n\n%s"
                % (self.name, access, self.interface_name, INTERFACE, where,
                   "\n".join(_argument_lines(self.index)), self.value_type, type_text(value), use))

    def _method_doc(self, fn: Function) -> str:
        parts = ["%s(%s) -> %s: method %s of %s (%s)."
                 % (self.name, ", ".join(snake_case(p.name) for p in _inputs(fn)),
                    self.return_type(), fn.name, INTERFACE, _where(fn))]
        inputs = _inputs(fn)
        parts.append("Arguments:\n" + "\n".join(_argument_lines(inputs)) if inputs
                     else "No arguments.")
        results = _results(fn)
        if not results:
            parts.append("Returns None.")
        elif len(results) == 1:
            parts.append("Returns:\n" + "\n".join(_argument_lines(results)))
        else:
            parts.append("Returns a tuple, in this order:\n" + "\n".join(_argument_lines(results)))
        last = fn.params[-1] if fn.params else None
        if success_flag(fn):
            status = " (its Status output, else the code the driver stored)" \
                if fn.params[0].name == "Status" and fn.params[0].direction == "out" else \
                " (the code the driver stored)"
            parts.append("RetVal (BOOL) is a success flag: false raises QmxError with the "
                         "status code%s." % status)
        elif last is not None and last.direction == "retval" and last.vt == VT_BOOL:
            parts.append("RetVal (BOOL) is a reading: false is returned, not raised.")
        return "\n\n".join(parts)


def members(functions: Iterable[Function], reserved: Iterable[str] = ()) -> Dict[str, Member]:
    """The members of Driver by snake_case name, in slot order. Raises
    TypeInfoError when two functions, or two parameters of one function,
    would get one name, or a name is one of reserved (Driver's own)."""
    found: Dict[str, Member] = {}
    reserved = set(reserved)
    for fn in functions:
        name = snake_case(fn.name)
        if name in reserved:
            raise TypeInfoError("%s.%s would be %s, a name Driver already has"
                                % (INTERFACE, fn.name, name))
        params = [snake_case(p.name) for p in _inputs(fn)]
        if len(set(params)) != len(params):
            raise TypeInfoError("%s.%s: two parameters get one name (%s)"
                                % (INTERFACE, fn.name, ", ".join(params)))
        m = found.get(name)
        if m is None:
            if fn.kind == "method":
                found[name] = Member(name, "method", method=fn)
            else:
                index = fn.params[:-1] if fn.kind == "put" else fn.params
                kind = "indexed" if any(p.direction == "in" for p in index) else "property"
                found[name] = Member(name, kind, **{fn.kind: fn})
            continue
        # Only the get and the put of one property share a name.
        if m.kind == "method" or fn.kind == "method" or m.interface_name != fn.name \
                or getattr(m, fn.kind) is not None:
            raise TypeInfoError("%s.%s and %s.%s would both be %s"
                                % (INTERFACE, m.interface_name, INTERFACE, fn.name, name))
        setattr(m, fn.kind, fn)
    return found
