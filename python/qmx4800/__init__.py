"""qmx4800: the QMX4800 driver from Python.

A client of the automation server VornQMX4800 through its runtime
libqmxautomation.so.1, with ctypes and NumPy only::

    import qmx4800

    with qmx4800.Driver("127.0.0.5") as d:          # create, connect
        print(d.device_model, d.device_sn)
        rec = d.acquire(ai=[1, 2, 3, 4], rate=1000, seconds=10)
        print(rec.values.shape)                     # (10000, 4), volts

Every function and property of IVornDriver is a method or property of Driver
under a snake_case name (d.insert_icm, d.sample_freq, d.ai_name[3]), typed
in the package's stub and documented from the type information; the
interface's own names (d.InsertICM) still work for this release, with a
DeprecationWarning. A failure the driver reports raises QmxError with its
StatusCode (or ThreadError) and text. read_samples() fills NumPy arrays in
place. StatusCode, ChanType, AcqMode and ThreadError are IntEnums made from
the type library's enumerations.

The runtime is found through QMX4800_RUNTIME, the build tree the package sits
in, the loader's path, then /usr/local/lib and /usr/lib; the driver's class
through the automation registry (QMX_REGISTRY=<dir> moves it).
"""

from typing import TYPE_CHECKING, Any

from . import _enums
from ._capture import Capture
from ._driver import CLSID_VORNDRIVER, IID_IVORNDRIVER, PROG_ID, Driver, IndexedProperty, \
    snake_case
from ._errors import AutomationError, NotInstalledError, QmxError, ThreadErrorWarning
from ._reader import SampleBlock, SampleFormat
from ._record import Record, UnitRecord, read_record
from ._stream import Stream, StreamBlock
from ._runtime import RUNTIME_ENV, RuntimeNotFound, runtime_candidates
from ._typeinfo import TypeInfoError

if TYPE_CHECKING:
    # The type checker's view of them.
    from ._interface import AcqMode, ChanType, StatusCode, ThreadError  # noqa: F401

# StatusCode, ChanType, AcqMode and ThreadError (_enums.ENUMERATIONS) are made
# from the type library on first use (qmx4800.StatusCode, or the first driver
# object), so they are not in __all__: a star import must not need a
# registered server.
__all__ = ["Driver", "Capture", "SampleBlock", "SampleFormat", "IndexedProperty", "PROG_ID",
           "IID_IVORNDRIVER", "CLSID_VORNDRIVER", "RUNTIME_ENV", "runtime_candidates",
           "snake_case", "read_record", "Record", "UnitRecord", "Stream", "StreamBlock",
           # exceptions and warnings
           "QmxError", "AutomationError", "NotInstalledError", "RuntimeNotFound",
           "TypeInfoError", "ThreadErrorWarning"]


if not TYPE_CHECKING:  # to a type checker, the stub declares them
    def __getattr__(name: str) -> Any:
        if name in _enums.ENUMERATIONS:
            return _enums.get(name)
        raise AttributeError("module 'qmx4800' has no attribute %r" % name)
