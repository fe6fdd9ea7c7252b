/*
 * QmxAutomation.h: the automation runtime (libqmxautomation) for C and C++
 * clients. It declares the automation types in their documented 64-bit
 * layout, the interfaces a client meets (IUnknown, IClassFactory, IDispatch,
 * ITypeInfo, ITypeLib, IErrorInfo and friends) and the runtime's functions.
 *
 * This header is the one definition of that binary contract: the runtime and
 * the server are compiled from it as well (their own C++ headers only add
 * conveniences on top of it), so what a client compiles is what they
 * implement.
 *
 * Link with -lqmxautomation (pkg-config VornQMX4800, or the CMake package
 * VornQMX4800). Strings (BSTR) and safe arrays that cross an interface are
 * made and freed only through this library's functions, whichever side made
 * them.
 *
 * Interfaces: in C an interface pointer p is called as
 * p->lpVtbl->Method(p, ...); in C++ (unless CINTERFACE is defined) the same
 * interfaces are abstract classes and are called as p->Method(...). Both
 * views describe the same function tables.
 *
 * Constants (result codes, VARIANT_TRUE, flags, identifiers) are enumerators
 * in C and typed constants in C++, so C can use them in case labels and C++
 * can name them in a namespace; the values are the documented ones.
 *
 * Objects live in the thread that created them (apartment threading): call an
 * object only from that thread. Other threads get RPC_E_WRONG_THREAD.
 *
 * The class registry: see QmxRegSetValue below.
 */
#ifndef QMX_AUTOMATION_H
#define QMX_AUTOMATION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define QMX_UNUSED __attribute__((unused))
/* The runtime's functions, exported under these C names. */
#define QMX_AUTOMATION_API __attribute__((visibility("default")))
#else
#define QMX_UNUSED
#define QMX_AUTOMATION_API
#endif

/* Each constant below is written once and reads in both languages: an
 * enumerator in C (of type int, the type of HRESULT and DISPID; narrower
 * types convert), a constant of its own type in C++. An enumeration that is a
 * field of a record takes its 32-bit base in C++, as C gives it. */
#ifdef __cplusplus
#define QMX_CAST(type, value) static_cast<type>(value)
#define QMX_CONSTANT(type, name, value) constexpr type name = QMX_CAST(type, value)
#define QMX_ENUM_BASE(type) : type
#define QMX_ALIGNOF(type) alignof(type)
#define QMX_STATIC_ASSERT(c, m) static_assert(c, m)
#define QMX_NOEXCEPT noexcept
#else
#define QMX_CAST(type, value) ((type)(value))
#define QMX_CONSTANT(type, name, value) enum { name = QMX_CAST(type, value) }
#define QMX_ENUM_BASE(type)
#define QMX_ALIGNOF(type) _Alignof(type)
#define QMX_STATIC_ASSERT(c, m) _Static_assert(c, m)
#define QMX_NOEXCEPT
#endif

/* ---- Scalar types (documented sizes; LONG and ULONG are 32-bit) ---------- */
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t BOOL; /* the 32-bit boolean of the platform's C functions */
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef DISPID MEMBERID;
typedef DWORD HREFTYPE;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE;
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;

/* The automation boolean: true has all 16 bits set, so that Basic's
 * `x = True` (x == -1) holds; a true of 1 reads as false there. */
QMX_CONSTANT(VARIANT_BOOL, VARIANT_TRUE, -1);
QMX_CONSTANT(VARIANT_BOOL, VARIANT_FALSE, 0);

/* ---- Results --------------------------------------------------------------
 * A result is a signed 32-bit value: bit 31 set means failure, so the codes
 * keep their documented (unsigned hexadecimal) values and the tests look only
 * at the sign. */
#define SUCCEEDED(hr) (QMX_CAST(HRESULT, hr) >= 0)
#define FAILED(hr) (QMX_CAST(HRESULT, hr) < 0)
#define QMX_HRESULT(v) QMX_CAST(HRESULT, QMX_CAST(uint32_t, v))

QMX_CONSTANT(HRESULT, S_OK, 0);
QMX_CONSTANT(HRESULT, S_FALSE, 1);
QMX_CONSTANT(HRESULT, E_UNEXPECTED, QMX_HRESULT(0x8000FFFFu));
QMX_CONSTANT(HRESULT, E_NOTIMPL, QMX_HRESULT(0x80004001u));
QMX_CONSTANT(HRESULT, E_NOINTERFACE, QMX_HRESULT(0x80004002u));
QMX_CONSTANT(HRESULT, E_POINTER, QMX_HRESULT(0x80004003u));
QMX_CONSTANT(HRESULT, E_FAIL, QMX_HRESULT(0x80004005u));
QMX_CONSTANT(HRESULT, E_ACCESSDENIED, QMX_HRESULT(0x80070005u));
QMX_CONSTANT(HRESULT, E_OUTOFMEMORY, QMX_HRESULT(0x8007000Eu));
QMX_CONSTANT(HRESULT, E_INVALIDARG, QMX_HRESULT(0x80070057u));
QMX_CONSTANT(HRESULT, CLASS_E_NOAGGREGATION, QMX_HRESULT(0x80040110u));
QMX_CONSTANT(HRESULT, CLASS_E_CLASSNOTAVAILABLE, QMX_HRESULT(0x80040111u));
/* Registry and object creation. */
QMX_CONSTANT(HRESULT, REGDB_E_READREGDB, QMX_HRESULT(0x80040150u));
QMX_CONSTANT(HRESULT, REGDB_E_WRITEREGDB, QMX_HRESULT(0x80040151u));
QMX_CONSTANT(HRESULT, REGDB_E_KEYMISSING, QMX_HRESULT(0x80040152u));
QMX_CONSTANT(HRESULT, REGDB_E_INVALIDVALUE, QMX_HRESULT(0x80040153u));
QMX_CONSTANT(HRESULT, REGDB_E_CLASSNOTREG, QMX_HRESULT(0x80040154u));
QMX_CONSTANT(HRESULT, CO_E_CLASSSTRING, QMX_HRESULT(0x800401F3u));
QMX_CONSTANT(HRESULT, CO_E_DLLNOTFOUND, QMX_HRESULT(0x800401F8u));
QMX_CONSTANT(HRESULT, CO_E_ERRORINDLL, QMX_HRESULT(0x800401F9u));
QMX_CONSTANT(HRESULT, SELFREG_E_TYPELIB, QMX_HRESULT(0x80040200u));
QMX_CONSTANT(HRESULT, SELFREG_E_CLASS, QMX_HRESULT(0x80040201u));
/* A call on an object from a thread other than the one of its apartment. */
QMX_CONSTANT(HRESULT, RPC_E_WRONG_THREAD, QMX_HRESULT(0x8001010Eu));
/* Late binding. */
QMX_CONSTANT(HRESULT, DISP_E_UNKNOWNINTERFACE, QMX_HRESULT(0x80020001u));
QMX_CONSTANT(HRESULT, DISP_E_MEMBERNOTFOUND, QMX_HRESULT(0x80020003u));
QMX_CONSTANT(HRESULT, DISP_E_PARAMNOTFOUND, QMX_HRESULT(0x80020004u));
QMX_CONSTANT(HRESULT, DISP_E_TYPEMISMATCH, QMX_HRESULT(0x80020005u));
QMX_CONSTANT(HRESULT, DISP_E_UNKNOWNNAME, QMX_HRESULT(0x80020006u));
QMX_CONSTANT(HRESULT, DISP_E_NONAMEDARGS, QMX_HRESULT(0x80020007u));
QMX_CONSTANT(HRESULT, DISP_E_BADVARTYPE, QMX_HRESULT(0x80020008u));
QMX_CONSTANT(HRESULT, DISP_E_EXCEPTION, QMX_HRESULT(0x80020009u));
QMX_CONSTANT(HRESULT, DISP_E_OVERFLOW, QMX_HRESULT(0x8002000Au));
QMX_CONSTANT(HRESULT, DISP_E_BADINDEX, QMX_HRESULT(0x8002000Bu));
QMX_CONSTANT(HRESULT, DISP_E_UNKNOWNLCID, QMX_HRESULT(0x8002000Cu));
QMX_CONSTANT(HRESULT, DISP_E_ARRAYISLOCKED, QMX_HRESULT(0x8002000Du));
QMX_CONSTANT(HRESULT, DISP_E_BADPARAMCOUNT, QMX_HRESULT(0x8002000Eu));
QMX_CONSTANT(HRESULT, DISP_E_PARAMNOTOPTIONAL, QMX_HRESULT(0x8002000Fu));
/* Type information. */
QMX_CONSTANT(HRESULT, TYPE_E_WRONGTYPEKIND, QMX_HRESULT(0x8002802Au));
QMX_CONSTANT(HRESULT, TYPE_E_ELEMENTNOTFOUND, QMX_HRESULT(0x8002802Bu));

/* ---- Identifiers -----------------------------------------------------------
 * A 128-bit identifier of a class, interface or type library: three numbers
 * in host order followed by eight bytes. Its text form is the registry's,
 * "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the last two groups being Data4
 * byte by byte. */
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
#define REFGUID const GUID&
#define REFIID const IID&
#define REFCLSID const CLSID&
#define QMX_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define REFGUID const GUID*
#define REFIID const IID*
#define REFCLSID const CLSID*
#define QMX_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name QMX_UNUSED = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

QMX_DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
QMX_DEFINE_GUID(IID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
QMX_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
QMX_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46);
QMX_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
QMX_DEFINE_GUID(IID_ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
QMX_DEFINE_GUID(IID_ITypeInfo2, 0x00020412, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46);
QMX_DEFINE_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
QMX_DEFINE_GUID(IID_IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B,
                0xD1, 0x19);
QMX_DEFINE_GUID(IID_ICreateErrorInfo, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B,
                0x2B, 0xD1, 0x19);
QMX_DEFINE_GUID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B,
                0x2B, 0xD1, 0x19);

/* ---- Variant types ---------------------------------------------------------
 * The element type of safe arrays and the tag of VARIANT; never renumbered. */
/* The formatter reads an enumeration's base macro as a call. */
/* clang-format off */
enum VARENUM QMX_ENUM_BASE(VARTYPE) {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF
};
/* clang-format on */

/* ---- Safe arrays -----------------------------------------------------------
 * A descriptor followed by its bounds, with the elements in a separate block:
 *
 *   offset  0  cDims       u16   number of dimensions (1..65535)
 *   offset  2  fFeatures   u16   FADF_* flags
 *   offset  4  cbElements  u32   bytes per element
 *   offset  8  cLocks      u32   outstanding locks
 *   offset 16  pvData      ptr   first element
 *   offset 24  rgsabound   cDims x {u32 cElements, i32 lLbound}
 *
 * Dimensions count from 1 as a client declares them: for a(1 To 3, 0 To 99),
 * dimension 1 has 3 elements and dimension 2 has 100. Dimension 1 varies
 * fastest in memory, so the three values of a(*, k) are adjacent.
 * SafeArrayCreate takes its bounds, and SafeArrayPtrOfIndex and friends their
 * indices, in dimension order (element 0 = dimension 1); the descriptor's
 * rgsabound keeps them the other way round (rgsabound[0] is the last
 * dimension; the descriptor's own documentation calls dimension 1 the
 * "left-most" in C terms, where the slowest index comes first). Read extents
 * through SafeArrayGetLBound and SafeArrayGetUBound rather than rgsabound.
 *
 * Arrays the runtime makes carry FADF_HAVEVARTYPE with their element type in
 * the 4 bytes just before the descriptor. An array a client lays out itself
 * must carry FADF_AUTO or FADF_STATIC: SafeArrayDestroy then releases the
 * strings or variants it holds but frees neither descriptor nor data
 * (FADF_EMBEDDED alone spares the data only).
 *
 * Element types: the integer, real, currency, date, error, boolean, decimal,
 * BSTR and VARIANT types; interface pointers and records are not supported
 * yet. Locks are counted, not exclusive; a locked array cannot be destroyed.
 * An array is used from one thread at a time. */
typedef struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

typedef struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1]; /* cDims entries, last dimension first */
} SAFEARRAY;

QMX_CONSTANT(USHORT, FADF_AUTO, 0x0001);
QMX_CONSTANT(USHORT, FADF_STATIC, 0x0002);
QMX_CONSTANT(USHORT, FADF_EMBEDDED, 0x0004);
QMX_CONSTANT(USHORT, FADF_FIXEDSIZE, 0x0010);
QMX_CONSTANT(USHORT, FADF_RECORD, 0x0020);
QMX_CONSTANT(USHORT, FADF_HAVEIID, 0x0040);
QMX_CONSTANT(USHORT, FADF_HAVEVARTYPE, 0x0080);
QMX_CONSTANT(USHORT, FADF_BSTR, 0x0100);
QMX_CONSTANT(USHORT, FADF_UNKNOWN, 0x0200);
QMX_CONSTANT(USHORT, FADF_DISPATCH, 0x0400);
QMX_CONSTANT(USHORT, FADF_VARIANT, 0x0800);
QMX_CONSTANT(USHORT, FADF_RESERVED, 0xF008);

/* ---- Variants (24 bytes) ---------------------------------------------------
 *   offset 0  vt            u16   VT_* tag (with VT_ARRAY / VT_BYREF)
 *   offset 2  wReserved1-3  3 x u16
 *   offset 8  value         16-byte union
 *
 * A variant owns its BSTR and its array unless VT_BYREF is set; VariantClear
 * frees what it owns. Interface pointers (VT_UNKNOWN, VT_DISPATCH) and records
 * are not carried yet: the variant functions answer DISP_E_BADVARTYPE for
 * them. */
/* What a variant of VT_RECORD carries (records are not carried yet). */
typedef struct BRECORD {
  void* pvRecord;
  void* pRecInfo;
} BRECORD;

typedef struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    int8_t cVal;
    BYTE bVal;
    float fltVal;
    double dblVal;
    DATE date;
    LONGLONG cyVal; /* currency: value x 10,000 */
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    SAFEARRAY* parray;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    LONG* plVal;
    ULONG* pulVal;
    SHORT* piVal;
    USHORT* puiVal;
    int8_t* pcVal;
    BYTE* pbVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    SAFEARRAY** pparray;
    struct VARIANT* pvarVal;
    void* byref;
    /* The largest member of the documented union; it fixes the size at 16. */
    BRECORD brecVal;
  };
} VARIANT;
typedef VARIANT VARIANTARG;

/* ---- Late binding ----------------------------------------------------------
 *   DISPPARAMS (24 bytes)            EXCEPINFO (64 bytes)
 *    0 rgvarg             VARIANT*    0 wCode              u16
 *    8 rgdispidNamedArgs  DISPID*     2 wReserved          u16
 *   16 cArgs              u32         8 bstrSource         BSTR
 *   20 cNamedArgs         u32        16 bstrDescription    BSTR
 *                                    24 bstrHelpFile       BSTR
 *                                    32 dwHelpContext      u32
 *                                    40 pvReserved         ptr
 *                                    48 pfnDeferredFillIn  ptr
 *                                    56 scode              i32
 *
 * rgvarg holds the arguments last first: the first parameter of a function is
 * rgvarg[cArgs - 1]. Named arguments come first in rgvarg, each with its
 * DISPID in rgdispidNamedArgs; a property put passes its value as the named
 * argument DISPID_PROPERTYPUT. */
typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

QMX_CONSTANT(DISPID, DISPID_UNKNOWN, -1);
QMX_CONSTANT(DISPID, DISPID_VALUE, 0);
QMX_CONSTANT(DISPID, DISPID_PROPERTYPUT, -3);
QMX_CONSTANT(MEMBERID, MEMBERID_NIL, -1);
QMX_CONSTANT(WORD, DISPATCH_METHOD, 0x1);
QMX_CONSTANT(WORD, DISPATCH_PROPERTYGET, 0x2);
QMX_CONSTANT(WORD, DISPATCH_PROPERTYPUT, 0x4);
QMX_CONSTANT(WORD, DISPATCH_PROPERTYPUTREF, 0x8);

/* ---- Type information ------------------------------------------------------
 * What a client reads to discover an interface (its functions with their
 * DISPIDs, kinds, parameter names and types) and the enumerations of a type
 * library. */
/* clang-format off */
typedef enum TYPEKIND QMX_ENUM_BASE(int32_t) {
  TKIND_ENUM = 0, TKIND_RECORD = 1, TKIND_MODULE = 2, TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4, TKIND_COCLASS = 5, TKIND_ALIAS = 6, TKIND_UNION = 7
} TYPEKIND;
typedef enum FUNCKIND QMX_ENUM_BASE(int32_t) {
  FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
} FUNCKIND;
typedef enum INVOKEKIND QMX_ENUM_BASE(int32_t) {
  INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;
typedef enum CALLCONV QMX_ENUM_BASE(int32_t) {
  CC_FASTCALL = 0, CC_CDECL = 1, CC_PASCAL = 2, CC_MACPASCAL = 3, CC_STDCALL = 4
} CALLCONV;
typedef enum VARKIND QMX_ENUM_BASE(int32_t) {
  VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3
} VARKIND;
typedef enum SYSKIND QMX_ENUM_BASE(int32_t) {
  SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3
} SYSKIND;
/* clang-format on */

QMX_CONSTANT(USHORT, PARAMFLAG_NONE, 0x00);
QMX_CONSTANT(USHORT, PARAMFLAG_FIN, 0x01);
QMX_CONSTANT(USHORT, PARAMFLAG_FOUT, 0x02);
QMX_CONSTANT(USHORT, PARAMFLAG_FLCID, 0x04);
QMX_CONSTANT(USHORT, PARAMFLAG_FRETVAL, 0x08);
QMX_CONSTANT(USHORT, PARAMFLAG_FOPT, 0x10);
QMX_CONSTANT(USHORT, PARAMFLAG_FHASDEFAULT, 0x20);

QMX_CONSTANT(WORD, TYPEFLAG_FAPPOBJECT, 0x0001);
QMX_CONSTANT(WORD, TYPEFLAG_FCANCREATE, 0x0002);
QMX_CONSTANT(WORD, TYPEFLAG_FLICENSED, 0x0004);
QMX_CONSTANT(WORD, TYPEFLAG_FPREDECLID, 0x0008);
QMX_CONSTANT(WORD, TYPEFLAG_FHIDDEN, 0x0010);
QMX_CONSTANT(WORD, TYPEFLAG_FCONTROL, 0x0020);
QMX_CONSTANT(WORD, TYPEFLAG_FDUAL, 0x0040);
QMX_CONSTANT(WORD, TYPEFLAG_FNONEXTENSIBLE, 0x0080);
QMX_CONSTANT(WORD, TYPEFLAG_FOLEAUTOMATION, 0x0100);
QMX_CONSTANT(WORD, TYPEFLAG_FRESTRICTED, 0x0200);
QMX_CONSTANT(WORD, TYPEFLAG_FAGGREGATABLE, 0x0400);
QMX_CONSTANT(WORD, TYPEFLAG_FREPLACEABLE, 0x0800);
QMX_CONSTANT(WORD, TYPEFLAG_FDISPATCHABLE, 0x1000);

QMX_CONSTANT(INT, IMPLTYPEFLAG_FDEFAULT, 0x1);
QMX_CONSTANT(INT, IMPLTYPEFLAG_FSOURCE, 0x2);
QMX_CONSTANT(INT, IMPLTYPEFLAG_FRESTRICTED, 0x4);

typedef struct TYPEDESC {
  union {
    struct TYPEDESC* lptdesc; /* VT_PTR, VT_SAFEARRAY: the type pointed at / held */
    void* lpadesc;            /* VT_CARRAY (not used here) */
    HREFTYPE hreftype;        /* VT_USERDEFINED */
  };
  VARTYPE vt;
} TYPEDESC;

typedef struct IDLDESC {
  uintptr_t dwReserved;
  USHORT wIDLFlags;
} IDLDESC;

typedef struct PARAMDESC {
  void* pparamdescex;
  USHORT wParamFlags;
} PARAMDESC;

typedef struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
} ELEMDESC;

typedef struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
} TYPEATTR;

typedef struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
} FUNCDESC;

typedef struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;
    VARIANT* lpvarValue; /* VAR_CONST */
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
} VARDESC;

typedef struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR;

/* Custom data (ITypeInfo2): items named by a GUID. A CUSTDATA that a
 * GetAll...CustData function fills holds an array from CoTaskMemAlloc; the
 * caller clears each value with VariantClear and frees the array with
 * CoTaskMemFree. */
typedef struct CUSTDATAITEM {
  GUID guid;
  VARIANTARG varValue;
} CUSTDATAITEM;

typedef struct CUSTDATA {
  DWORD cCustData;
  CUSTDATAITEM* prgCustData;
} CUSTDATA;

/* ---- The documented 64-bit layouts, checked wherever this is compiled ---- */
QMX_STATIC_ASSERT(sizeof(GUID) == 16 && QMX_ALIGNOF(GUID) == 4 && offsetof(GUID, Data2) == 4 &&
                      offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8,
                  "GUID");
QMX_STATIC_ASSERT(sizeof(SAFEARRAYBOUND) == 8, "SAFEARRAYBOUND");
QMX_STATIC_ASSERT(sizeof(SAFEARRAY) == 32 && offsetof(SAFEARRAY, fFeatures) == 2 &&
                      offsetof(SAFEARRAY, cbElements) == 4 && offsetof(SAFEARRAY, cLocks) == 8 &&
                      offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24,
                  "SAFEARRAY");
QMX_STATIC_ASSERT(sizeof(VARIANT) == 24 && QMX_ALIGNOF(VARIANT) == 8 &&
                      offsetof(VARIANT, wReserved1) == 2 && offsetof(VARIANT, wReserved3) == 6 &&
                      offsetof(VARIANT, llVal) == 8 && offsetof(VARIANT, dblVal) == 8 &&
                      offsetof(VARIANT, bstrVal) == 8 && offsetof(VARIANT, parray) == 8,
                  "VARIANT");
QMX_STATIC_ASSERT(sizeof(DISPPARAMS) == 24 && offsetof(DISPPARAMS, rgdispidNamedArgs) == 8 &&
                      offsetof(DISPPARAMS, cArgs) == 16 && offsetof(DISPPARAMS, cNamedArgs) == 20,
                  "DISPPARAMS");
QMX_STATIC_ASSERT(sizeof(EXCEPINFO) == 64 && offsetof(EXCEPINFO, bstrSource) == 8 &&
                      offsetof(EXCEPINFO, bstrDescription) == 16 &&
                      offsetof(EXCEPINFO, bstrHelpFile) == 24 &&
                      offsetof(EXCEPINFO, dwHelpContext) == 32 &&
                      offsetof(EXCEPINFO, pvReserved) == 40 &&
                      offsetof(EXCEPINFO, pfnDeferredFillIn) == 48 &&
                      offsetof(EXCEPINFO, scode) == 56,
                  "EXCEPINFO");
QMX_STATIC_ASSERT(sizeof(TYPEDESC) == 16 && offsetof(TYPEDESC, vt) == 8, "TYPEDESC");
QMX_STATIC_ASSERT(sizeof(IDLDESC) == 16 && sizeof(PARAMDESC) == 16, "IDLDESC, PARAMDESC");
QMX_STATIC_ASSERT(sizeof(ELEMDESC) == 32 && offsetof(ELEMDESC, paramdesc) == 16, "ELEMDESC");
QMX_STATIC_ASSERT(sizeof(TYPEATTR) == 96 && offsetof(TYPEATTR, lcid) == 16 &&
                      offsetof(TYPEATTR, memidConstructor) == 24 &&
                      offsetof(TYPEATTR, lpstrSchema) == 32 &&
                      offsetof(TYPEATTR, cbSizeInstance) == 40 &&
                      offsetof(TYPEATTR, typekind) == 44 && offsetof(TYPEATTR, cFuncs) == 48 &&
                      offsetof(TYPEATTR, cbSizeVft) == 54 && offsetof(TYPEATTR, wTypeFlags) == 58 &&
                      offsetof(TYPEATTR, wMajorVerNum) == 60 &&
                      offsetof(TYPEATTR, tdescAlias) == 64 && offsetof(TYPEATTR, idldescType) == 80,
                  "TYPEATTR");
QMX_STATIC_ASSERT(sizeof(FUNCDESC) == 88 && offsetof(FUNCDESC, lprgscode) == 8 &&
                      offsetof(FUNCDESC, lprgelemdescParam) == 16 &&
                      offsetof(FUNCDESC, funckind) == 24 && offsetof(FUNCDESC, invkind) == 28 &&
                      offsetof(FUNCDESC, callconv) == 32 && offsetof(FUNCDESC, cParams) == 36 &&
                      offsetof(FUNCDESC, oVft) == 40 && offsetof(FUNCDESC, elemdescFunc) == 48 &&
                      offsetof(FUNCDESC, wFuncFlags) == 80,
                  "FUNCDESC");
QMX_STATIC_ASSERT(sizeof(VARDESC) == 64 && offsetof(VARDESC, lpstrSchema) == 8 &&
                      offsetof(VARDESC, lpvarValue) == 16 && offsetof(VARDESC, elemdescVar) == 24 &&
                      offsetof(VARDESC, wVarFlags) == 56 && offsetof(VARDESC, varkind) == 60,
                  "VARDESC");
QMX_STATIC_ASSERT(sizeof(TLIBATTR) == 32 && offsetof(TLIBATTR, lcid) == 16 &&
                      offsetof(TLIBATTR, syskind) == 20 && offsetof(TLIBATTR, wMajorVerNum) == 24 &&
                      offsetof(TLIBATTR, wLibFlags) == 28,
                  "TLIBATTR");
QMX_STATIC_ASSERT(sizeof(CUSTDATAITEM) == 40 && offsetof(CUSTDATAITEM, varValue) == 16 &&
                      sizeof(CUSTDATA) == 16 && offsetof(CUSTDATA, prgCustData) == 8,
                  "CUSTDATAITEM, CUSTDATA");

/* ---- Interfaces ------------------------------------------------------------
 * An interface pointer points at a pointer to a table of functions, each
 * taking the interface pointer first. A C++ class whose only virtual
 * functions are pure and declared in the documented order, with no virtual
 * destructor, has exactly that layout in this platform's ABI: the C++ view
 * below and the C view after it describe the same tables. */
typedef struct IUnknown IUnknown;
typedef struct IClassFactory IClassFactory;
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;
typedef struct ITypeInfo2 ITypeInfo2;
typedef struct ITypeLib ITypeLib;
typedef struct ITypeComp ITypeComp;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ISupportErrorInfo ISupportErrorInfo;

#if defined(__cplusplus) && !defined(CINTERFACE)
} /* extern "C" */

/* Destructors are protected: an interface is released, never deleted. */
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : public IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IDispatch : public IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct ITypeInfo : public IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                              BSTR* pBstrName, WORD* pwOrdinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) = 0;
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};

/* Adds the type kind and flags without a copy, member indexes by MEMBERID and
 * custom data. Custom data that is not there reads as VT_EMPTY with S_OK. */
struct ITypeInfo2 : public ITypeInfo {
  virtual HRESULT GetTypeKind(TYPEKIND* pTypeKind) = 0;
  virtual HRESULT GetTypeFlags(ULONG* pTypeFlags) = 0;
  virtual HRESULT GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex) = 0;
  virtual HRESULT GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) = 0;
  virtual HRESULT GetCustData(REFGUID guid, VARIANT* pVarVal) = 0;
  virtual HRESULT GetFuncCustData(UINT index, REFGUID guid, VARIANT* pVarVal) = 0;
  virtual HRESULT GetParamCustData(UINT indexFunc, UINT indexParam, REFGUID guid,
                                   VARIANT* pVarVal) = 0;
  virtual HRESULT GetVarCustData(UINT index, REFGUID guid, VARIANT* pVarVal) = 0;
  virtual HRESULT GetImplTypeCustData(UINT index, REFGUID guid, VARIANT* pVarVal) = 0;
  virtual HRESULT GetDocumentation2(MEMBERID memid, LCID lcid, BSTR* pbstrHelpString,
                                    DWORD* pdwHelpStringContext, BSTR* pbstrHelpStringDll) = 0;
  virtual HRESULT GetAllCustData(CUSTDATA* pCustData) = 0;
  virtual HRESULT GetAllFuncCustData(UINT index, CUSTDATA* pCustData) = 0;
  virtual HRESULT GetAllParamCustData(UINT indexFunc, UINT indexParam, CUSTDATA* pCustData) = 0;
  virtual HRESULT GetAllVarCustData(UINT index, CUSTDATA* pCustData) = 0;
  virtual HRESULT GetAllImplTypeCustData(UINT index, CUSTDATA* pCustData) = 0;

 protected:
  ~ITypeInfo2() = default;
};

struct ITypeLib : public IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                           MEMBERID* rgMemId, USHORT* pcFound) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

 protected:
  ~ITypeLib() = default;
};

struct IErrorInfo : public IUnknown {
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : public IUnknown {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : public IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

extern "C" {
#else /* C, or C++ with CINTERFACE */

#define QMX_IUNKNOWN_METHODS(T)                                       \
  HRESULT (*QueryInterface)(T * This, REFIID riid, void** ppvObject); \
  ULONG (*AddRef)(T * This);                                          \
  ULONG (*Release)(T * This);

typedef struct IUnknownVtbl {
  QMX_IUNKNOWN_METHODS(IUnknown)
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactoryVtbl {
  QMX_IUNKNOWN_METHODS(IClassFactory)
  HRESULT(*CreateInstance)
  (IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppvObject);
  HRESULT (*LockServer)(IClassFactory* This, BOOL fLock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

#define QMX_IDISPATCH_METHODS(T)                                                                 \
  QMX_IUNKNOWN_METHODS(T)                                                                        \
  HRESULT (*GetTypeInfoCount)(T * This, UINT * pctinfo);                                         \
  HRESULT (*GetTypeInfo)(T * This, UINT iTInfo, LCID lcid, ITypeInfo * *ppTInfo);                \
  HRESULT(*GetIDsOfNames)                                                                        \
  (T * This, REFIID riid, LPOLESTR * rgszNames, UINT cNames, LCID lcid, DISPID * rgDispId);      \
  HRESULT(*Invoke)                                                                               \
  (T * This, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS * pDispParams, \
   VARIANT * pVarResult, EXCEPINFO * pExcepInfo, UINT * puArgErr);

typedef struct IDispatchVtbl {
  QMX_IDISPATCH_METHODS(IDispatch)
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

#define QMX_ITYPEINFO_METHODS(T)                                                              \
  QMX_IUNKNOWN_METHODS(T)                                                                     \
  HRESULT (*GetTypeAttr)(T * This, TYPEATTR * *ppTypeAttr);                                   \
  HRESULT (*GetTypeComp)(T * This, ITypeComp * *ppTComp);                                     \
  HRESULT (*GetFuncDesc)(T * This, UINT index, FUNCDESC * *ppFuncDesc);                       \
  HRESULT (*GetVarDesc)(T * This, UINT index, VARDESC * *ppVarDesc);                          \
  HRESULT(*GetNames)                                                                          \
  (T * This, MEMBERID memid, BSTR * rgBstrNames, UINT cMaxNames, UINT * pcNames);             \
  HRESULT (*GetRefTypeOfImplType)(T * This, UINT index, HREFTYPE * pRefType);                 \
  HRESULT (*GetImplTypeFlags)(T * This, UINT index, INT * pImplTypeFlags);                    \
  HRESULT (*GetIDsOfNames)(T * This, LPOLESTR * rgszNames, UINT cNames, MEMBERID * pMemId);   \
  HRESULT(*Invoke)                                                                            \
  (T * This, void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,          \
   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);                               \
  HRESULT(*GetDocumentation)                                                                  \
  (T * This, MEMBERID memid, BSTR * pBstrName, BSTR * pBstrDocString, DWORD * pdwHelpContext, \
   BSTR * pBstrHelpFile);                                                                     \
  HRESULT(*GetDllEntry)                                                                       \
  (T * This, MEMBERID memid, INVOKEKIND invKind, BSTR * pBstrDllName, BSTR * pBstrName,       \
   WORD * pwOrdinal);                                                                         \
  HRESULT (*GetRefTypeInfo)(T * This, HREFTYPE hRefType, ITypeInfo * *ppTInfo);               \
  HRESULT (*AddressOfMember)(T * This, MEMBERID memid, INVOKEKIND invKind, void** ppv);       \
  HRESULT (*CreateInstance)(T * This, IUnknown * pUnkOuter, REFIID riid, void** ppvObj);      \
  HRESULT (*GetMops)(T * This, MEMBERID memid, BSTR * pBstrMops);                             \
  HRESULT (*GetContainingTypeLib)(T * This, ITypeLib * *ppTLib, UINT * pIndex);               \
  void (*ReleaseTypeAttr)(T * This, TYPEATTR * pTypeAttr);                                    \
  void (*ReleaseFuncDesc)(T * This, FUNCDESC * pFuncDesc);                                    \
  void (*ReleaseVarDesc)(T * This, VARDESC * pVarDesc);

typedef struct ITypeInfoVtbl {
  QMX_ITYPEINFO_METHODS(ITypeInfo)
} ITypeInfoVtbl;
struct ITypeInfo {
  const ITypeInfoVtbl* lpVtbl;
};

typedef struct ITypeInfo2Vtbl {
  QMX_ITYPEINFO_METHODS(ITypeInfo2)
  HRESULT (*GetTypeKind)(ITypeInfo2* This, TYPEKIND* pTypeKind);
  HRESULT (*GetTypeFlags)(ITypeInfo2* This, ULONG* pTypeFlags);
  HRESULT(*GetFuncIndexOfMemId)
  (ITypeInfo2* This, MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex);
  HRESULT (*GetVarIndexOfMemId)(ITypeInfo2* This, MEMBERID memid, UINT* pVarIndex);
  HRESULT (*GetCustData)(ITypeInfo2* This, REFGUID guid, VARIANT* pVarVal);
  HRESULT (*GetFuncCustData)(ITypeInfo2* This, UINT index, REFGUID guid, VARIANT* pVarVal);
  HRESULT(*GetParamCustData)
  (ITypeInfo2* This, UINT indexFunc, UINT indexParam, REFGUID guid, VARIANT* pVarVal);
  HRESULT (*GetVarCustData)(ITypeInfo2* This, UINT index, REFGUID guid, VARIANT* pVarVal);
  HRESULT (*GetImplTypeCustData)(ITypeInfo2* This, UINT index, REFGUID guid, VARIANT* pVarVal);
  HRESULT(*GetDocumentation2)
  (ITypeInfo2* This, MEMBERID memid, LCID lcid, BSTR* pbstrHelpString, DWORD* pdwHelpStringContext,
   BSTR* pbstrHelpStringDll);
  HRESULT (*GetAllCustData)(ITypeInfo2* This, CUSTDATA* pCustData);
  HRESULT (*GetAllFuncCustData)(ITypeInfo2* This, UINT index, CUSTDATA* pCustData);
  HRESULT(*GetAllParamCustData)
  (ITypeInfo2* This, UINT indexFunc, UINT indexParam, CUSTDATA* pCustData);
  HRESULT (*GetAllVarCustData)(ITypeInfo2* This, UINT index, CUSTDATA* pCustData);
  HRESULT (*GetAllImplTypeCustData)(ITypeInfo2* This, UINT index, CUSTDATA* pCustData);
} ITypeInfo2Vtbl;
struct ITypeInfo2 {
  const ITypeInfo2Vtbl* lpVtbl;
};

typedef struct ITypeLibVtbl {
  QMX_IUNKNOWN_METHODS(ITypeLib)
  UINT (*GetTypeInfoCount)(ITypeLib* This);
  HRESULT (*GetTypeInfo)(ITypeLib* This, UINT index, ITypeInfo** ppTInfo);
  HRESULT (*GetTypeInfoType)(ITypeLib* This, UINT index, TYPEKIND* pTKind);
  HRESULT (*GetTypeInfoOfGuid)(ITypeLib* This, REFGUID guid, ITypeInfo** ppTinfo);
  HRESULT (*GetLibAttr)(ITypeLib* This, TLIBATTR** ppTLibAttr);
  HRESULT (*GetTypeComp)(ITypeLib* This, ITypeComp** ppTComp);
  HRESULT(*GetDocumentation)
  (ITypeLib* This, INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
   BSTR* pBstrHelpFile);
  HRESULT (*IsName)(ITypeLib* This, LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName);
  HRESULT(*FindName)
  (ITypeLib* This, LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
   USHORT* pcFound);
  void (*ReleaseTLibAttr)(ITypeLib* This, TLIBATTR* pTLibAttr);
} ITypeLibVtbl;
struct ITypeLib {
  const ITypeLibVtbl* lpVtbl;
};

typedef struct IErrorInfoVtbl {
  QMX_IUNKNOWN_METHODS(IErrorInfo)
  HRESULT (*GetGUID)(IErrorInfo* This, GUID* pGUID);
  HRESULT (*GetSource)(IErrorInfo* This, BSTR* pBstrSource);
  HRESULT (*GetDescription)(IErrorInfo* This, BSTR* pBstrDescription);
  HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* pBstrHelpFile);
  HRESULT (*GetHelpContext)(IErrorInfo* This, DWORD* pdwHelpContext);
} IErrorInfoVtbl;
struct IErrorInfo {
  const IErrorInfoVtbl* lpVtbl;
};

typedef struct ICreateErrorInfoVtbl {
  QMX_IUNKNOWN_METHODS(ICreateErrorInfo)
  HRESULT (*SetGUID)(ICreateErrorInfo* This, REFGUID rguid);
  HRESULT (*SetSource)(ICreateErrorInfo* This, LPOLESTR szSource);
  HRESULT (*SetDescription)(ICreateErrorInfo* This, LPOLESTR szDescription);
  HRESULT (*SetHelpFile)(ICreateErrorInfo* This, LPOLESTR szHelpFile);
  HRESULT (*SetHelpContext)(ICreateErrorInfo* This, DWORD dwHelpContext);
} ICreateErrorInfoVtbl;
struct ICreateErrorInfo {
  const ICreateErrorInfoVtbl* lpVtbl;
};

typedef struct ISupportErrorInfoVtbl {
  QMX_IUNKNOWN_METHODS(ISupportErrorInfo)
  HRESULT (*InterfaceSupportsErrorInfo)(ISupportErrorInfo* This, REFIID riid);
} ISupportErrorInfoVtbl;
struct ISupportErrorInfo {
  const ISupportErrorInfoVtbl* lpVtbl;
};

#endif /* interface views */

/* ---- Strings ---------------------------------------------------------------
 * A BSTR points at UTF-16 text that is preceded by its 4-byte byte length and
 * followed by a 2-byte NUL:
 *
 *   [u32 byte length][text ...][0x0000]
 *                     ^ the BSTR
 *
 * The length, not the NUL, ends the text, so a BSTR may hold NULs. A null BSTR
 * is a valid empty string everywhere a length is asked for. Free every BSTR
 * you receive with SysFreeString. */

/* Null when psz is null or memory runs out. */
QMX_AUTOMATION_API BSTR SysAllocString(const OLECHAR* psz) QMX_NOEXCEPT;
/* len characters; psz null gives a string of len NULs. */
QMX_AUTOMATION_API BSTR SysAllocStringLen(const OLECHAR* psz, UINT len) QMX_NOEXCEPT;
/* len bytes (possibly odd), for strings that carry bytes; psz null gives zeros. */
QMX_AUTOMATION_API BSTR SysAllocStringByteLen(const char* psz, UINT len) QMX_NOEXCEPT;
QMX_AUTOMATION_API void SysFreeString(BSTR bstr) QMX_NOEXCEPT;
QMX_AUTOMATION_API UINT SysStringLen(BSTR bstr) QMX_NOEXCEPT;
QMX_AUTOMATION_API UINT SysStringByteLen(BSTR bstr) QMX_NOEXCEPT;
/* Replaces *pbstr by a new string; 1 on success. On failure (pbstr null or no
 * memory) 0 is returned and *pbstr is kept. psz may point into *pbstr. */
QMX_AUTOMATION_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) QMX_NOEXCEPT;
/* As above with len characters; psz null keeps the first characters of the
 * old string (as far as they reach) and fills the rest with NULs. */
QMX_AUTOMATION_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) QMX_NOEXCEPT;

/* ---- Safe arrays -----------------------------------------------------------
 * A descriptor that contradicts itself (no dimensions, FADF_BSTR or
 * FADF_VARIANT with an element size other than a BSTR's or a VARIANT's,
 * extents whose size overflows) is refused with E_INVALIDARG by every function
 * that walks or frees its elements, and so is one with elements but no data
 * block by those that address one element. */

/* rgsabound[0] is dimension 1. Null for an element type that cannot be held,
 * cDims 0, a bound whose upper end passes 2^31 - 1, a size that overflows, or
 * lack of memory. Elements start zeroed. */
QMX_AUTOMATION_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims,
                                              const SAFEARRAYBOUND* rgsabound) QMX_NOEXCEPT;
QMX_AUTOMATION_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound,
                                                    ULONG cElements) QMX_NOEXCEPT;
/* Frees the BSTRs and VARIANTs held, the data and the descriptor. S_OK for
 * null; DISP_E_ARRAYISLOCKED (nothing freed) while a lock is held. */
QMX_AUTOMATION_API HRESULT SafeArrayDestroy(SAFEARRAY* psa) QMX_NOEXCEPT;
/* A deep copy (strings and variants duplicated); *ppsaOut null for a null psa. */
QMX_AUTOMATION_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) QMX_NOEXCEPT;
/* 0 for null. */
QMX_AUTOMATION_API UINT SafeArrayGetDim(const SAFEARRAY* psa) QMX_NOEXCEPT;
QMX_AUTOMATION_API UINT SafeArrayGetElemsize(const SAFEARRAY* psa) QMX_NOEXCEPT;
/* nDim from 1; E_INVALIDARG for a null argument, DISP_E_BADINDEX for nDim
 * outside 1..cDims. */
QMX_AUTOMATION_API HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim,
                                              LONG* plLbound) QMX_NOEXCEPT;
QMX_AUTOMATION_API HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim,
                                              LONG* plUbound) QMX_NOEXCEPT;
/* E_INVALIDARG for null; E_UNEXPECTED when the lock count would pass 65535 or
 * an unlock finds no lock. */
QMX_AUTOMATION_API HRESULT SafeArrayLock(SAFEARRAY* psa) QMX_NOEXCEPT;
QMX_AUTOMATION_API HRESULT SafeArrayUnlock(SAFEARRAY* psa) QMX_NOEXCEPT;
/* Locks and hands out pvData; undo with SafeArrayUnaccessData. */
QMX_AUTOMATION_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) QMX_NOEXCEPT;
QMX_AUTOMATION_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) QMX_NOEXCEPT;
/* rgIndices[0] is the index in dimension 1. DISP_E_BADINDEX outside the bounds. */
QMX_AUTOMATION_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices,
                                               void** ppvData) QMX_NOEXCEPT;
/* Copy one element out / in. For a BSTR array, GetElement writes a new BSTR
 * (the caller frees it) to *(BSTR*)pv and PutElement takes the BSTR itself as
 * pv and stores a copy; for a VARIANT array both take a VARIANT* and copy (the
 * VARIANT that GetElement writes to is overwritten, not cleared). Other types
 * are copied as cbElements bytes. */
QMX_AUTOMATION_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices,
                                               void* pv) QMX_NOEXCEPT;
QMX_AUTOMATION_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices,
                                               void* pv) QMX_NOEXCEPT;
/* The stored element type: the FADF_HAVEVARTYPE slot, else VT_BSTR / VT_VARIANT
 * from the flags; E_INVALIDARG when the array does not tell. */
QMX_AUTOMATION_API HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt) QMX_NOEXCEPT;

/* ---- Variants ------------------------------------------------------------- */
/* Sets VT_EMPTY without looking at the old contents. */
QMX_AUTOMATION_API void VariantInit(VARIANTARG* pvarg) QMX_NOEXCEPT;
/* Frees what the variant owns and leaves it VT_EMPTY. E_INVALIDARG for null,
 * DISP_E_BADVARTYPE (untouched) for a type it does not know, and the array's
 * DISP_E_ARRAYISLOCKED or E_INVALIDARG (untouched) for a locked array or one
 * whose descriptor contradicts itself. */
QMX_AUTOMATION_API HRESULT VariantClear(VARIANTARG* pvarg) QMX_NOEXCEPT;
/* Clears *pvargDest, then copies: BSTRs and arrays are duplicated, VT_BYREF
 * pointers are copied as pointers. */
QMX_AUTOMATION_API HRESULT VariantCopy(VARIANTARG* pvargDest,
                                       const VARIANTARG* pvargSrc) QMX_NOEXCEPT;
/* Converts to vt, following a VT_BYREF source. Numbers, booleans and VT_EMPTY
 * convert among the integer, real and boolean types (reals round half to even;
 * DISP_E_OVERFLOW when the value does not fit; true is -1); a BSTR converts
 * only to a BSTR, and VT_EMPTY to an empty one. Anything else is
 * DISP_E_TYPEMISMATCH. pvargDest may equal pvargSrc; on failure it is left as
 * it was. wFlags is accepted for the usual signature; no flag changes the
 * result. */
QMX_AUTOMATION_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc,
                                             USHORT wFlags, VARTYPE vt) QMX_NOEXCEPT;

/* ---- Error information (per thread) ----------------------------------------
 * An object that fails a call with an error result first hands an IErrorInfo
 * to SetErrorInfo; the caller picks it up with GetErrorInfo, which also clears
 * it. ISupportErrorInfo tells a client which interfaces do this. */

/* A new error object; QueryInterface it for IErrorInfo before SetErrorInfo. */
QMX_AUTOMATION_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) QMX_NOEXCEPT;
/* Replaces this thread's error object (null clears it). dwReserved must be 0. */
QMX_AUTOMATION_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) QMX_NOEXCEPT;
/* Hands over and clears this thread's error object: S_OK with the object,
 * S_FALSE with null when there is none. */
QMX_AUTOMATION_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) QMX_NOEXCEPT;

/* ---- Object creation -------------------------------------------------------
 * By class identifier (or a ProgID turned into one) through the class
 * registry: the runtime finds the class's library under
 * CLSID\{...}\InprocServer32, loads it once per process, asks its
 * DllGetClassObject for the class object and has that make the instance. A
 * library is unloaded only by CoFreeUnusedLibraries, and only when its
 * DllCanUnloadNow says S_OK. The CoInitialize family counts per thread and is
 * accepted for clients written for it, but creation does not require it. */
QMX_CONSTANT(DWORD, CLSCTX_INPROC_SERVER, 0x1);
QMX_CONSTANT(DWORD, CLSCTX_INPROC_HANDLER, 0x2);
QMX_CONSTANT(DWORD, CLSCTX_LOCAL_SERVER, 0x4);
QMX_CONSTANT(DWORD, CLSCTX_ALL, 0x17);
QMX_CONSTANT(DWORD, COINIT_MULTITHREADED, 0x0);
QMX_CONSTANT(DWORD, COINIT_APARTMENTTHREADED, 0x2);

QMX_AUTOMATION_API HRESULT CoInitialize(void* pvReserved) QMX_NOEXCEPT;
QMX_AUTOMATION_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) QMX_NOEXCEPT;
QMX_AUTOMATION_API void CoUninitialize(void) QMX_NOEXCEPT;
/* REGDB_E_CLASSNOTREG when no library is registered for the class (or
 * dwClsContext leaves out in-process servers), CO_E_DLLNOTFOUND when the
 * library does not load (the loader's message is then this thread's error
 * information), CO_E_ERRORINDLL when it has no DllGetClassObject, else what
 * the library answers. */
QMX_AUTOMATION_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved,
                                            REFIID riid, void** ppv) QMX_NOEXCEPT;
/* The class object's CreateInstance, after CoGetClassObject. */
QMX_AUTOMATION_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter,
                                            DWORD dwClsContext, REFIID riid,
                                            void** ppv) QMX_NOEXCEPT;
/* Asks every loaded library whether it can go and unloads those that say so. */
QMX_AUTOMATION_API void CoFreeUnusedLibraries(void) QMX_NOEXCEPT;
/* CO_E_CLASSSTRING when the ProgID is not registered. */
QMX_AUTOMATION_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) QMX_NOEXCEPT;
/* *lplpszProgID from CoTaskMemAlloc; REGDB_E_CLASSNOTREG when none is registered. */
QMX_AUTOMATION_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) QMX_NOEXCEPT;
/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or a registered ProgID;
 * CO_E_CLASSSTRING otherwise. */
QMX_AUTOMATION_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) QMX_NOEXCEPT;
/* The braced text only; E_INVALIDARG otherwise. */
QMX_AUTOMATION_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) QMX_NOEXCEPT;
/* Writes the braced upper-case text and its NUL; returns the characters
 * written (39), or 0 when cchMax is too small. */
QMX_AUTOMATION_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) QMX_NOEXCEPT;
QMX_AUTOMATION_API void* CoTaskMemAlloc(size_t cb) QMX_NOEXCEPT;
QMX_AUTOMATION_API void* CoTaskMemRealloc(void* pv, size_t cb) QMX_NOEXCEPT;
QMX_AUTOMATION_API void CoTaskMemFree(void* pv) QMX_NOEXCEPT;

/* ---- The class registry ----------------------------------------------------
 * A file store with the platform registry's layout (CLSID\{...}\InprocServer32
 * and so on), in two places: the user's, $XDG_CONFIG_HOME/qmx-automation/registry
 * (~/.config/... without XDG_CONFIG_HOME), read first, and the system's,
 * <sysconfdir>/qmx-automation/registry, where an installed server is
 * registered. QMX_REGISTRY=<dir> moves them to <dir>/user and <dir>/system.
 * A null or empty value name is the key's default value. */
/* clang-format off */
typedef enum QMXREGSCOPE QMX_ENUM_BASE(int32_t) {
  QMX_REG_MERGED = 0, /* lookups: the user's store, then the system's */
  QMX_REG_USER = 1,
  QMX_REG_SYSTEM = 2
} QMXREGSCOPE;
/* clang-format on */

/* Creates the key (and its parents) as needed and sets one value. E_INVALIDARG
 * for QMX_REG_MERGED or a bad name; REGDB_E_WRITEREGDB (or E_ACCESSDENIED)
 * when the store cannot be written. */
QMX_AUTOMATION_API HRESULT QmxRegSetValue(QMXREGSCOPE scope, LPCOLESTR key, LPCOLESTR name,
                                          LPCOLESTR value) QMX_NOEXCEPT;
/* S_OK with a new string, REGDB_E_KEYMISSING when the key or the value is not
 * there (in any store looked at). */
QMX_AUTOMATION_API HRESULT QmxRegQueryValue(QMXREGSCOPE scope, LPCOLESTR key, LPCOLESTR name,
                                            BSTR* value) QMX_NOEXCEPT;
/* Removes the key with everything under it: S_OK, S_FALSE when it was not
 * there. E_INVALIDARG for QMX_REG_MERGED. */
QMX_AUTOMATION_API HRESULT QmxRegDeleteTree(QMXREGSCOPE scope, LPCOLESTR key) QMX_NOEXCEPT;
/* The index-th subkey name of key in sorted order (both stores merged, without
 * repeats, for QMX_REG_MERGED): S_OK, S_FALSE past the last. */
QMX_AUTOMATION_API HRESULT QmxRegEnumKey(QMXREGSCOPE scope, LPCOLESTR key, DWORD index,
                                         BSTR* name) QMX_NOEXCEPT;
/* The directory of a store (E_INVALIDARG for QMX_REG_MERGED). */
QMX_AUTOMATION_API HRESULT QmxRegGetLocation(QMXREGSCOPE scope, BSTR* path) QMX_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QMX_AUTOMATION_H */
