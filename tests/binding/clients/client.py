#!/usr/bin/python3
"""A Python client of the automation server with ctypes and the standard
library only: creates a VornDriver through the class registry, asks for a
status text, connects to the simulated device named by QMX_SIM_ADDRESS,
captures A/D 3, counter 1 and the DI port at 1000 Hz and reads the capture
with GetSamplesEx into arrays it made with the runtime, checking every value
against the device's known waveform.

    client.py <path of libqmxautomation.so>
"""

import ctypes
import os
import sys
import time
from ctypes import (POINTER, Structure, byref, c_double, c_int16, c_int32,
                    c_uint16, c_uint32, c_uint8, c_void_p, c_wchar_p)

HRESULT = c_int32
VARIANT_BOOL = c_int16
VARIANT_TRUE = -1
S_OK = 0
CLSCTX_INPROC_SERVER = 1
VT_R8, VT_UI4 = 5, 19
INHERITED = 7  # IUnknown and IDispatch come before slot 0


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]


class SAFEARRAY(Structure):
    _fields_ = [("cDims", c_uint16), ("fFeatures", c_uint16), ("cbElements", c_uint32),
                ("cLocks", c_uint32), ("pvData", c_void_p), ("cElements", c_uint32),
                ("lLbound", c_int32)]


BSTR = ctypes.POINTER(c_uint16)  # UTF-16 code units; freed with SysFreeString


def fail(message):
    print("Python client: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        fail("usage: client.py <libqmxautomation.so>")
    address = os.environ.get("QMX_SIM_ADDRESS") or fail("QMX_SIM_ADDRESS is not set")
    rt = ctypes.CDLL(sys.argv[1])

    rt.SysAllocStringLen.restype = BSTR
    rt.SysAllocStringLen.argtypes = [c_void_p, c_uint32]
    rt.SysStringLen.restype = c_uint32
    rt.SysStringLen.argtypes = [BSTR]
    rt.SysFreeString.argtypes = [BSTR]
    rt.SafeArrayCreateVector.restype = POINTER(SAFEARRAY)
    rt.SafeArrayCreateVector.argtypes = [c_uint16, c_int32, c_uint32]
    rt.SafeArrayDestroy.argtypes = [POINTER(SAFEARRAY)]
    rt.CLSIDFromProgID.argtypes = [c_void_p, POINTER(GUID)]
    rt.IIDFromString.argtypes = [c_void_p, POINTER(GUID)]
    rt.CoCreateInstance.argtypes = [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID),
                                    POINTER(c_void_p)]

    def utf16z(text):
        return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")

    def bstr(text):
        units = text.encode("utf-16-le")
        return rt.SysAllocStringLen(units, len(units) // 2)

    def text_of(b):
        n = rt.SysStringLen(b)
        return ctypes.string_at(b, 2 * n).decode("utf-16-le")

    clsid, iid = GUID(), GUID()
    if rt.CLSIDFromProgID(utf16z("VornQMX4800.VornDriver"), byref(clsid)) != S_OK:
        fail("the ProgID is not registered")
    rt.IIDFromString(utf16z("{2EE31418-C0B8-4CB3-A293-A74AD79EE011}"), byref(iid))
    driver = c_void_p()
    hr = rt.CoCreateInstance(byref(clsid), None, CLSCTX_INPROC_SERVER, byref(iid), byref(driver))
    if hr != S_OK:
        fail("CoCreateInstance: 0x%08X" % (hr & 0xFFFFFFFF))

    table = ctypes.cast(ctypes.cast(driver, POINTER(c_void_p))[0], POINTER(c_void_p))

    def method(index, *argtypes):
        proto = ctypes.CFUNCTYPE(HRESULT, c_void_p, *argtypes)
        fn = proto(table[index])
        return lambda *args: fn(driver, *args)

    release = ctypes.CFUNCTYPE(c_uint32, c_void_p)(table[2])
    error_code_to_string = method(INHERITED + 7, c_int16, POINTER(BSTR))
    connect = method(INHERITED + 8, BSTR, BSTR, POINTER(VARIANT_BOOL))
    disconnect = method(INHERITED + 9, POINTER(VARIANT_BOOL))
    insert_icm = method(INHERITED + 13, c_uint16, c_int16, POINTER(VARIANT_BOOL))
    acq_setup = method(INHERITED + 14, c_uint16, POINTER(c_double), POINTER(VARIANT_BOOL))
    start_capture = method(INHERITED + 15, c_int32, POINTER(VARIANT_BOOL))
    get_samples_ex = method(INHERITED + 29, POINTER(c_uint16), c_int16, POINTER(c_int32),
                            POINTER(c_int32), POINTER(c_int32), POINTER(POINTER(SAFEARRAY)),
                            POINTER(POINTER(SAFEARRAY)), POINTER(VARIANT_BOOL))

    text = BSTR()
    if error_code_to_string(103, byref(text)) != S_OK:
        fail("ErrorCodeToString")
    if text_of(text) != "Inpput channel memory is full":
        fail("ErrorCodeToString(103) gave %r" % text_of(text))
    rt.SysFreeString(text)

    ok = VARIANT_BOOL(0)
    pc, host = bstr("127.0.0.1"), bstr(address)
    if connect(pc, host, byref(ok)) != S_OK or ok.value != VARIANT_TRUE:
        fail("Connect to " + address)
    rt.SysFreeString(pc)
    rt.SysFreeString(host)
    for kind, channel in ((0, 3), (1, 1), (2, 1)):
        if insert_icm(kind, channel, byref(ok)) != S_OK or ok.value != VARIANT_TRUE:
            fail("InsertICM(%d, %d)" % (kind, channel))
    fs = c_double(1000.0)
    if acq_setup(3, byref(fs), byref(ok)) != S_OK or ok.value != VARIANT_TRUE:
        fail("AcqSetup")
    samples_wanted = 300
    if start_capture(samples_wanted, byref(ok)) != S_OK or ok.value != VARIANT_TRUE:
        fail("StartCapture")

    values = rt.SafeArrayCreateVector(VT_R8, 0, 2 * samples_wanted)
    words = rt.SafeArrayCreateVector(VT_UI4, 0, samples_wanted)
    rows, di = [], []
    status, received, last, got = c_uint16(), c_int32(), c_int32(), c_int32()
    deadline = time.monotonic() + 20
    while len(rows) < samples_wanted and time.monotonic() < deadline:
        hr = get_samples_ex(byref(status), 0, byref(received), byref(last), byref(got),
                            byref(values), byref(words), byref(ok))
        if hr != S_OK or ok.value != VARIANT_TRUE or status.value != 0:
            fail("GetSamplesEx: 0x%08X, status %d" % (hr & 0xFFFFFFFF, status.value))
        v = ctypes.cast(values.contents.pvData, POINTER(c_double))
        w = ctypes.cast(words.contents.pvData, POINTER(c_uint32))
        for r in range(got.value):
            rows.append((v[2 * r], v[2 * r + 1]))
            di.append(w[r])
        if got.value == 0:
            time.sleep(0.02)
    if len(rows) < samples_wanted:
        fail("%d samples of %d" % (len(rows), samples_wanted))

    # Counter 1 counts samples: its first value names the first sample.
    first = round(rows[0][1] * 2 ** 31) & 0xFFFFFFFF
    for k in range(samples_wanted):
        s = first + k
        raw = (2 - 8) * 200000000 + 100000 * (s % 1000)
        ad, ctr = rows[k][:2]
        counter = ((s & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000
        if abs(ad - raw / 1966080000.0) > 1e-12 * abs(ad) or ctr != counter / 2 ** 31 \
                or di[k] != (s & 3):
            fail("row %d: %r %r %r, sample %d" % (k, ad, ctr, di[k], s))

    acq_setup(0, byref(fs), byref(ok))
    disconnect(byref(ok))
    rt.SafeArrayDestroy(values)
    rt.SafeArrayDestroy(words)
    if release(driver) != 0:
        fail("the last reference did not free the object")
    print("Python client: %d samples as the device sent them" % samples_wanted)


if __name__ == "__main__":
    main()
