// Fuzzes late binding: IDispatch::Invoke of a new VornDriver object (made by
// the class factory, in-process) with DISPIDs mostly of the interface table and
// sometimes any, Invoke flags in every combination, and argument lists built
// from the input: counts right and wrong, named arguments (DISPID_PROPERTYPUT
// and others), variants of every type the runtime knows and of codes it does
// not, strings of odd byte lengths with NULs inside, references to values, to
// strings, to variants and to arrays (null ones too), and safe arrays made by
// the runtime or laid out by hand with descriptors a client may get wrong.
// The result variant, the EXCEPINFO and puArgErr are each present or null.
// One input is up to eight calls on one object, so that a put is followed by
// its get; every input starts from a new object.
//
// The object is never connected: Connect (DISPID 221) is the one member that
// sends to the address it is given, so a call of it is skipped. Every other
// member that would talk to the device refuses while there is no connection.
//
// Invariants checked besides the sanitizers (which also catch leaks):
// - Invoke answers one of its documented results; E_INVALIDARG only for an
//   argument list that is itself malformed, DISP_E_UNKNOWNINTERFACE exactly
//   for a riid other than IID_NULL;
// - puArgErr, when written, is the index of an argument of a failed call;
// - the caller's argument array is never changed, nor a string an input
//   parameter refers to;
// - a successful get or method call gives its value in the result variant as
//   the type of its retval; otherwise the result variant is left as it was;
// - the EXCEPINFO is written for DISP_E_EXCEPTION only, with a failing scode
//   and valid strings, and left as it was otherwise;
// - the object goes when its last reference does (the module is unused).
// Hand-laid array descriptors are honest about their memory: their data block
// is exactly as large as their element size and extents say (none when that
// is too large) and holds zeros, and the descriptor is exactly as long as its
// count of dimensions asks, so anything the runtime reads beyond is its fault.
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus into <dir> and exits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "automation/Bstr.h"
#include "automation/Dispatch.h"
#include "automation/ElementSize.h"
#include "automation/ErrorInfo.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "driver/typelib/ClassFactory.h"
#include "driver/typelib/Dispatcher.h"
#include "driver/typelib/InterfaceTable.h"
#include "driver/typelib/Module.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace qmx;
using fuzz::InputReader;
using typelib::FuncKind;
using typelib::FunctionInfo;
using typelib::kFunctions;
using typelib::ParamDir;

constexpr DISPID kConnect = 221;
constexpr std::size_t kMaxCalls = 8;
constexpr int kMaxDepth = 2;
// A hand-laid array claiming more than this gets no data block.
constexpr std::uint64_t kMaxDataBytes = 4096;

// ---- The input's encoding ---------------------------------------------------
// Per call: member, flag mode (+ its bytes), options (+ the malformation), the
// result's prefill, the argument plan when the options ask for one, then the
// arguments from the first parameter (rgvarg[cArgs - 1]) to the last.

// member: below kRowMembers a row of the table, else a DISPID of 4 bytes.
constexpr std::uint8_t kRowMembers = 238;

enum FlagMode : std::uint8_t { kFlagsOfRow, kFlagsDual, kFlagsNibble, kFlagsWord };

enum Option : std::uint8_t {
  kOptResult = 0x01,
  kOptExcepInfo = 0x02,
  kOptArgErr = 0x04,
  kOptOtherIid = 0x18,   // both bits
  kOptMalformed = 0x60,  // both bits; one more byte says how
  kOptArgPlan = 0x80,
};

enum Malformation : std::uint8_t { kNoParams, kNoArgs, kNoNames };

enum VariantKind : std::uint8_t {
  kEmpty,
  kNull,
  kScalar,        // + type pick, value
  kString,        // + string
  kByRefScalar,   // + type pick (null pointer from 0xF0), value or string
  kByRefVariant,  // + 0xF0 and up: null pointer; else the variant pointed at
  kArray,         // + created array
  kBogusArray,    // + variant element pick, hand-laid array
  kByRefArray,    // + 0 null pointer, 1 null array, 2 created, 3 hand-laid
  kRawType,       // + 2-byte VT code, value
  kByRefRawType,  // + 2-byte VT code (VT_BYREF added), 0xF0 and up: null pointer
  kVariantKinds
};

constexpr std::array<VARTYPE, 17> kScalarTypes{
    VT_I1,  VT_UI1, VT_I2, VT_UI2, VT_I4,   VT_UI4,   VT_INT,  VT_UINT,   VT_I8,
    VT_UI8, VT_R4,  VT_R8, VT_CY,  VT_DATE, VT_ERROR, VT_BOOL, VT_DECIMAL};
// Element types for arrays: what the runtime holds and two it does not.
constexpr std::array<VARTYPE, 21> kElementTypes{
    VT_I1,    VT_UI1,  VT_I2,      VT_UI2,  VT_I4,      VT_UI4,     VT_INT,
    VT_UINT,  VT_I8,   VT_UI8,     VT_R4,   VT_R8,      VT_CY,      VT_DATE,
    VT_ERROR, VT_BOOL, VT_DECIMAL, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_EMPTY};
// Element types a variant may name for an array the runtime made: those it
// can clear, so that clearing the variant frees the array.
constexpr std::size_t kClearableElementTypes = 19;

// What a by-reference value of type t points at: an array element's size, or a
// pointer's for the types the runtime makes no arrays of.
std::uint32_t ScalarSize(VARTYPE t) {
  const std::uint32_t n = ElementSizeOf(t);
  return n != 0 ? n : 8;
}

VARIANT EmptyOf(unsigned vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = static_cast<VARTYPE>(vt);
  return v;
}

bool IsNumeric(VARTYPE t) {
  for (const VARTYPE s : kScalarTypes) {
    if (s == t) return true;
  }
  return false;
}

// ---- What an input owns -----------------------------------------------------

// Storage of one call: the referenced values, the hand-laid arrays, and the
// strings, variants and arrays behind references, whose contents are released
// when the call ends, whatever the callee left in them. (A reference is not
// followed to release: the callee may have overwritten it.)
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (VARIANT* slot : variantSlots_) (void)VariantClear(slot);
    for (SAFEARRAY** slot : arraySlots_) (void)SafeArrayDestroy(*slot);
    for (BSTR* slot : stringSlots_) SysFreeString(*slot);
  }

  // Exactly size zero bytes (a real, empty block for 0).
  unsigned char* Bytes(std::size_t size) {
    blocks_.push_back(std::make_unique<unsigned char[]>(size));
    return blocks_.back().get();
  }
  template <typename T>
  T* Zeroed() {
    return reinterpret_cast<T*>(Bytes(sizeof(T)));
  }
  // A BSTR slot whose string the arena frees at the end, whatever is in it then.
  BSTR* StringSlot(BSTR owned) {
    auto* slot = Zeroed<BSTR>();
    *slot = owned;
    stringSlots_.push_back(slot);
    return slot;
  }
  VARIANT* VariantSlot() {
    auto* slot = Zeroed<VARIANT>();
    variantSlots_.push_back(slot);
    return slot;
  }
  SAFEARRAY** ArraySlot() {
    auto* slot = Zeroed<SAFEARRAY*>();
    arraySlots_.push_back(slot);
    return slot;
  }

 private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<VARIANT*> variantSlots_;
  std::vector<SAFEARRAY**> arraySlots_;
  std::vector<BSTR*> stringSlots_;
};

std::uint64_t Value64(InputReader& in) {
  const std::uint8_t b = in.U8();
  if (b < 0x80) return static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - 0x40);
  const std::uint64_t lo = in.U32();
  return lo | (static_cast<std::uint64_t>(in.U32()) << 32);
}

// A value of type t at p (ScalarSize(t) bytes): small integers (as quarters
// for the reals, to meet the rounding) or raw bits.
void StoreScalar(InputReader& in, VARTYPE t, void* p) {
  const std::uint8_t b = in.U8();
  std::uint64_t raw = 0;
  bool small = b < 0x80;
  if (small) {
    raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - 0x40);
  } else {
    raw = in.U32();
    raw |= static_cast<std::uint64_t>(in.U32()) << 32;
  }
  const std::size_t size = ScalarSize(t);
  unsigned char bytes[16] = {};
  if (small && (t == VT_R8 || t == VT_DATE)) {
    const double d = static_cast<double>(static_cast<std::int64_t>(raw)) / 4.0;
    std::memcpy(bytes, &d, sizeof d);
  } else if (small && t == VT_R4) {
    const float f = static_cast<float>(static_cast<std::int64_t>(raw)) / 4.0f;
    std::memcpy(bytes, &f, sizeof f);
  } else {
    std::memcpy(bytes, &raw, sizeof raw);
  }
  std::memcpy(p, bytes, size);
}

// 0xFF: the null string; otherwise that many bytes (an odd count too).
BSTR ReadString(InputReader& in) {
  const std::uint8_t n = in.U8();
  if (n == 0xFF) return nullptr;
  const auto bytes = in.Bytes(n);
  BSTR s = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size()));
  if (s == nullptr) std::abort();
  return s;
}

std::uint32_t ReadCount(InputReader& in) {
  const std::uint8_t b = in.U8();
  if (b < 0xF0) return b % 17u;
  static constexpr std::array<std::uint32_t, 4> kHuge{0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                                      0x10000u};
  return kHuge[b % kHuge.size()];
}

std::int32_t ReadLowerBound(InputReader& in) {
  const std::uint8_t b = in.U8();
  if (b == 0x7F) return std::numeric_limits<std::int32_t>::max();
  if (b == 0x80) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int8_t>(b);
}

// An array the runtime makes (null when it refuses the type or the bounds).
// elementOut: its element type.
SAFEARRAY* ReadCreatedArray(InputReader& in, VARTYPE& elementOut) {
  elementOut = kElementTypes[in.U8() % kElementTypes.size()];
  const std::uint32_t dims = 1u + in.U8() % 3u;
  std::array<SAFEARRAYBOUND, 3> bounds{};
  for (std::uint32_t d = 0; d < dims; ++d) {
    bounds[d].cElements = ReadCount(in);
    bounds[d].lLbound = ReadLowerBound(in);
  }
  std::uint64_t count = 1;
  for (std::uint32_t d = 0; d < dims; ++d) {
    count *= bounds[d].cElements;
    if (count > kMaxDataBytes) return nullptr;  // kept small: not the runtime's limits
  }
  SAFEARRAY* psa = SafeArrayCreate(elementOut, dims, bounds.data());
  // A string in the first element of a string array.
  if (psa != nullptr && elementOut == VT_BSTR && count > 0) {
    std::array<std::int32_t, 3> first{};
    for (std::uint32_t d = 0; d < dims; ++d) first[d] = bounds[d].lLbound;
    BSTR s = SysAllocStringLen(u"x\0y", 3);
    QMX_FUZZ_CHECK(SafeArrayPutElement(psa, first.data(), s) == S_OK);
    SysFreeString(s);
  }
  return psa;
}

// A descriptor laid out by the client (FADF_AUTO or FADF_STATIC, so the
// runtime frees neither it nor its data), with whatever flags, element size,
// dimensions, bounds and locks the input says.
SAFEARRAY* ReadHandLaidArray(InputReader& in, Arena& arena) {
  const std::uint32_t dims = in.U8() % 5u;
  const std::uint8_t f = in.U8();
  std::uint16_t features = (f & 0x01) != 0 ? FADF_AUTO : FADF_STATIC;
  if ((f & 0x02) != 0) features |= FADF_HAVEVARTYPE;
  if ((f & 0x04) != 0) features |= FADF_BSTR;
  if ((f & 0x08) != 0) features |= FADF_VARIANT;
  if ((f & 0x10) != 0) features |= FADF_EMBEDDED;
  if ((f & 0x20) != 0) features |= FADF_RECORD | FADF_UNKNOWN;
  if ((f & 0x40) != 0) features |= FADF_DISPATCH;
  if ((f & 0x80) != 0) features |= FADF_FIXEDSIZE | FADF_HAVEIID;
  const std::uint8_t c = in.U8();
  static constexpr std::array<std::uint32_t, 8> kSizes{1, 2, 4, 8, 16, 24, 0, 3};
  const std::uint32_t cbElements = c < 0x80    ? kSizes[c % kSizes.size()]
                                   : c == 0xFF ? 0xFFFFFFFFu
                                               : c & 0x3Fu;
  const VARTYPE storedType = kElementTypes[in.U8() % kElementTypes.size()];
  const std::uint8_t l = in.U8();
  const std::uint32_t locks = l < 0xE0 ? 0 : l == 0xFF ? 0xFFFF : 1;

  // 16 bytes before the descriptor, where an element type is kept.
  unsigned char* block = arena.Bytes(16 + SafeArrayDescriptorSize(dims));
  const std::uint32_t vt = storedType;
  std::memcpy(block + 12, &vt, sizeof vt);
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + 16);
  psa->cDims = static_cast<std::uint16_t>(dims);
  psa->fFeatures = features;
  psa->cbElements = cbElements;
  psa->cLocks = locks;
  // Bounds are kept last dimension first; the order does not matter here.
  std::uint64_t bytes = dims == 0 ? 0 : cbElements;
  for (std::uint32_t d = 0; d < dims; ++d) {
    SAFEARRAYBOUND b{ReadCount(in), ReadLowerBound(in)};
    std::memcpy(block + 16 + offsetof(SAFEARRAY, rgsabound) + d * sizeof b, &b, sizeof b);
    if (bytes <= kMaxDataBytes) bytes *= b.cElements;  // stays below 2^64
  }
  const bool withData = in.U8() < 0xE0 && bytes <= kMaxDataBytes;
  psa->pvData = withData ? arena.Bytes(static_cast<std::size_t>(bytes)) : nullptr;
  return psa;
}

// A direct string reference starts null for an out parameter: the callee
// writes there without freeing.
VARIANT ReadByRefScalar(InputReader& in, Arena& arena, ParamDir dir) {
  const std::uint8_t pick = in.U8();
  const VARTYPE t = pick % (kScalarTypes.size() + 1) == kScalarTypes.size()
                        ? VT_BSTR
                        : kScalarTypes[pick % (kScalarTypes.size() + 1)];
  VARIANT v = EmptyOf(VT_BYREF | t);
  if (pick >= 0xF0) return v;  // null reference
  if (t == VT_BSTR) {
    BSTR s = ReadString(in);
    if (dir == ParamDir::Out) {
      SysFreeString(s);
      s = nullptr;
    }
    v.pbstrVal = arena.StringSlot(s);
  } else {
    v.byref = arena.Bytes(ScalarSize(t));
    StoreScalar(in, t, v.byref);
  }
  return v;
}

VARIANT ReadVariant(InputReader& in, Arena& arena, int depth, ParamDir dir) {
  const auto kind = static_cast<VariantKind>(in.U8() % kVariantKinds);
  switch (kind) {
    case kEmpty:
      return EmptyOf(VT_EMPTY);
    case kNull:
      return EmptyOf(VT_NULL);
    case kScalar: {
      const VARTYPE t = kScalarTypes[in.U8() % kScalarTypes.size()];
      VARIANT v = EmptyOf(t);
      StoreScalar(in, t, &v.llVal);
      return v;
    }
    case kString: {
      VARIANT v = EmptyOf(VT_BSTR);
      v.bstrVal = ReadString(in);
      return v;
    }
    case kByRefScalar:
      return ReadByRefScalar(in, arena, dir);
    case kByRefVariant: {
      VARIANT v = EmptyOf(VT_BYREF | VT_VARIANT);
      if (in.U8() >= 0xF0) return v;
      v.pvarVal = arena.VariantSlot();
      if (depth < kMaxDepth) *v.pvarVal = ReadVariant(in, arena, depth + 1, ParamDir::In);
      return v;
    }
    case kArray: {
      VARTYPE element = VT_EMPTY;
      VARIANT v = EmptyOf(VT_EMPTY);
      v.parray = ReadCreatedArray(in, element);
      // The variant names its own element type, rightly or not; one it can clear.
      const std::uint8_t named = in.U8();
      const VARTYPE claimed = named < 0xC0 || element == VT_UNKNOWN || element == VT_EMPTY
                                  ? element
                                  : kElementTypes[named % kClearableElementTypes];
      if (claimed == VT_UNKNOWN || claimed == VT_EMPTY) {
        // Not held by the runtime: no array was made.
        v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
        QMX_FUZZ_CHECK(v.parray == nullptr);
        return v;
      }
      v.vt = static_cast<VARTYPE>(VT_ARRAY | claimed);
      return v;
    }
    case kBogusArray: {
      const VARTYPE claimed = kElementTypes[in.U8() % kElementTypes.size()];
      VARIANT v = EmptyOf(VT_ARRAY | claimed);
      v.parray = ReadHandLaidArray(in, arena);
      return v;
    }
    case kByRefArray: {
      const std::uint8_t how = in.U8() % 4u;
      const VARTYPE element = kElementTypes[in.U8() % kClearableElementTypes];
      VARIANT v = EmptyOf(VT_BYREF | VT_ARRAY | element);
      if (how == 0) return v;  // null reference
      v.pparray = arena.ArraySlot();
      if (how == 2) {
        VARTYPE made = VT_EMPTY;
        *v.pparray = ReadCreatedArray(in, made);
      } else if (how == 3) {
        *v.pparray = ReadHandLaidArray(in, arena);
      }
      return v;
    }
    case kRawType: {
      VARIANT v = EmptyOf(in.U16());
      // Bits only where the type holds no pointer, so the runtime may read them.
      if (IsNumeric(v.vt)) {
        StoreScalar(in, v.vt, &v.llVal);
      } else {
        (void)Value64(in);
      }
      return v;
    }
    case kByRefRawType: {
      VARIANT v = EmptyOf(in.U16() | VT_BYREF);
      if (in.U8() >= 0xF0) return v;  // null reference
      // Zeros read as every type: a null string or array, an empty variant. A
      // string or variant reference may be written (an out parameter): the
      // arena releases what it then holds.
      if (v.vt == (VT_BYREF | VT_BSTR)) {
        v.pbstrVal = arena.StringSlot(nullptr);
      } else if (v.vt == (VT_BYREF | VT_VARIANT)) {
        v.pvarVal = arena.VariantSlot();
      } else {
        v.byref = arena.Bytes(sizeof(VARIANT));
      }
      return v;
    }
    case kVariantKinds:
      break;
  }
  return EmptyOf(VT_EMPTY);
}

// ---- One call ---------------------------------------------------------------

bool IsDocumented(HRESULT hr) {
  switch (hr) {
    case S_OK:
    case E_INVALIDARG:
    case E_OUTOFMEMORY:
    case DISP_E_UNKNOWNINTERFACE:
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_PARAMNOTFOUND:
    case DISP_E_TYPEMISMATCH:
    case DISP_E_BADVARTYPE:
    case DISP_E_EXCEPTION:
    case DISP_E_OVERFLOW:
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_PARAMNOTOPTIONAL:
      return true;
    default:
      return false;
  }
}

WORD FlagsOf(FuncKind kind) {
  switch (kind) {
    case FuncKind::Get:
      return DISPATCH_PROPERTYGET;
    case FuncKind::Put:
      return DISPATCH_PROPERTYPUT;
    case FuncKind::Method:
      break;
  }
  return DISPATCH_METHOD;
}

DISPID ReadNamedId(InputReader& in) {
  const std::uint8_t b = in.U8() % 16u;
  if (b < 8) return b;
  switch (b) {
    case 8:
    case 9:
    case 10:
      return DISPID_PROPERTYPUT;
    case 11:
      return DISPID_UNKNOWN;
    case 12:
      return -4;
    case 13:
      return DISPID_VALUE;
    case 14:
      return std::numeric_limits<DISPID>::max();
    default:
      return static_cast<DISPID>(in.U32());
  }
}

// The direction of the parameter that rgvarg[i] stands for (In when none).
ParamDir DirectionOf(const FunctionInfo* f, const std::vector<DISPID>& named, std::size_t cArgs,
                     std::size_t i) {
  if (f == nullptr) return ParamDir::In;
  const std::size_t n = f->ArgCount();
  std::size_t p = n;
  if (i < named.size()) {
    const DISPID id = named[i];
    if (id == DISPID_PROPERTYPUT && f->Kind == FuncKind::Put) {
      p = n - 1;
    } else if (id >= 0 && static_cast<std::size_t>(id) < n) {
      p = static_cast<std::size_t>(id);
    }
  } else if (cArgs - 1 - i < n) {
    p = cArgs - 1 - i;
  }
  return p < n ? f->Param[p].Dir : ParamDir::In;
}

VARIANT ResultPrefill(std::uint8_t pick, const FunctionInfo* f) {
  VARIANT v = EmptyOf(VT_EMPTY);
  switch (pick % 8u) {
    case 4:
      // The retval's own type: a non-string retval the call leaves alone keeps it.
      if (f != nullptr && f->HasRetVal() && f->Param[f->ParamCount - 1].Type != VT_BSTR) {
        v.vt = f->Param[f->ParamCount - 1].Type;
        v.llVal = 0x1234;
      }
      break;
    case 5:
      v.vt = VT_I4;
      v.lVal = 42;
      break;
    case 6:
      v.vt = 0x7F;  // no type: never looked at
      v.llVal = 0x5A5A5A5A5A5A5A5A;
      break;
    case 7:
      v.vt = VT_NULL;
      break;
    default:
      break;
  }
  return v;
}

// Reads every unit of a string (the sanitizer checks each read).
void CheckString(BSTR s) {
  static volatile std::uint32_t sink = 0;
  std::uint32_t sum = 0;
  for (const char16_t c : BstrView(s)) sum += c;
  sink = sink + sum;
}

void CallOnce(InputReader& in, IDispatch& d) {
  const std::uint8_t member = in.U8();
  const FunctionInfo* row =
      member < kRowMembers ? &kFunctions[member % kFunctions.size()] : nullptr;
  const DISPID dispid = row != nullptr ? row->DispId : static_cast<DISPID>(in.U32());

  WORD flags = row != nullptr ? FlagsOf(row->Kind) : DISPATCH_METHOD;
  switch (static_cast<FlagMode>(in.U8() % 4u)) {
    case kFlagsOfRow:
      break;
    case kFlagsDual:
      flags |= DISPATCH_METHOD | DISPATCH_PROPERTYGET;
      break;
    case kFlagsNibble:
      flags = static_cast<WORD>(in.U8() & 0x0Fu);
      break;
    case kFlagsWord:
      flags = in.U16();
      break;
  }

  const std::uint8_t options = in.U8();
  const bool otherIid = (options & kOptOtherIid) == kOptOtherIid;
  const bool malformed = (options & kOptMalformed) == kOptMalformed;
  const auto malformation = static_cast<Malformation>(malformed ? in.U8() % 3u : 0u);
  const std::uint8_t prefill = in.U8();

  const FunctionInfo* f = typelib::FindMember(dispid, flags);
  std::size_t cArgs = 0;
  std::vector<DISPID> named;
  if ((options & kOptArgPlan) != 0) {
    cArgs = in.U8() % 10u;
    named.resize(in.U8() % (cArgs + 2));
    for (DISPID& id : named) id = ReadNamedId(in);
  } else if (row != nullptr) {
    cArgs = row->ArgCount();
    if (row->Kind == FuncKind::Put) named.push_back(DISPID_PROPERTYPUT);
  }

  Arena arena;
  std::vector<VARIANT> args(cArgs);
  for (std::size_t k = 0; k < cArgs; ++k) {
    const std::size_t i = cArgs - 1 - k;  // the first parameter first
    args[i] = ReadVariant(in, arena, 0, DirectionOf(f, named, cArgs, i));
  }
  // What a string reference of an input parameter points at, to see it unchanged.
  std::vector<BSTR> inStrings(cArgs, nullptr);
  for (std::size_t i = 0; i < cArgs; ++i) {
    if (args[i].vt == (VT_BYREF | VT_BSTR) && args[i].pbstrVal != nullptr &&
        DirectionOf(f, named, cArgs, i) == ParamDir::In) {
      inStrings[i] = *args[i].pbstrVal;
    }
  }

  DISPPARAMS params{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(),
                    static_cast<UINT>(cArgs), static_cast<UINT>(named.size())};
  DISPPARAMS* pParams = &params;
  if (malformed) {
    switch (malformation) {
      case kNoParams:
        pParams = nullptr;
        break;
      case kNoArgs:
        params.rgvarg = nullptr;
        break;
      case kNoNames:
        params.rgdispidNamedArgs = nullptr;
        break;
    }
  }
  const bool badParams = pParams == nullptr || (params.cArgs > 0 && params.rgvarg == nullptr) ||
                         params.cNamedArgs > params.cArgs ||
                         (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr);

  VARIANT result = ResultPrefill(prefill, f);
  const VARIANT resultBefore = result;
  EXCEPINFO excep;
  std::memset(&excep, 0xA5, sizeof excep);
  EXCEPINFO excepBefore;
  std::memcpy(&excepBefore, &excep, sizeof excep);
  constexpr UINT kArgErrUnset = 0xA5A5A5A5u;
  UINT argErr = kArgErrUnset;
  const std::vector<VARIANT> argsBefore = args;

  // Connect sends to the address it is given: never called here.
  const bool skip = dispid == kConnect;
  HRESULT hr = S_OK;
  if (!skip) {
    (void)SetErrorInfo(0, nullptr);
    hr = d.Invoke(dispid, otherIid ? IID_IDispatch : IID_NULL, 0x409, flags, pParams,
                  (options & kOptResult) != 0 ? &result : nullptr,
                  (options & kOptExcepInfo) != 0 ? &excep : nullptr,
                  (options & kOptArgErr) != 0 ? &argErr : nullptr);

    QMX_FUZZ_CHECK(IsDocumented(hr));
    QMX_FUZZ_CHECK(otherIid == (hr == DISP_E_UNKNOWNINTERFACE));
    QMX_FUZZ_CHECK(hr != E_INVALIDARG || badParams);
    if (argErr != kArgErrUnset) QMX_FUZZ_CHECK(FAILED(hr) && argErr < cArgs);

    if (cArgs > 0) {
      QMX_FUZZ_CHECK(std::memcmp(args.data(), argsBefore.data(), cArgs * sizeof(VARIANT)) == 0);
    }
    for (std::size_t i = 0; i < cArgs; ++i) {
      if (inStrings[i] != nullptr) QMX_FUZZ_CHECK(*args[i].pbstrVal == inStrings[i]);
    }

    const bool valued = hr == S_OK && f != nullptr && f->Kind != FuncKind::Put && f->HasRetVal();
    if ((options & kOptResult) != 0 && valued) {
      QMX_FUZZ_CHECK(result.vt == f->Param[f->ParamCount - 1].Type);
      if (result.vt == VT_BSTR) CheckString(result.bstrVal);
    } else {
      QMX_FUZZ_CHECK(std::memcmp(&result, &resultBefore, sizeof result) == 0);
    }

    if (hr == DISP_E_EXCEPTION && (options & kOptExcepInfo) != 0) {
      QMX_FUZZ_CHECK(FAILED(excep.scode) || excep.wCode != 0);
      CheckString(excep.bstrSource);
      CheckString(excep.bstrDescription);
      CheckString(excep.bstrHelpFile);
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    } else {
      QMX_FUZZ_CHECK(std::memcmp(&excep, &excepBefore, sizeof excep) == 0);
    }
  }

  if (result.vt != 0x7F) (void)VariantClear(&result);
  // What references point at goes with the arena.
  for (VARIANT& v : args) (void)VariantClear(&v);
  (void)SetErrorInfo(0, nullptr);
}

// ---- Seeds --------------------------------------------------------------------

std::uint8_t RowOf(std::string_view name, FuncKind kind) {
  for (const FunctionInfo& f : kFunctions) {
    if (f.Name == name && f.Kind == kind) return static_cast<std::uint8_t>(f.Slot);
  }
  std::abort();
}

class SeedWriter {
 public:
  SeedWriter& U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  SeedWriter& U16(std::uint16_t v) {
    return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8));
  }
  SeedWriter& U32(std::uint32_t v) {
    return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
  }
  // A call with the row's flags and arguments; options without kOptArgPlan.
  SeedWriter& Call(std::string_view name, FuncKind kind, std::uint8_t options = 0x07) {
    return U8(RowOf(name, kind)).U8(kFlagsOfRow).U8(options).U8(0);
  }
  SeedWriter& Small(std::int8_t v) { return U8(static_cast<std::uint8_t>(v + 0x40)); }
  SeedWriter& Scalar(VARTYPE t, std::int8_t v) {
    for (std::size_t i = 0; i < kScalarTypes.size(); ++i) {
      if (kScalarTypes[i] == t) return U8(kScalar).U8(static_cast<std::uint8_t>(i)).Small(v);
    }
    std::abort();
  }
  SeedWriter& Text(std::string_view bytes) {
    U8(kString).U8(static_cast<std::uint8_t>(bytes.size()));
    for (const char c : bytes) U8(static_cast<std::uint8_t>(c));
    return *this;
  }
  SeedWriter& ByRef(VARTYPE t) {
    for (std::size_t i = 0; i < kScalarTypes.size(); ++i) {
      if (kScalarTypes[i] == t) return U8(kByRefScalar).U8(static_cast<std::uint8_t>(i)).Small(0);
    }
    return U8(kByRefScalar).U8(static_cast<std::uint8_t>(kScalarTypes.size())).U8(0);
  }
  SeedWriter& Vector(VARTYPE element, std::uint8_t count) {
    for (std::size_t i = 0; i < kElementTypes.size(); ++i) {
      if (kElementTypes[i] == element) {
        return U8(kArray).U8(static_cast<std::uint8_t>(i)).U8(0).U8(count).U8(0).U8(0);
      }
    }
    std::abort();
  }
  void Write(const char* name) const { fuzz::WriteSeed(name, bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

void WriteSeeds() {
  using F = FuncKind;
  SeedWriter().Call("ErrorCodeToString", F::Method).Scalar(VT_I2, 5).Write("seed-error-text");
  SeedWriter()
      .Call("AiRangeIndex", F::Put)
      .Scalar(VT_UI2, 1)
      .Call("AiRangeIndex", F::Get)
      .Call("LastErrorCode", F::Get)
      .Write("seed-property-put-get");
  SeedWriter()
      .Call("AiName", F::Put)
      .Scalar(VT_I2, 1)
      .Text(std::string_view("Pres\0sure", 9))
      .Call("AiName", F::Get)
      .Scalar(VT_I2, 1)
      .Write("seed-string-property");
  SeedWriter()
      .Call("GetAiSetup", F::Method)
      .Scalar(VT_I2, 2)
      .ByRef(VT_BSTR)
      .U8(kByRefVariant)
      .U8(0)
      .U8(kEmpty)
      .ByRef(VT_R8)
      .ByRef(VT_R8)
      .Write("seed-outputs-by-reference");
  SeedWriter()
      .Call("SetAiSetup", F::Method)
      .Scalar(VT_I4, 3)
      .Text("Temp")
      .Text("degC")
      .Scalar(VT_R8, 20)
      .Scalar(VT_R8, -8)
      .Write("seed-setup-in");
  SeedWriter()
      .Call("GetSamplesEx", F::Method)
      .ByRef(VT_UI2)
      .Scalar(VT_I2, 1)
      .ByRef(VT_I4)
      .ByRef(VT_I4)
      .ByRef(VT_I4)
      .Vector(VT_R8, 16)
      .Vector(VT_UI4, 8)
      .Write("seed-samples-arrays");
  // GetSignalMap with hand-laid descriptors: a vector of words, one without data.
  SeedWriter()
      .Call("GetSignalMap", F::Method)
      .U8(kBogusArray)
      .U8(3)  // VT_UI2
      .U8(1)
      .U8(0x02)
      .U8(1)
      .U8(3)
      .U8(0)
      .U8(4)
      .U8(0)
      .U8(0)
      .U8(kBogusArray)
      .U8(3)
      .U8(2)
      .U8(0x0C)
      .U8(1)
      .U8(3)
      .U8(0)
      .U8(2)
      .U8(0)
      .U8(3)
      .U8(0)
      .U8(0xF0)
      .Write("seed-hand-laid-arrays");
  SeedWriter()
      .Call("InitDriver", F::Method)
      .ByRef(VT_BSTR)
      .Call("SetupAiDlg", F::Method, 0x07)
      .Scalar(VT_BOOL, -1)
      .Write("seed-in-out-string");
  // Named arguments in any order, an unknown member and a wrong interface.
  SeedWriter()
      .U8(RowOf("ReadBitDo", F::Method))
      .U8(kFlagsOfRow)
      .U8(kOptArgPlan | 0x07)
      .U8(0)
      .U8(2)
      .U8(2)
      .U8(1)
      .U8(0)
      .Scalar(VT_I2, 3)
      .Scalar(VT_I2, 1)
      .U8(kRowMembers)
      .U32(0x7FFFFFFF)
      .U8(kFlagsWord)
      .U16(0x000F)
      .U8(0x1F)
      .U8(0)
      .Write("seed-named-unknown");
  SeedWriter()
      .U8(RowOf("WriteDo", F::Method))
      .U8(kFlagsNibble)
      .U8(0x03)
      .U8(0x67)
      .U8(1)
      .U8(0)
      .Scalar(VT_I2, 1)
      .U8(kRawType)
      .U16(0x0013)
      .Small(7)
      .Write("seed-malformed-params");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(WriteSeeds);
  (void)fuzz::Silence();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  InputReader in({AData, ASize});
  IDispatch* d = nullptr;
  QMX_FUZZ_CHECK(typelib::VornDriverFactory()->CreateInstance(
                     nullptr, IID_IDispatch, reinterpret_cast<void**>(&d)) == S_OK);
  for (std::size_t n = 0; n < kMaxCalls && !in.Empty(); ++n) CallOnce(in, *d);
  QMX_FUZZ_CHECK(d->Release() == 0);
  QMX_FUZZ_CHECK(!typelib::ModuleInUse());
  return 0;
}
