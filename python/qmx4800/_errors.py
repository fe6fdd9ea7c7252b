"""Exceptions of the package: a failure the driver reports (a false RetVal with
its status code, or a nonzero Status of a sample read) is a QmxError; a failed
call of the automation interface itself (an error HRESULT) is an
AutomationError. A connection thread error that a read keeps instead of
raising (strict=False) is announced with a ThreadErrorWarning."""

from __future__ import annotations

from typing import Any, Optional

from . import _enums
from ._runtime import hresult_text


class QmxError(Exception):
    """A failure reported by the driver.

    code      the status code: a StatusCode (ieStatus) when it is one, a
              ThreadError (ieThreadError) for the connection thread's error
              word of a sample read after a link failure or an overrun
              (teRingOverrun 0x2102, teSocket 0x7002 ...), else the int as
              the driver gave it
    text      its text (ErrorCodeToString for a status code, the type
              library's help text for a thread error word)
    name      its name in the type library (e.g. "ecNoResponse",
              "teRingOverrun"), or None
    function  the interface function that reported it
    samples   for a sample read that delivered rows before reporting a
              thread error: the block it delivered, else None
    """

    code: Optional[int]

    def __init__(self, code: int, text: str, function: Optional[str] = None,
                 name: Optional[str] = None, samples: Any = None) -> None:
        self.code = _enums.error_code(code)
        self.text = text
        self.name = name
        self.function = function
        self.samples = samples
        super().__init__(code, text)

    def __str__(self) -> str:
        where = self.function + ": " if self.function else ""
        label = "status %d" % self.code if self.code is not None else "no status"
        if self.code is not None and self.code >= 0x1000:
            label = "thread error 0x%04X" % self.code
        if self.name:
            label += " " + self.name
        return "%s%s (%s)" % (where, self.text, label)


class AutomationError(QmxError):
    """An error HRESULT from the automation runtime or the object, with the
    error object's description when it left one (for E_UNEXPECTED, the
    message of the exception that escaped the driver).

    hresult   the HRESULT, unsigned (0x8001010E)
    name      its symbolic name when it is a well-known one, else None
    code      None: an HRESULT is no status code of the driver
    """

    KNOWN = {
        0x8000FFFF: "E_UNEXPECTED", 0x8001010E: "RPC_E_WRONG_THREAD",
        0x80040154: "REGDB_E_CLASSNOTREG", 0x800401F3: "CO_E_CLASSSTRING",
        0x80004002: "E_NOINTERFACE", 0x80070057: "E_INVALIDARG", 0x80004003: "E_POINTER",
    }

    def __init__(self, hresult: int, text: str, function: Optional[str] = None) -> None:
        self.hresult = hresult & 0xFFFFFFFF
        super().__init__(0, text, function, self.KNOWN.get(self.hresult))
        # No status code: the HRESULT is .hresult, never .code.
        self.code = None
        self.args = (self.hresult, text)

    def __str__(self) -> str:
        where = self.function + ": " if self.function else ""
        name = self.name + " " if self.name else ""
        return "%s%s(%s%s)" % (where, self.text + " " if self.text else "", name,
                               hresult_text(self.hresult))


class NotInstalledError(AutomationError):
    """The class VornQMX4800.VornDriver is not registered (or its server does
    not load): register it with qmx-regsvr, or point QMX_REGISTRY at the
    registry that holds it."""


class ThreadErrorWarning(UserWarning):
    """A sample read with strict=False kept the connection thread's error word
    (a ring overrun, a socket error) instead of raising: warned once each time
    the word changes. code, text and function as for QmxError."""

    def __init__(self, code: int, text: str, function: str) -> None:
        self.code, self.text, self.function = _enums.error_code(code), text, function
        super().__init__("%s: %s (thread error 0x%04X), kept under strict=False"
                         % (function, text, code))
