"""Safe-array descriptors over NumPy arrays: the driver fills the caller's
arrays in place, so the package lays out a descriptor of its own over the
array's buffer (marked static and fixed-size, so nobody frees or resizes it)
instead of copying through an array made by the runtime."""

import ctypes

import numpy as np

from ._runtime import (FADF_FIXEDSIZE, FADF_STATIC, SAFEARRAY, VT_BSTR, VT_I2, VT_I4, VT_I8,
                       VT_R8, VT_UI2, VT_UI4)

# The dtypes accepted for each element type. The driver tests only the element
# size; a signed type of the same size is accepted where it holds the same
# values.
DTYPES = {
    VT_R8: (np.dtype(np.float64),),
    VT_UI4: (np.dtype(np.uint32), np.dtype(np.int32)),
    VT_I4: (np.dtype(np.int32),),
    VT_UI2: (np.dtype(np.uint16), np.dtype(np.int16)),
    VT_I2: (np.dtype(np.int16),),
    VT_I8: (np.dtype(np.int64),),
}


def check_array(array, element_vt, what):
    """Raises TypeError or ValueError unless the driver can fill array in
    place: a writable, C-contiguous NumPy array of one or two dimensions and of
    the element type."""
    if element_vt == VT_BSTR or element_vt not in DTYPES:
        raise TypeError("%s: arrays of type %d are not supported" % (what, element_vt))
    if not isinstance(array, np.ndarray):
        raise TypeError("%s must be a NumPy array, not %s" % (what, type(array).__name__))
    if array.dtype not in DTYPES[element_vt]:
        raise TypeError("%s must have dtype %s, not %s"
                        % (what, " or ".join(str(d) for d in DTYPES[element_vt]), array.dtype))
    if array.ndim not in (1, 2):
        raise ValueError("%s must have one or two dimensions, not %d" % (what, array.ndim))
    if not array.flags.c_contiguous:
        raise ValueError("%s must be C-contiguous (the driver fills it in memory order)" % what)
    if not array.flags.writeable:
        raise ValueError("%s is read-only" % what)


def describe(desc, array):
    """Fills the descriptor desc for a checked array."""
    desc.cDims = array.ndim
    desc.fFeatures = FADF_STATIC | FADF_FIXEDSIZE
    desc.cbElements = array.itemsize
    desc.cLocks = 0
    desc.pvData = array.ctypes.data if array.size else None
    # rgsabound[0] is the slowest dimension: the NumPy shape in its own order.
    for i, extent in enumerate(array.shape):
        desc.rgsabound[i].cElements = extent
        desc.rgsabound[i].lLbound = 0


class ArrayArgument:
    """A safe-array argument passed by reference: the descriptor over a NumPy
    array (or none for None), and the pointer to it whose address the function
    receives. Keeps the array alive as long as itself."""

    __slots__ = ("array", "desc", "ptr")

    def __init__(self, array, element_vt, what):
        self.array = array
        self.desc = SAFEARRAY()
        if array is None:
            self.ptr = ctypes.POINTER(SAFEARRAY)()
        else:
            check_array(array, element_vt, what)
            describe(self.desc, array)
            self.ptr = ctypes.pointer(self.desc)

    def byref(self):
        return ctypes.byref(self.ptr)
