"""The interface table of IVornDriver as the object describes itself: read once
per process from its type information (IDispatch::GetTypeInfo, then the
function-table view of the dual interface), so the package never carries a
copy of the 119 slots, names and parameter types that could drift from the
server it talks to. Also the status codes of the type library's enumeration
ieStatus, with their names and help texts, every other enumeration of the
library (the channel types, acquisition modes, sample formats and connection
thread errors, read_enumerations), and, per function, whether its retval is a
value rather than a success flag (Function.value_result, the custom datum
GUID_RetValIsValue read through ITypeInfo2).

Records follow the documented 64-bit layout of the type information.
"""

import ctypes
from ctypes import (POINTER, Structure, byref, c_int16, c_int32, c_uint16, c_uint32, c_void_p)

from ._runtime import (BSTR, GUID, HRESULT, LOCALE_EN_US, S_OK, SAFEARRAY, VT_BOOL, VT_BSTR, VT_I2, VT_I4,
                       VT_I8, VT_PTR, VT_R8, VT_SAFEARRAY, VT_UI2, VT_UI4, hresult_text, vtable)

PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FRETVAL = 0x01, 0x02, 0x08
INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT = 1, 2, 4
TKIND_ENUM, TKIND_INTERFACE = 0, 3
INHERITED_FUNCTIONS = 7  # IUnknown's 3 and IDispatch's 4 come before slot 0

# IUnknown
_QUERY_INTERFACE, _RELEASE = 0, 2
# IDispatch
_GET_TYPE_INFO = 4
# ITypeInfo
_GET_TYPE_ATTR, _GET_FUNC_DESC, _GET_VAR_DESC, _GET_NAMES = 3, 5, 6, 7
_GET_REF_TYPE_OF_IMPL_TYPE, _GET_DOCUMENTATION, _GET_REF_TYPE_INFO = 8, 12, 14
_GET_CONTAINING_TYPE_LIB = 18
_RELEASE_TYPE_ATTR, _RELEASE_FUNC_DESC, _RELEASE_VAR_DESC = 19, 20, 21
# ITypeInfo2, after ITypeInfo's
_GET_FUNC_CUST_DATA = 27
# ITypeLib
_LIB_GET_TYPE_INFO_COUNT, _LIB_GET_TYPE_INFO, _GET_TYPE_INFO_OF_GUID = 3, 4, 6

IID_ITYPEINFO2 = "{00020412-0000-0000-C000-000000000046}"
# The custom datum of a function whose retval is a value (a reading, a
# property, a text, a number), not the operation's success: VT_I4 1.
GUID_RETVAL_IS_VALUE = "{1208BA88-8061-4D53-9C3F-84E7AEB787B7}"


class TYPEDESC(Structure):
    _fields_ = [("lptdesc", c_void_p), ("vt", c_uint16)]


class PARAMDESC(Structure):
    _fields_ = [("pparamdescex", c_void_p), ("wParamFlags", c_uint16)]


class ELEMDESC(Structure):
    _fields_ = [("tdesc", TYPEDESC), ("paramdesc", PARAMDESC)]


class TYPEATTR(Structure):
    _fields_ = [("guid", GUID), ("lcid", c_uint32), ("dwReserved", c_uint32),
                ("memidConstructor", c_int32), ("memidDestructor", c_int32),
                ("lpstrSchema", c_void_p), ("cbSizeInstance", c_uint32), ("typekind", c_int32),
                ("cFuncs", c_uint16), ("cVars", c_uint16), ("cImplTypes", c_uint16),
                ("cbSizeVft", c_uint16), ("cbAlignment", c_uint16), ("wTypeFlags", c_uint16),
                ("wMajorVerNum", c_uint16), ("wMinorVerNum", c_uint16),
                ("tdescAlias", TYPEDESC), ("idldescType", TYPEDESC)]


class FUNCDESC(Structure):
    _fields_ = [("memid", c_int32), ("lprgscode", c_void_p),
                ("lprgelemdescParam", POINTER(ELEMDESC)), ("funckind", c_int32),
                ("invkind", c_int32), ("callconv", c_int32), ("cParams", c_int16),
                ("cParamsOpt", c_int16), ("oVft", c_int16), ("cScodes", c_int16),
                ("elemdescFunc", ELEMDESC), ("wFuncFlags", c_uint16)]


class VARDESC(Structure):
    _fields_ = [("memid", c_int32), ("lpstrSchema", c_void_p), ("lpvarValue", c_void_p),
                ("elemdescVar", ELEMDESC), ("wVarFlags", c_uint16), ("varkind", c_int32)]


class VARIANT(Structure):
    """Only the tag and a 32-bit value are read here; the rest pads to 24 bytes."""
    _fields_ = [("vt", c_uint16), ("wReserved1", c_uint16), ("wReserved2", c_uint16),
                ("wReserved3", c_uint16), ("lVal", c_int32), ("padding", c_uint32 * 3)]


assert ctypes.sizeof(ELEMDESC) == 32 and ctypes.sizeof(TYPEATTR) == 96
assert ctypes.sizeof(FUNCDESC) == 88 and FUNCDESC.oVft.offset == 40
assert FUNCDESC.elemdescFunc.offset == 48 and ctypes.sizeof(VARDESC) == 64
assert ctypes.sizeof(VARIANT) == 24 and VARIANT.lVal.offset == 8

# The scalar types of the interface: (VT_ code, the table's name, ctypes type).
# An automation boolean is 16 bits, true -1.
SCALAR_TYPES = [(VT_I2, "I2", c_int16), (VT_UI2, "UI2", c_uint16), (VT_I4, "I4", c_int32),
                (VT_UI4, "UI4", c_uint32), (VT_I8, "I8", ctypes.c_int64),
                (VT_R8, "R8", ctypes.c_double), (VT_BOOL, "BOOL", c_int16), (VT_BSTR, "BSTR", BSTR)]
SCALAR_CTYPES = {vt: ctype for vt, _, ctype in SCALAR_TYPES}
TYPE_NAMES = {vt: name for vt, name, _ in SCALAR_TYPES}


class TypeInfoError(RuntimeError):
    pass


class Param:
    """One parameter: its name, direction ("in", "out", "in/out" or
    "retval"), its base type (a VT_ code) and, for a safe array, the type of
    its elements."""

    __slots__ = ("name", "direction", "vt", "element_vt", "by_ref")

    def __init__(self, name, direction, vt, element_vt, by_ref):
        self.name, self.direction, self.vt = name, direction, vt
        self.element_vt, self.by_ref = element_vt, by_ref

    @property
    def is_array(self):
        return self.element_vt is not None

    def ctype(self):
        """The ctypes type of the argument as it is passed."""
        base = POINTER(SAFEARRAY) if self.is_array else SCALAR_CTYPES[self.vt]
        return POINTER(base) if self.by_ref else base

    def __repr__(self):
        t = ("SAFEARRAY(%s)" % TYPE_NAMES.get(self.element_vt, self.element_vt) if self.is_array
             else TYPE_NAMES.get(self.vt, str(self.vt)))
        return "%s %s %s" % (self.name, self.direction, t)


class Function:
    """One function of the interface: slot (from 0 after the inherited
    functions), DISPID, kind ("method", "get" or "put"), name, parameters, and
    value_result: true when its retval is a value (a reading such as
    ReadBitDi's, a property, a text, a number), false when a BOOL retval
    reports the operation's success or there is no retval."""

    __slots__ = ("slot", "dispid", "kind", "name", "params", "prototype", "value_result")

    def __init__(self, slot, dispid, kind, name, params, value_result=False):
        self.slot, self.dispid, self.kind, self.name, self.params = slot, dispid, kind, name, params
        self.value_result = value_result
        self.prototype = ctypes.CFUNCTYPE(HRESULT, c_void_p, *[p.ctype() for p in params])

    @property
    def table_index(self):
        return INHERITED_FUNCTIONS + self.slot

    def __repr__(self):
        return "%d %d %s %s(%s)" % (self.slot, self.dispid, self.kind, self.name,
                                    ", ".join(repr(p) for p in self.params))


def _method(obj, index, restype, *argtypes):
    fn = ctypes.CFUNCTYPE(restype, c_void_p, *argtypes)(vtable(obj)[index])
    return lambda *args: fn(obj, *args)


def _check(hr, what):
    if hr != S_OK:
        raise TypeInfoError("%s failed: %s" % (what, hresult_text(hr)))


class _TypeInfo:
    """An ITypeInfo pointer with the calls used here; released on close()."""

    def __init__(self, rt, ptr):
        self.rt, self.ptr = rt, ptr

    def close(self):
        if self.ptr:
            _method(self.ptr, _RELEASE, c_uint32)()
            self.ptr = None

    def attr(self):
        p = POINTER(TYPEATTR)()
        _check(_method(self.ptr, _GET_TYPE_ATTR, HRESULT, POINTER(POINTER(TYPEATTR)))(byref(p)),
               "ITypeInfo::GetTypeAttr")
        try:
            copy = TYPEATTR()
            ctypes.pointer(copy)[0] = p[0]
            return copy
        finally:
            _method(self.ptr, _RELEASE_TYPE_ATTR, None, POINTER(TYPEATTR))(p)

    def names(self, memid):
        names = (BSTR * 32)()
        count = c_uint32()
        _check(_method(self.ptr, _GET_NAMES, HRESULT, c_int32, POINTER(BSTR), c_uint32,
                       POINTER(c_uint32))(memid, names, 32, byref(count)), "ITypeInfo::GetNames")
        return [self.rt.take_text(names[i]) for i in range(count.value)]

    def documentation(self, memid):
        name, doc = BSTR(), BSTR()
        _check(_method(self.ptr, _GET_DOCUMENTATION, HRESULT, c_int32, POINTER(BSTR), POINTER(BSTR),
                       c_void_p, c_void_p)(memid, byref(name), byref(doc), None, None),
               "ITypeInfo::GetDocumentation")
        return self.rt.take_text(name), self.rt.take_text(doc)

    def ref_type_info(self, index):
        href = c_uint32()
        _check(_method(self.ptr, _GET_REF_TYPE_OF_IMPL_TYPE, HRESULT, c_uint32,
                       POINTER(c_uint32))(index, byref(href)), "ITypeInfo::GetRefTypeOfImplType")
        other = c_void_p()
        _check(_method(self.ptr, _GET_REF_TYPE_INFO, HRESULT, c_uint32,
                       POINTER(c_void_p))(href.value, byref(other)), "ITypeInfo::GetRefTypeInfo")
        return _TypeInfo(self.rt, other)

    def function(self, index):
        p = POINTER(FUNCDESC)()
        _check(_method(self.ptr, _GET_FUNC_DESC, HRESULT, c_uint32,
                       POINTER(POINTER(FUNCDESC)))(index, byref(p)), "ITypeInfo::GetFuncDesc")
        try:
            d = p[0]
            params = []
            for i in range(d.cParams):
                e = d.lprgelemdescParam[i]
                params.append((e.paramdesc.wParamFlags,) + _describe(e.tdesc))
            return d.memid, d.invkind, d.oVft, params
        finally:
            _method(self.ptr, _RELEASE_FUNC_DESC, None, POINTER(FUNCDESC))(p)

    def constant(self, index):
        p = POINTER(VARDESC)()
        _check(_method(self.ptr, _GET_VAR_DESC, HRESULT, c_uint32,
                       POINTER(POINTER(VARDESC)))(index, byref(p)), "ITypeInfo::GetVarDesc")
        try:
            # A VARIANT holding VT_I4: the value sits 8 bytes into it.
            value = ctypes.cast(p[0].lpvarValue + 8, POINTER(c_int32))[0]
            return p[0].memid, value
        finally:
            _method(self.ptr, _RELEASE_VAR_DESC, None, POINTER(VARDESC))(p)

    def _type_lib(self):
        lib, index = c_void_p(), c_uint32()
        _check(_method(self.ptr, _GET_CONTAINING_TYPE_LIB, HRESULT, POINTER(c_void_p),
                       POINTER(c_uint32))(byref(lib), byref(index)),
               "ITypeInfo::GetContainingTypeLib")
        return lib

    def type_lib_info(self, guid):
        lib = self._type_lib()
        try:
            other = c_void_p()
            _check(_method(lib, _GET_TYPE_INFO_OF_GUID, HRESULT, POINTER(GUID),
                           POINTER(c_void_p))(byref(guid), byref(other)),
                   "ITypeLib::GetTypeInfoOfGuid")
            return _TypeInfo(self.rt, other)
        finally:
            _method(lib, _RELEASE, c_uint32)()

    def type_lib_infos(self):
        """Every type information of the containing library, in its order
        (the caller closes them)."""
        lib = self._type_lib()
        try:
            infos = []
            for i in range(_method(lib, _LIB_GET_TYPE_INFO_COUNT, c_uint32)()):
                other = c_void_p()
                _check(_method(lib, _LIB_GET_TYPE_INFO, HRESULT, c_uint32,
                               POINTER(c_void_p))(i, byref(other)), "ITypeLib::GetTypeInfo")
                infos.append(_TypeInfo(self.rt, other))
            return infos
        finally:
            _method(lib, _RELEASE, c_uint32)()

    def function_flags(self, guid):
        """For each function index, whether it carries the custom datum guid
        with a non-zero value (ITypeInfo2::GetFuncCustData). All false when
        the type information has no ITypeInfo2 (a server of an older build)."""
        info2 = c_void_p()
        iid = self.rt.guid(IID_ITYPEINFO2)
        if _method(self.ptr, _QUERY_INTERFACE, HRESULT, POINTER(GUID),
                   POINTER(c_void_p))(byref(iid), byref(info2)) != S_OK or not info2:
            return [False] * self.attr().cFuncs
        try:
            get = _method(info2, _GET_FUNC_CUST_DATA, HRESULT, c_uint32, POINTER(GUID),
                          POINTER(VARIANT))
            flags = []
            for i in range(self.attr().cFuncs):
                v = VARIANT()
                _check(get(i, byref(guid), byref(v)), "ITypeInfo2::GetFuncCustData")
                # The server answers VT_I4 1 or VT_EMPTY (absent): nothing to clear.
                flags.append(v.vt == VT_I4 and v.lVal != 0)
            return flags
        finally:
            _method(info2, _RELEASE, c_uint32)()

    def members(self):
        """An enumeration's members: [(name, value, help text)] in its order."""
        members = []
        for i in range(self.attr().cVars):
            memid, value = self.constant(i)
            name, help_text = self.documentation(memid)
            members.append((name, value, help_text))
        return members


def _describe(tdesc):
    """(base vt, element vt or None, by reference) of a parameter's type."""
    by_ref = tdesc.vt == VT_PTR
    if by_ref:
        tdesc = ctypes.cast(tdesc.lptdesc, POINTER(TYPEDESC))[0]
    if tdesc.vt == VT_SAFEARRAY:
        element = ctypes.cast(tdesc.lptdesc, POINTER(TYPEDESC))[0].vt
        return VT_SAFEARRAY, element, by_ref
    return tdesc.vt, None, by_ref


def _direction(flags):
    if flags & PARAMFLAG_FRETVAL:
        return "retval"
    if flags & PARAMFLAG_FIN and flags & PARAMFLAG_FOUT:
        return "in/out"
    return "out" if flags & PARAMFLAG_FOUT else "in"


_KINDS = {INVOKE_FUNC: "method", INVOKE_PROPERTYGET: "get", INVOKE_PROPERTYPUT: "put"}


def read_interface(rt, dispatch, iid):
    """The functions of the dual interface iid of an object, in slot order,
    and the status codes of its type library: (functions, {code: (name,
    help text)}). dispatch is an interface pointer of the object (any dual
    interface is an IDispatch)."""
    info_ptr = c_void_p()
    _check(_method(dispatch, _GET_TYPE_INFO, HRESULT, c_uint32, c_uint32,
                   POINTER(c_void_p))(0, LOCALE_EN_US, byref(info_ptr)), "IDispatch::GetTypeInfo")
    dispatch_view = _TypeInfo(rt, info_ptr)
    try:
        if str(dispatch_view.attr().guid) != str(iid):
            raise TypeInfoError("the object describes %s, not %s"
                                % (dispatch_view.attr().guid, iid))
        # -1 on the dispatch view of a dual interface: its function-table view,
        # where out parameters and the retval are pointers as in the table.
        view = dispatch_view.ref_type_info(0xFFFFFFFF)
        try:
            functions = _read_functions(view)
            statuses = _read_statuses(view)
        finally:
            view.close()
    finally:
        dispatch_view.close()
    return functions, statuses


def _read_functions(view):
    attr = view.attr()
    if attr.typekind != TKIND_INTERFACE:
        raise TypeInfoError("the function-table view has type kind %d" % attr.typekind)
    value_results = view.function_flags(view.rt.guid(GUID_RETVAL_IS_VALUE))
    functions = []
    for i in range(attr.cFuncs):
        memid, invkind, ovft, raw = view.function(i)
        names = view.names(memid)
        kind = _KINDS[invkind]
        # The names are those of the method or the property's get; a put's
        # value is unnamed.
        param_names = list(names[1:1 + len(raw)])
        if kind == "put":
            param_names = param_names[:len(raw) - 1] + ["Value"]
        while len(param_names) < len(raw):
            param_names.append("arg%d" % len(param_names))
        params = [Param(n, _direction(flags), vt, element, by_ref)
                  for n, (flags, vt, element, by_ref) in zip(param_names, raw)]
        slot = ovft // ctypes.sizeof(c_void_p) - INHERITED_FUNCTIONS
        functions.append(Function(slot, memid, kind, names[0], params, value_results[i]))
    functions.sort(key=lambda f: f.slot)
    if [f.slot for f in functions] != list(range(len(functions))):
        raise TypeInfoError("the function-table view leaves gaps between slots")
    return functions


IESTATUS_GUID = "{621881A7-CBC4-44E2-9D22-AC9B43ACCA7A}"


def _read_statuses(view):
    enum = view.type_lib_info(view.rt.guid(IESTATUS_GUID))
    try:
        return {value: (name, help_text) for name, value, help_text in enum.members()}
    finally:
        enum.close()


def read_enumerations(rt, dispatch):
    """Every enumeration of the type library of an object (dispatch, any of its
    dual interfaces): {enumeration name: [(member, value, help text)]}, the
    members in the library's order. ieStatus is among them; so are the channel
    types (ieChanType), acquisition modes (ieAcqMode), sample formats
    (ieSampleFormat) and connection thread errors (ieThreadError)."""
    info_ptr = c_void_p()
    _check(_method(dispatch, _GET_TYPE_INFO, HRESULT, c_uint32, c_uint32,
                   POINTER(c_void_p))(0, LOCALE_EN_US, byref(info_ptr)), "IDispatch::GetTypeInfo")
    dispatch_view = _TypeInfo(rt, info_ptr)
    try:
        infos = dispatch_view.type_lib_infos()
    finally:
        dispatch_view.close()
    enumerations = {}
    try:
        for info in infos:
            if info.attr().typekind == TKIND_ENUM:
                enumerations[info.documentation(-1)[0]] = info.members()
    finally:
        for info in infos:
            info.close()
    return enumerations
