"""The automation runtime libqmxautomation.so.1 seen through ctypes: finding and
loading it, its records (GUID, SAFEARRAY, BSTR) and the few C functions the
package calls. Nothing here knows the driver's interface; that comes from the
object's type information (_typeinfo.py).

Where the runtime is looked for, first found wins:

1. ``QMX4800_RUNTIME``: the path of libqmxautomation.so.1 (or of a directory
   holding it); when set, nothing else is tried.
2. The build tree this package sits in: ``<repo>/build/release/automation/``
   when the package is imported from ``<repo>/python/``.
3. The dynamic loader's own search (``LD_LIBRARY_PATH``, ``/etc/ld.so.cache``),
   which covers ``/usr/lib/<triplet>`` and ``/usr/local/lib`` on Debian.
4. ``/usr/local/lib``, ``/usr/lib`` and ``/usr/lib/<triplet>`` by path, for a
   prefix that ldconfig has not seen yet.
"""

import ctypes
import os
import sys
import sysconfig
from ctypes import POINTER, Structure, byref, c_int32, c_uint16, c_uint32, c_uint8, c_void_p

RUNTIME_SONAME = "libqmxautomation.so.1"
RUNTIME_ENV = "QMX4800_RUNTIME"

HRESULT = c_int32
S_OK = 0
S_FALSE = 1
CLSCTX_INPROC_SERVER = 1
LOCALE_EN_US = 0x409

# Variant types the interface uses; VT_PTR and VT_SAFEARRAY only appear in type
# descriptions.
VT_EMPTY, VT_I2, VT_I4, VT_R8, VT_BSTR, VT_BOOL = 0, 2, 3, 5, 8, 11
VT_UI2, VT_UI4, VT_I8, VT_VOID, VT_HRESULT = 18, 19, 20, 24, 25
VT_PTR, VT_SAFEARRAY = 26, 27

FADF_STATIC = 0x0002
FADF_FIXEDSIZE = 0x0010

BSTR = POINTER(c_uint16)  # UTF-16 code units; the length sits before them


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]

    def __str__(self):
        d4 = bytes(self.Data4)
        return "{%08X-%04X-%04X-%s-%s}" % (self.Data1, self.Data2, self.Data3, d4[:2].hex().upper(),
                                           d4[2:].hex().upper())


class SAFEARRAYBOUND(Structure):
    _fields_ = [("cElements", c_uint32), ("lLbound", c_int32)]


class SAFEARRAY(Structure):
    """A descriptor with room for two bounds. rgsabound[0] is the slowest
    dimension, so a C-ordered (rows, columns) block reads as rgsabound[0] =
    rows, rgsabound[1] = columns, the order of its NumPy shape."""
    _fields_ = [("cDims", c_uint16), ("fFeatures", c_uint16), ("cbElements", c_uint32),
                ("cLocks", c_uint32), ("pvData", c_void_p), ("rgsabound", SAFEARRAYBOUND * 2)]


assert ctypes.sizeof(SAFEARRAY) == 40 and SAFEARRAY.pvData.offset == 16 \
    and SAFEARRAY.rgsabound.offset == 24


class RuntimeNotFound(OSError):
    """libqmxautomation.so.1 is not where the package looked."""


def _triplet():
    return sysconfig.get_config_var("MULTIARCH") or "x86_64-linux-gnu"


def runtime_candidates():
    """The places the runtime is looked for, in order (see the module text)."""
    env = os.environ.get(RUNTIME_ENV)
    if env:  # named explicitly: no other runtime stands in for it
        return [os.path.join(env, RUNTIME_SONAME) if os.path.isdir(env) else env]
    found = []
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.join(repo, "build", "release", "automation", RUNTIME_SONAME)
    if os.path.exists(build):
        found.append(build)
    found.append(RUNTIME_SONAME)  # the loader's search path
    for d in ("/usr/local/lib", "/usr/local/lib/" + _triplet(), "/usr/lib/" + _triplet(),
              "/usr/lib"):
        found.append(os.path.join(d, RUNTIME_SONAME))
    return found


class Runtime:
    """The loaded runtime with the prototypes of the C functions used here."""

    def __init__(self, path=None):
        tried = []
        self.lib = None
        for candidate in ([path] if path else runtime_candidates()):
            try:
                self.lib = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as e:
                tried.append("%s (%s)" % (candidate, e))
        if self.lib is None:
            raise RuntimeNotFound(
                "the automation runtime %s was not found; set %s to its path. Tried: %s"
                % (RUNTIME_SONAME, RUNTIME_ENV, "; ".join(tried)))
        lib = self.lib
        lib.SysAllocStringLen.restype = BSTR
        lib.SysAllocStringLen.argtypes = [c_void_p, c_uint32]
        lib.SysStringLen.restype = c_uint32
        lib.SysStringLen.argtypes = [BSTR]
        lib.SysFreeString.restype = None
        lib.SysFreeString.argtypes = [BSTR]
        lib.CLSIDFromProgID.restype = HRESULT
        lib.CLSIDFromProgID.argtypes = [c_void_p, POINTER(GUID)]
        lib.CLSIDFromString.restype = HRESULT
        lib.CLSIDFromString.argtypes = [c_void_p, POINTER(GUID)]
        lib.IIDFromString.restype = HRESULT
        lib.IIDFromString.argtypes = [c_void_p, POINTER(GUID)]
        lib.CoCreateInstance.restype = HRESULT
        lib.CoCreateInstance.argtypes = [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID),
                                         POINTER(c_void_p)]
        lib.GetErrorInfo.restype = HRESULT
        lib.GetErrorInfo.argtypes = [c_uint32, POINTER(c_void_p)]

    # Strings ---------------------------------------------------------------
    def bstr(self, text):
        """A new BSTR holding text; the caller frees it with free_bstr."""
        units = str(text).encode("utf-16-le")
        b = self.lib.SysAllocStringLen(units, len(units) // 2)
        if not b:
            raise MemoryError("SysAllocStringLen")
        return b

    def text(self, b):
        """The text of a BSTR (a null one is empty)."""
        if not b:
            return ""
        n = self.lib.SysStringLen(b)
        return ctypes.string_at(b, 2 * n).decode("utf-16-le", errors="surrogatepass")

    def free_bstr(self, b):
        if b:
            self.lib.SysFreeString(b)

    def take_text(self, b):
        """The text of a BSTR handed to us, which is then freed."""
        try:
            return self.text(b)
        finally:
            self.free_bstr(b)

    # Identifiers -------------------------------------------------------------
    @staticmethod
    def _wide(text):
        return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")

    def guid(self, text):
        g = GUID()
        hr = self.lib.IIDFromString(self._wide(text), byref(g))
        if hr != S_OK:
            raise ValueError("not a GUID: %r" % text)
        return g

    def clsid(self, prog_id_or_clsid):
        """The class identifier of a ProgID, or of a "{...}" text."""
        g = GUID()
        if prog_id_or_clsid.startswith("{"):
            hr = self.lib.CLSIDFromString(self._wide(prog_id_or_clsid), byref(g))
        else:
            hr = self.lib.CLSIDFromProgID(self._wide(prog_id_or_clsid), byref(g))
        return hr, g

    def create(self, clsid, iid):
        """CoCreateInstance of an in-process server: (HRESULT, interface pointer)."""
        obj = c_void_p()
        hr = self.lib.CoCreateInstance(byref(clsid), None, CLSCTX_INPROC_SERVER, byref(iid),
                                       byref(obj))
        return hr, obj

    def error_description(self):
        """The description of this thread's error object, taken (and cleared)
        from GetErrorInfo; empty when there is none."""
        info = c_void_p()
        if self.lib.GetErrorInfo(0, byref(info)) != S_OK or not info:
            return ""
        table = vtable(info)
        get_description = ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(BSTR))(table[5])
        release = ctypes.CFUNCTYPE(c_uint32, c_void_p)(table[2])
        text = BSTR()
        try:
            if get_description(info, byref(text)) == S_OK:
                return self.take_text(text)
            return ""
        finally:
            release(info)


def vtable(obj):
    """The function table of an interface pointer, as an array of addresses."""
    return ctypes.cast(ctypes.cast(obj, POINTER(c_void_p))[0], POINTER(c_void_p))


def hresult_text(hr):
    return "0x%08X" % (hr & 0xFFFFFFFF)


_runtime = None


def runtime():
    """The process's runtime, loaded on first use."""
    global _runtime
    if _runtime is None:
        _runtime = Runtime()
    return _runtime


# The records here follow the 64-bit layout of the automation runtime.
assert sys.maxsize > 2 ** 32, "qmx4800 needs a 64-bit Python"
