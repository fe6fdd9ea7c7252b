"""IntEnums made from the enumerations of the type library, when the package
first reads the object's type information: their members, values and
documentation are the server's own, never typed again here.

Adding one is one line in ENUMERATIONS (and, for codes a QmxError may carry,
its name in ERROR_CODES); the stub writer (_stubgen) takes it from there.
"""

from __future__ import annotations

import enum
from typing import Any, Dict, Mapping, Tuple, Type

# The entries of an enumeration: {value: (name, help text)}.
Entries = Mapping[int, Tuple[str, str]]

# Python name -> (the attribute of the interface table (_driver.Interface)
# that holds the enumeration's entries, the first line of its docstring).
ENUMERATIONS: Dict[str, Tuple[str, str]] = {
    "StatusCode": ("statuses", "The driver's status codes: ieStatus of the type library."),
}

# The enumerations whose values QmxError.code takes, the first that has the
# value winning. The connection thread's error words (0x7002 ..., 0x2102)
# stay plain ints until the type library describes them: then their IntEnum
# goes into ENUMERATIONS and its name here.
ERROR_CODES: Tuple[str, ...] = ("StatusCode",)

_built: Dict[str, Type[enum.IntEnum]] = {}


def make_enum(name: str, doc: str, entries: Entries) -> Type[enum.IntEnum]:
    """An IntEnum of the entries, each member documented by its help text."""
    ordered = sorted(entries.items())
    cls = enum.IntEnum(name, [(n, v) for v, (n, _) in ordered],  # type: ignore[misc]
                       module="qmx4800", qualname=name)
    lines = ["    %s = %d%s" % (n, v, ": " + h if h else "") for v, (n, h) in ordered]
    cls.__doc__ = doc + "\n\nMembers (name = value: help text of the type library):\n" + \
        "\n".join(lines)
    for v, (n, h) in ordered:
        cls[n].__doc__ = h
    return cls


def load(interface: Any) -> None:
    """Makes the IntEnums from a freshly read interface table."""
    for name, (attribute, doc) in ENUMERATIONS.items():
        if name not in _built:
            _built[name] = make_enum(name, doc, getattr(interface, attribute))


def get(name: str) -> Type[enum.IntEnum]:
    """The IntEnum called name; the first use without a driver object yet
    creates one to read the type information (the server must be
    registered)."""
    if name not in _built:
        from ._driver import Driver
        with Driver():
            pass
    return _built[name]


def error_code(value: int) -> int:
    """value as a member of the first enumeration of ERROR_CODES that has it,
    else as it is."""
    for name in ERROR_CODES:
        cls = _built.get(name)
        if cls is not None:
            try:
                return cls(value)
            except ValueError:
                pass
    return value
