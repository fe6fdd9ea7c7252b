"""qmx4800: the QMX4800 driver from Python.

A client of the automation server VornQMX4800 through its runtime
libqmxautomation.so.1, with ctypes and NumPy only::

    import numpy as np
    import qmx4800

    with qmx4800.Driver("127.0.0.5") as d:          # create, connect
        print(d.DeviceModel, d.DeviceSN)
        rec = d.acquire(ai=[1, 2, 3, 4], rate=1000, seconds=10)
        print(rec.values.shape)                     # (10000, 4), volts

Every function and property of IVornDriver is there under its own name and a
snake_case alias (d.InsertICM / d.insert_icm, d.SampleFreq / d.sample_freq,
d.AiName[3]); a failure the driver reports raises QmxError with the status
code and its text. read_samples() fills NumPy arrays in place.

The runtime is found through QMX4800_RUNTIME, the build tree the package sits
in, the loader's path, then /usr/local/lib and /usr/lib; the driver's class
through the automation registry (QMX_REGISTRY=<dir> moves it).
"""

from ._capture import Capture
from ._driver import CLSID_VORNDRIVER, IID_IVORNDRIVER, PROG_ID, Driver, IndexedProperty, \
    snake_case
from ._errors import AutomationError, NotInstalledError, QmxError
from ._reader import SampleBlock, SampleFormat
from ._record import Record, UnitRecord, read_record
from ._stream import Stream, StreamBlock
from ._runtime import RUNTIME_ENV, RuntimeNotFound, runtime_candidates

__all__ = ["Driver", "Capture", "SampleBlock", "SampleFormat", "QmxError", "AutomationError",
           "NotInstalledError", "RuntimeNotFound", "IndexedProperty", "PROG_ID",
           "IID_IVORNDRIVER", "CLSID_VORNDRIVER", "RUNTIME_ENV", "runtime_candidates",
           "snake_case", "read_record", "Record", "UnitRecord", "Stream", "StreamBlock"]
