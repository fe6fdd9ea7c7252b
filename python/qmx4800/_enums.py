"""IntEnums made from the enumerations of the type library, when the package
first reads the object's type information: their members, values and
documentation are the server's own, never typed again here.

Adding one is one line in ENUMERATIONS (and, for codes a QmxError may carry,
its name in ERROR_CODES); the stub writer (_stubgen) takes it from there.
"""

from __future__ import annotations

import enum
from typing import Dict, Mapping, Tuple, Type

from ._typeinfo import TypeInfoError

# The entries of an enumeration: {value: (name, help text)}.
Entries = Mapping[int, Tuple[str, str]]

# Python name -> (the enumeration of the type library, the first line of its
# docstring). The sample formats are not here: SampleFormat exists before any
# driver object (_reader), and the first interface read checks it instead.
ENUMERATIONS: Dict[str, Tuple[str, str]] = {
    "StatusCode": ("ieStatus", "The driver's status codes: ieStatus of the type library."),
    "ChanType": ("ieChanType", "The channel types of insert_icm: ieChanType of the type library."),
    "AcqMode": ("ieAcqMode", "The acquisition modes of acq_setup: ieAcqMode of the type library."),
    "ThreadError": ("ieThreadError", "The connection thread's error words, the Status of the "
                    "sample reads: ieThreadError of the type library."),
}

# The enumerations whose values QmxError.code takes, the first that has the
# value winning (their values do not overlap).
ERROR_CODES: Tuple[str, ...] = ("StatusCode", "ThreadError")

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


def load(enumerations: Mapping[str, Entries]) -> None:
    """Makes the IntEnums from the enumerations of a freshly read interface
    table (Interface.enumerations). One the type library lacks (a server of
    an older build) is not made: get() says so."""
    for name, (library_name, doc) in ENUMERATIONS.items():
        if name not in _built and library_name in enumerations:
            _built[name] = make_enum(name, doc, enumerations[library_name])


def get(name: str) -> Type[enum.IntEnum]:
    """The IntEnum called name; the first use without a driver object yet
    creates one to read the type information (the server must be
    registered)."""
    if name not in _built:
        from ._driver import Driver
        with Driver():
            pass
    if name not in _built:
        raise TypeInfoError("the server's type library has no enumeration %s (%s)"
                            % (ENUMERATIONS[name][0], name))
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
