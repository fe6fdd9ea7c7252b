/*
 * Reads and writes a stream of coded items between a file and registered program variables. Items
 * are registered into a table as plain variables, as lists (record arrays with a record size, a
 * count and a parent list), as fields (a value in every record of a list chain) or as nested
 * objects. Without a table, the Ins calls only count. WriteItems walks the table in registration
 * order, writing each item's code, list chain or length, and value; with fW false it only adds the
 * bytes into tH. ReadItems walks the file code by code, fills registered items and steps over the
 * rest by their stored lengths, within a byte budget. Status keeps the first failure, every
 * primitive stops once it is set, and IoFailure shows at most one message.
 */
#include "stdfile/BasFile.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/ByteOrder.h"
#include "platform/MessageBox.h"
#include "stdfile/ObjFile.h"

namespace qmx {

// Fixed-size values are copied byte for byte between variables and file, so the file's
// little-endian order is kept only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "fixed-size items are the variables' memory images, stored little-endian");

namespace {

// Shown for a short read, and also for a short or failed write.
constexpr const char* kEofText = "Fim de arquivo não esperado.";

// A read pass may move through this many times the bytes ahead of it, plus a
// little: an intact file, whatever its objects' stored lengths, is read once; a
// damaged one needs a few rounds where a failed object sends its container back.
constexpr std::int64_t kReadPassRounds = 4;
// With 1000 bytes between the start of the read and the end of the file, a pass may move through 4
// * 1000 + 65536 = 69536 bytes of reads and forward skips.
constexpr std::int64_t kReadPassSlack = 65536;

// Formats into a 256-byte buffer. Longer output is cut to 255 characters, and an encoding error
// gives an empty string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* AFormat, ...) {
  char buf[256];
  va_list args;
  va_start(args, AFormat);
  const int n = std::vsnprintf(buf, sizeof buf, AFormat, args);
  va_end(args);
  return std::string(
      buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// The code as "%.4X" prints it: unsigned, at least four digits.
unsigned Hex(std::uint16_t ACode) {
  // Widened to unsigned so that %.4X receives the argument type it expects.
  return ACode;
}
// The code taken as a signed 16-bit value: from 0x8000 up it prints as FFFFxxxx.
unsigned SignedHex(std::uint16_t ACode) {
  // For example, 0x8001 becomes -32767 and then 0xFFFF8001.
  return static_cast<unsigned>(static_cast<int>(static_cast<std::int16_t>(ACode)));
}
int Num(std::uint16_t ACode) {
  return ItemNumber(ACode);
}

// The types that have a stored value form: raw block, fixed-size, short string, wide string and
// PChar.
bool IsValueType(std::uint8_t AType) {
  return AType == kItemRaw || IsFixedSizeType(AType) || AType == kItemShortStr ||
         AType == kItemWideStr || AType == kItemPChar;
}

// Characters a short-string slot of ASlotSize bytes holds next to its length byte.
std::size_t ShortStrChars(std::uint16_t ASlotSize) {
  // One byte of the slot is the length, and that byte caps the text at 255 characters: a slot of
  // 10 holds 9, a slot of 300 holds 255, and a slot of 0 holds none.
  return ASlotSize == 0 ? 0 : std::min<std::size_t>(ASlotSize - 1u, 255);
}

// Gives the largest uint64 instead of wrapping. Counts and sizes from a damaged file then only ask
// for a very long skip, which SkipBytes stops at the end of the file.
std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Clamps to the largest int64, for use as a signed position or length.
std::int64_t SatToInt64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

// Element counts of registered lists are signed 16-bit: 0 to 32767 elements.
std::uint32_t RegisteredCount(std::uint16_t AnItems) {
  // 0x8000 is -32768 and counts as 0 elements; 0x7FFF stays 32767.
  const auto n = static_cast<std::int16_t>(AnItems);
  return n < 0 ? 0u : static_cast<std::uint32_t>(n);
}

// The registered address holds a std::u16string object, not its characters.
std::u16string* WideAt(std::uint8_t* AAddr) {
  return static_cast<std::u16string*>(static_cast<void*>(AAddr));
}
const std::u16string* WideAt(const std::uint8_t* AAddr) {
  return static_cast<const std::u16string*>(static_cast<const void*>(AAddr));
}

}  // namespace

// The write cache size is clamped into its allowed range before the cache buffer is sized from it.
TBasFile::TBasFile(FileHandle AHandle, int AWrCacheSize)
    : WrCacheSize(std::clamp(AWrCacheSize, kMinWrCacheSize, kMaxWrCacheSize)),
      FHandle(AHandle),
      pWriteCache(static_cast<std::size_t>(WrCacheSize)) {}

// ---------------------------------------------------------------------------------
// Item table

bool TBasFile::GetTab(std::int16_t AMaxTabVar) {
  // Drops any previous table and its count. A negative maximum gives an empty table that still
  // counts as present, so later Ins calls register, and throw on the full table, instead of only
  // counting.
  FreeTab();
  MaxTabVar = std::max<std::int16_t>(AMaxTabVar, 0);
  TabSize = static_cast<std::size_t>(MaxTabVar) * sizeof(TpDescVarRec);
  pTabVar.resize(static_cast<std::size_t>(MaxTabVar));
  fHasTab = true;
  return true;
}

// After this, the Ins calls only count again.
void TBasFile::FreeTab() {
  nTabVar = 0;
  pTabVar.clear();
  pTabVar.shrink_to_fit();
  fHasTab = false;
}

std::span<const TpDescVarRec> TBasFile::Entries() const {
  // The min keeps the span within the table even if the count exceeds it.
  return {pTabVar.data(), std::min(pTabVar.size(), static_cast<std::size_t>(nTabVar))};
}

bool TBasFile::CountOnly() {
  // With a table present the caller registers for real; otherwise the call only adds one to the
  // count.
  if (fHasTab) return false;
  // The count stays within the table's 16-bit index; a registration beyond it
  // then fails on the full table instead of wrapping round.
  if (nTabVar < std::numeric_limits<std::int16_t>::max()) ++nTabVar;
  return true;
}

TpDescVarRec& TBasFile::Append(std::uint16_t ACode, TpDescVarVariant AVariant) {
  // A full table throws. The entry is reset to its defaults before the caller fills the fields of
  // its variant.
  if (nTabVar >= MaxTabVar) throw EWStdFile("WStdFile2: excedeu número máximo de variáveis");
  TpDescVarRec& e = pTabVar[static_cast<std::size_t>(nTabVar)];
  e = TpDescVarRec{};
  e.rCode = ACode;
  e.Variant = AVariant;
  ++nTabVar;
  return e;
}

// Rejects list or field codes, object types and codes already registered, in that order, each by
// throwing.
bool TBasFile::InsVar(std::uint16_t ACode, std::uint16_t AVarSize, void* AApVar) {
  if (CountOnly()) return false;
  assert(AApVar != nullptr);
  if ((ACode & (kItemFieldBit | kItemListBit)) != 0) {
    throw EWStdFile(Format("WStdFile2.InsVar: Código 0x%.4X (%d) é uma Lista ou Campo", Hex(ACode),
                           Num(ACode)));
  }
  if (ItemType(ACode) == kItemObject) {
    throw EWStdFile(
        Format("WStdFile2.InsVar: Código 0x%.4X (%d) é uma Variável", Hex(ACode), Num(ACode)));
  }
  if (FindCode(ACode) >= 0) {
    throw EWStdFile(
        Format("WStdFile2.InsVar: Código %.4X (%d) já foi utilizado", Hex(ACode), Num(ACode)));
  }
  TpDescVarRec& e = Append(ACode, TpDescVarVariant::Var);
  e.rVar.rVarSize = AVarSize;
  e.rVar.rApVar = static_cast<std::uint8_t*>(AApVar);
  return true;
}

// The parent must already be registered, so a chain of lists is registered from the outermost list
// inwards.
bool TBasFile::InsList(std::uint16_t ACode, std::uint16_t AParent, std::uint32_t ARecSize,
                       std::uint16_t AnItems) {
  if (CountOnly()) return false;
  if (!IsListCode(ACode)) {
    throw EWStdFile(
        Format("WStdFile2.InsList: Código 0x%.4X (%d) não é uma Lista", Hex(ACode), Num(ACode)));
  }
  if (ItemType(ACode) == kItemObject) {
    throw EWStdFile(
        Format("WStdFile2.InsList: Código 0x%.4X (%d) é um Objeto", Hex(ACode), Num(ACode)));
  }
  if (AParent != kNoParentList && FindCode(AParent) < 0) {
    throw EWStdFile(Format("WStdFile2.InsField: Lista Pai %.4X (%d) não foi declarada",
                           Hex(AParent), Num(AParent)));
  }
  if (FindCode(ACode) >= 0) {
    throw EWStdFile(
        Format("WStdFile2.InsList: Código 0x%.4X (%d) já foi utilizado", Hex(ACode), Num(ACode)));
  }
  TpDescVarRec& e = Append(ACode, TpDescVarVariant::List);
  e.rList.rParent = AParent;
  e.rList.rRecSize = ARecSize;
  e.rList.rItems = AnItems;
  e.rList.rItem = 0;
  return true;
}

// A field is identified by its code and its list together, so the same field code can be
// registered once for each list.
bool TBasFile::InsField(std::uint16_t ACode, std::uint16_t AList, std::uint16_t AVarSize,
                        void* AApVar) {
  if (CountOnly()) return false;
  assert(AApVar != nullptr);
  if (!IsFieldCode(ACode)) {
    throw EWStdFile(
        Format("WStdFile2.InsField: Código 0x%.4X (%d) é uma Campo", Hex(ACode), Num(ACode)));
  }
  if (ItemType(ACode) == kItemObject) {
    throw EWStdFile(
        Format("WStdFile2.InsField: Código 0x%.4X (%d) é um Objeto", Hex(ACode), Num(ACode)));
  }
  if (FindCode(AList) < 0) {
    throw EWStdFile(
        Format("WStdFile2.InsField: Lista %.4X (%d) não foi declarada", Hex(AList), Num(AList)));
  }
  if (FindField(ACode, AList) >= 0) {
    throw EWStdFile(
        Format("WStdFile2.InsField: Código %.4X (%d) / Lista %.4X (%d) já foi utilizado",
               Hex(ACode), Num(ACode), Hex(AList), Num(AList)));
  }
  TpDescVarRec& e = Append(ACode, TpDescVarVariant::Field);
  e.rField.rList = AList;
  e.rField.rVarSize = AVarSize;
  e.rField.rApField = static_cast<std::uint8_t*>(AApVar);
  return true;
}

// Only the object's address is kept, so the object must outlive its registration: writing and
// reading reach it through this pointer.
bool TBasFile::InsObj(std::uint16_t ACode, TObjFile& AObj) {
  if (CountOnly()) return false;
  if ((ACode & (kItemFieldBit | kItemListBit)) != 0) {
    throw EWStdFile(Format("WStdFile2.InsObj: Código 0x%.4X (%d) é uma Lista ou Campo", Hex(ACode),
                           Num(ACode)));
  }
  if (ItemType(ACode) != kItemObject) {
    throw EWStdFile(
        Format("WStdFile2.InsObj: Código 0x%.4X (%d) não é um Objeto", Hex(ACode), Num(ACode)));
  }
  if (FindCode(ACode) >= 0) {
    throw EWStdFile(
        Format("WStdFile2.InsObj: Código %.4X (%d) já foi utilizado", Hex(ACode), Num(ACode)));
  }
  TpDescVarRec& e = Append(ACode, TpDescVarVariant::Obj);
  e.rObj.rApObj = &AObj;
  return true;
}

// Sets a registered list's element count. For a code that is not a registered list it returns
// false, without throwing.
bool TBasFile::SetList(std::uint16_t ACode, std::uint16_t AnItems) {
  if (!IsListCode(ACode)) return false;
  const int i = FindCode(ACode);
  if (i < 0 || pTabVar[static_cast<std::size_t>(i)].Variant != TpDescVarVariant::List) return false;
  pTabVar[static_cast<std::size_t>(i)].rList.rItems = AnItems;
  return true;
}

bool TBasFile::SetItemList(std::uint16_t ACode, std::uint16_t AnItem) {
  // The counting registration pass has no table to look in; like the Ins... calls
  // it only passes by.
  if (!fHasTab) return false;
  // Unlike SetList, a code that is not a registered list throws here.
  if (!IsListCode(ACode)) {
    throw EWStdFile(Format("WStdFile2.SetItemList: Código 0x%.4X (%d) não é uma Lista", Hex(ACode),
                           Num(ACode)));
  }
  if (ItemType(ACode) == kItemObject) {
    throw EWStdFile(
        Format("WStdFile2.SetItemList: Código 0x%.4X (%d) é um Objeto", Hex(ACode), Num(ACode)));
  }
  const int i = FindCode(ACode);
  if (i < 0 || pTabVar[static_cast<std::size_t>(i)].Variant != TpDescVarVariant::List) {
    throw EWStdFile(
        Format("WStdFile2.SetItemList: Código 0x%.4X (%d) não encontrado", Hex(ACode), Num(ACode)));
  }
  pTabVar[static_cast<std::size_t>(i)].rList.rItem = AnItem;
  return true;
}

// Linear search in registration order. fItemInTabVar records whether this lookup found its code.
// Field codes never match here; fields are found by code and list together through FindField.
int TBasFile::FindCode(std::uint16_t ACode) {
  fItemInTabVar = false;
  if (!fHasTab || IsFieldCode(ACode)) return -1;
  const std::span<const TpDescVarRec> tab = Entries();
  for (std::size_t i = 0; i < tab.size(); ++i) {
    if (tab[i].rCode == ACode) {
      fItemInTabVar = true;
      return static_cast<int>(i);
    }
  }
  return -1;
}

int TBasFile::FindField(std::uint16_t ACode, std::uint16_t AList) {
  // A code without the field bit is looked up as a plain item.
  if (!IsFieldCode(ACode)) return FindCode(ACode);
  fItemInTabVar = false;
  if (!fHasTab) return -1;
  const std::span<const TpDescVarRec> tab = Entries();
  for (std::size_t i = 0; i < tab.size(); ++i) {
    if (tab[i].Variant == TpDescVarVariant::Field && tab[i].rCode == ACode &&
        tab[i].rField.rList == AList) {
      fItemInTabVar = true;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A registered list entry, or nullptr. A code registered as a variable or object
// is no list, whatever its bits.
const TpDescVarRec* TBasFile::FindList(std::uint16_t ACode) {
  const int i = FindCode(ACode);
  if (i < 0) return nullptr;
  const TpDescVarRec& e = pTabVar[static_cast<std::size_t>(i)];
  return e.Variant == TpDescVarVariant::List ? &e : nullptr;
}

// ---------------------------------------------------------------------------------
// Primitive input and output

// The user hears of the first failure only: Status stays -1 from then on and every
// later step of the pass stops at it. Inside a read pass that is the first failure
// of the whole pass, so that a file of many damaged objects shows one message.
void TBasFile::IoFailure(std::string_view AText) {
  bool first = Status == 0;
  Status = -1;
  if (Pass != nullptr) {
    first = first && !Pass->Reported;
    Pass->Reported = true;
  }
  if (first) ShowMessageBox(MsgKind::Error, MsgButtons::Ok, AText);
}

// Outside a read pass nothing is counted. A count beyond what remains fails the pass quietly:
// Status becomes -1 and no message is shown.
bool TBasFile::Spend(std::int64_t ACount) {
  if (Pass == nullptr) return true;
  if (ACount > Pass->Budget) {
    Status = -1;
    return false;
  }
  Pass->Budget -= ACount;
  return true;
}

void TBasFile::SystemFailure() {
  IoFailure(SystemErrorText(FileLastError()));
}

// After any earlier failure this fails at once, so a chain of reads stops at the first failure.
bool TBasFile::ReadBytes(void* ABuf, std::size_t ACount) {
  if (Status != 0) return false;
  if (ACount == 0) return true;
  const std::int64_t n = FileRead(FHandle, ABuf, ACount);
  if (n < 0) {
    SystemFailure();
    return false;
  }
  if (static_cast<std::size_t>(n) < ACount) {
    IoFailure(kEofText);
    return false;
  }
  // What was read counts, so that a length beyond the file is still reported as
  // the end of the file.
  return Spend(n);
}

bool TBasFile::WriteBytes(const void* ABuf, std::size_t ACount) {
  if (Status != 0) return false;
  const auto* p = static_cast<const std::uint8_t*>(ABuf);
  // Pieces are at most 0x10000 bytes, a cache-sized block goes in one step.
  while (ACount > 0) {
    // FileWriteCache takes an int count, and a piece of at most 0x10000 bytes always fits in one.
    const int piece = static_cast<int>(std::min<std::size_t>(ACount, 0x10000));
    if (FileWriteCache(p, piece) < piece) {
      IoFailure(kEofText);
      return false;
    }
    p += piece;
    ACount -= static_cast<std::size_t>(piece);
  }
  return true;
}

bool TBasFile::ReadU8(std::uint8_t& AValue) {
  return ReadBytes(&AValue, 1);
}

bool TBasFile::ReadU16(std::uint16_t& AValue) {
  std::array<std::uint8_t, 2> b{};
  if (!ReadBytes(b.data(), b.size())) return false;
  AValue = le::LoadU16(b, 0);
  return true;
}

bool TBasFile::ReadU32(std::uint32_t& AValue) {
  std::array<std::uint8_t, 4> b{};
  if (!ReadBytes(b.data(), b.size())) return false;
  AValue = le::LoadU32(b, 0);
  return true;
}

bool TBasFile::WriteU8(std::uint8_t AValue) {
  return WriteBytes(&AValue, 1);
}

bool TBasFile::WriteU16(std::uint16_t AValue) {
  std::array<std::uint8_t, 2> b{};
  le::StoreU16(b, 0, AValue);
  return WriteBytes(b.data(), b.size());
}

// Does not check Status first. A failed query reports the system error and returns the negative
// position.
std::int64_t TBasFile::Tell() {
  const std::int64_t pos = FileSeek(FHandle, 0, SeekOrigin::Current);
  if (pos < 0) SystemFailure();
  return pos;
}

bool TBasFile::SeekTo(std::int64_t APos) {
  if (Status != 0) return false;
  if (FileSeek(FHandle, APos, SeekOrigin::Beginning) < 0) {
    SystemFailure();
    return false;
  }
  return true;
}

// Moves by ACount bytes. A move past the end of the file stops at the end: what
// lies beyond reads as the end of the file either way, and a count that a damaged
// file blew up to an absurd size never reaches the system.
bool TBasFile::SkipBytes(std::int64_t ACount) {
  if (Status != 0) return false;
  const std::int64_t pos = Tell();
  const std::int64_t size = FileSize(FHandle);
  if (pos < 0 || size < 0) {
    if (Status == 0) SystemFailure();
    return false;
  }
  std::int64_t target = 0;
  if (ACount >= 0) {
    // Never backwards: every skip moves the pass on.
    target = ACount > size - pos ? std::max(pos, size) : pos + ACount;
    if (!Spend(target - pos)) return false;
  } else {
    // Backward moves are not charged to the budget. A target before the start of the file fails
    // without a message.
    target = pos + ACount;
    if (target < 0) {
      Status = -1;
      return false;
    }
  }
  return SeekTo(target);
}

// Never null, even for 0 bytes: callers pass it on to memcpy.
std::uint8_t* TBasFile::Scratch(std::size_t ASize) {
  // The buffer is reused and may be reallocated, so a pointer from it is good only until the next
  // call.
  if (ScratchBuf.size() < std::max<std::size_t>(ASize, 1))
    ScratchBuf.resize(std::max<std::size_t>(ASize, 1));
  return ScratchBuf.data();
}

bool TBasFile::FRead(void* Buf, std::uint16_t Count) {
  return ReadBytes(Buf, Count);
}

bool TBasFile::FWrite(const void* Buf, std::uint16_t Count) {
  return WriteBytes(Buf, Count);
}

// Returns the length byte, the characters and a zero byte: a stored length of 3 gives 5 bytes. The
// result is empty on a failure or a length of 0.
std::vector<std::uint8_t> TBasFile::FReadStr() {
  std::uint8_t n = 0;
  if (!ReadU8(n) || n == 0) return {};
  std::vector<std::uint8_t> buf(n + 2u, 0);
  buf[0] = n;
  if (!ReadBytes(buf.data() + 1, n)) return {};
  return buf;
}

// Returns the n characters followed by a zero byte. The result is empty on a failure or a length
// of 0.
std::vector<std::uint8_t> TBasFile::FReadPAnsiChar() {
  std::uint16_t n = 0;
  if (!ReadU16(n) || n == 0) return {};
  std::vector<std::uint8_t> buf(n + 1u, 0);
  if (!ReadBytes(buf.data(), n)) return {};
  return buf;
}

// Reads all n units, so the stream stays in step, but keeps only the units before the first zero
// unit.
std::u16string TBasFile::FReadUnicodeStr() {
  std::uint16_t n = 0;
  if (!ReadU16(n) || n == 0) return {};
  const std::size_t bytes = 2u * n;
  std::uint8_t* raw = Scratch(bytes);
  if (!ReadBytes(raw, bytes)) return {};
  std::u16string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = static_cast<char16_t>(le::LoadU16({raw, bytes}, 2 * i));
    if (unit == u'\0') break;
    s.push_back(unit);
  }
  return s;
}

// A null pointer writes length 0. Otherwise the stored length is capped: a string of length 20
// written with AMaxChars 9 stores 9 characters.
bool TBasFile::WriteShortStr(const std::uint8_t* P, std::size_t AMaxChars) {
  if (P == nullptr) return WriteU8(0);
  const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(P[0], AMaxChars));
  return WriteU8(n) && WriteBytes(P + 1, n);
}

bool TBasFile::FWriteStr(const void* P) {
  return WriteShortStr(static_cast<const std::uint8_t*>(P), 255);
}

// The length stops at the first zero byte or at AMaxLen. The stored count is its low 16 bits.
bool TBasFile::WritePChar(const char* P, std::size_t AMaxLen) {
  if (P == nullptr) return WriteU16(0);
  const auto n = static_cast<std::uint16_t>(strnlen(P, AMaxLen) & 0xFFFFu);
  return WriteU16(n) && WriteBytes(P, n);
}

bool TBasFile::FWritePAnsiChar(const char* P) {
  if (P == nullptr) return WriteU16(0);
  const auto n = static_cast<std::uint16_t>(std::strlen(P) & 0xFFFFu);
  return WriteU16(n) && WriteBytes(P, n);
}

// Longer strings are cut to kMaxWideStrLen units. Units are stored little-endian after the 16-bit
// count.
bool TBasFile::FWriteUnicodeStr(std::u16string_view S) {
  const std::size_t n = std::min(S.size(), kMaxWideStrLen);
  std::vector<std::uint8_t> b(2 + 2 * n);
  le::StoreU16(b, 0, static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) le::StoreU16(b, 2 + 2 * i, S[i]);
  return WriteBytes(b.data(), b.size());
}

// Flushes first when the data does not fit behind what is cached. Data larger than the whole cache
// then goes straight to the file, after that flush, so the file keeps the order of the writes. For
// a 1000-byte cache holding 900 bytes, 200 more flush the 900 and are then cached. Returns the
// bytes taken, or 0 on a failed flush.
int TBasFile::FileWriteCache(const void* Buffer, int Count) {
  if (Count <= 0) return 0;
  if (iWrCache + Count > WrCacheSize && !FlushWrite()) return 0;
  if (Count > WrCacheSize) {
    const std::int64_t n = FileWrite(FHandle, Buffer, static_cast<std::size_t>(Count));
    return n < 0 ? 0 : static_cast<int>(n);
  }
  std::memcpy(pWriteCache.data() + iWrCache, Buffer, static_cast<std::size_t>(Count));
  iWrCache += Count;
  return Count;
}

// The cache is emptied before the write, so bytes of a failed flush are not written again by a
// later one.
bool TBasFile::FlushWrite() {
  const int pending = iWrCache;
  iWrCache = 0;
  if (pending == 0) return true;
  const std::int64_t n = FileWrite(FHandle, pWriteCache.data(), static_cast<std::size_t>(pending));
  if (n != pending) {
    IoFailure(kEofText);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Header prefix

bool TBasFile::ReadHdPrefix(TpHdPrefix& hdPrefix) {
  // The prefix always starts at offset 0. Its checksum is not checked here; CheckSumOk does that.
  HdPrefixBytes b{};
  if (!SeekTo(0) || !ReadBytes(b.data(), b.size())) return false;
  hdPrefix = DecodeHdPrefix(b);
  return true;
}

bool TBasFile::WriteHdPrefix(TpHdPrefix& hdPrefix) {
  if (!SeekTo(0)) return false;
  // The checksum is stored in the caller's prefix before encoding, so the caller's copy matches
  // what is written.
  hdPrefix.CheckSum = CalcCheckSum(hdPrefix);
  const HdPrefixBytes b = EncodeHdPrefix(hdPrefix);
  return WriteBytes(b.data(), b.size());
}

std::uint8_t TBasFile::CalcCheckSum(const TpHdPrefix& hdPrefix) const {
  return HdPrefixCheckSum(hdPrefix);
}

bool TBasFile::CheckSumOk(const TpHdPrefix& hdPrefix) const {
  return CalcCheckSum(hdPrefix) == hdPrefix.CheckSum;
}

// ---------------------------------------------------------------------------------
// Writing and counting

bool TBasFile::WriteItems() {
  // tH counts bytes from the start of the file: the header prefix, each item, then the 2-byte end
  // marker. With fW false nothing is written and only tH grows.
  tH = static_cast<std::int64_t>(kHdPrefixSize);
  const std::span<const TpDescVarRec> tab = Entries();
  for (const TpDescVarRec& e : tab) {
    switch (e.Variant) {
      // A list writes nothing of its own; its code and count appear in the level chain of each
      // field in it.
      case TpDescVarVariant::List:
        break;
      case TpDescVarVariant::Field:
        WriteFieldItem(e);
        break;
      case TpDescVarVariant::Var:
        WriteVarItem(e);
        break;
      case TpDescVarVariant::Obj:
        WriteObjItem(e);
        break;
    }
    // The walk stops at the first failed item.
    if (Status != 0) return false;
  }
  if (fW) WriteU16(kItemEndMarker);
  tH += 2;
  return Status == 0;
}

int TBasFile::CalcItemsSize() {
  // The guard sets fW back to true on every exit, including the throw from WriteFieldItem.
  struct RestoreWrite {
    TBasFile& f;
    ~RestoreWrite() { f.fW = true; }
  } restore{*this};
  fW = false;
  const bool ok = WriteItems();
  if (!ok) return 0;
  // A failed walk reports 0, and a size past the int range is reported as the largest int.
  return static_cast<int>(std::min<std::int64_t>(tH, std::numeric_limits<int>::max()));
}

// ARawSize is the byte count of a raw block; AVarSize bounds the string types.
void TBasFile::WriteValue(std::uint8_t AType, std::uint16_t AVarSize, std::size_t ARawSize,
                          const std::uint8_t* AAddr) {
  switch (AType) {
    case kItemRaw:
      WriteBytes(AAddr, ARawSize);
      break;
    case kItemShortStr:
      WriteShortStr(AAddr, ShortStrChars(AVarSize));
      break;
    case kItemWideStr:
      FWriteUnicodeStr(*WideAt(AAddr));
      break;
    case kItemPChar:
      WritePChar(static_cast<const char*>(static_cast<const void*>(AAddr)), AVarSize);
      break;
    default:
      if (IsFixedSizeType(AType)) WriteBytes(AAddr, kItemFixedSize[AType]);
      break;
  }
}

void TBasFile::WriteVarItem(const TpDescVarRec& AEntry) {
  const std::uint16_t code = AEntry.rCode;
  const std::uint8_t type = ItemType(code);
  const std::uint16_t size = AEntry.rVar.rVarSize;
  // A variable of a type without a stored form would leave a code that no reader
  // can step over.
  if (!IsValueType(type)) {
    Status = -1;
    return;
  }
  if (fW) WriteU16(code);
  tH += 2;
  if (Status != 0) return;
  if (fW) {
    // A raw block stores its 16-bit length before its bytes.
    if (type == kItemRaw) WriteU16(size);
    WriteValue(type, size, size, AEntry.rVar.rApVar);
  }
  // Counted sizes follow the slot size, not the stored text: a ShortStr slot of 20 counts 21
  // bytes, and a WideStr slot of 20 counts 42.
  switch (type) {
    case kItemRaw:
      tH += size + 2;
      break;
    case kItemShortStr:
      tH += size + 1;
      break;
    case kItemWideStr:
      tH += (size + 1) * 2;
      break;
    case kItemPChar:
      tH += size + 2;
      break;
    default:
      tH += kItemFixedSize[type];
      break;
  }
}

// The object's length is not known before its stream is in the file: a
// placeholder goes first and is filled in once the object has written. The cache
// is flushed before the object writes, so its stream follows the length directly.
void TBasFile::WriteObjItem(const TpDescVarRec& AEntry) {
  TObjFile& obj = *AEntry.rObj.rApObj;
  if (fW) WriteU16(AEntry.rCode);
  tH += 2;
  if (Status != 0) return;
  // Counting: the object counts its own items into its size, after the length field's 4 bytes. The
  // handle is set before each use of the object, whether counting or writing.
  if (!fW) {
    obj.FHandle = FHandle;
    tH += 4 + obj.ItemsSize();
    return;
  }
  const std::array<std::uint8_t, 4> placeholder{};
  if (!WriteBytes(placeholder.data(), placeholder.size()) || !FlushWrite()) return;
  // With the cache flushed, the file position is where the object's stream starts.
  const std::int64_t start = Tell();
  if (start < 0) return;
  obj.FHandle = FHandle;
  if (!obj.SaveStdFile()) {
    // The object's own status is carried over, or -1 when it set none.
    Status = obj.ObjFileStatus != 0 ? obj.ObjFileStatus : std::int16_t{-1};
    return;
  }
  const std::int64_t end = Tell();
  if (end < 0) return;
  const std::int64_t length = end - start;
  if (length < 0 || length > std::numeric_limits<std::uint32_t>::max()) {
    Status = -1;
    return;
  }
  std::array<std::uint8_t, 4> b{};
  le::StoreU32(b, 0, static_cast<std::uint32_t>(length));
  // For example, with start 100 and end 340, the length 240 goes into the placeholder at bytes 96
  // to 99. It is written straight to the file, past the cache, so that it lands where the seek put
  // it.
  if (!SeekTo(start - 4)) return;
  if (FileWrite(FHandle, b.data(), b.size()) != static_cast<std::int64_t>(b.size())) {
    IoFailure(kEofText);
    return;
  }
  SeekTo(end);
  tH += 4 + length;
}

void TBasFile::WriteFieldItem(const TpDescVarRec& AEntry) {
  const std::uint16_t code = AEntry.rCode;
  const std::uint8_t type = ItemType(code);
  const std::uint16_t size = AEntry.rField.rVarSize;
  if (!IsValueType(type)) {
    Status = -1;
    return;
  }
  // Level 1 is the field's own list, each next level the parent of the one before.
  std::array<const TpDescVarRec*, kMaxListLevels + 1> levels{};
  int k = 0;
  std::uint16_t list = AEntry.rField.rList;
  do {
    // k reaches the limit only when the chain has more levels than kMaxListLevels.
    if (k == kMaxListLevels) {
      Status = -1;
      throw EWStdFile(
          Format("WStdFile2.WriteItems: Código 0x%.4X (%d)\rexcedeu limite de listas encadeadas",
                 SignedHex(code), Num(code)));
    }
    const TpDescVarRec* level = FindList(list);
    if (level == nullptr) return;  // a chain through an unknown list: the field is left out
    levels[static_cast<std::size_t>(++k)] = level;
    list = level->rList.rParent;
  } while (list != kNoParentList);

  // vUserSize carries the raw element size on to WriteFieldLevel and the length written below.
  if (type == kItemRaw) vUserSize = size;
  if (fW) {
    // Stored header: the code, the level count, then each level from the outermost inwards as list
    // code and count. For a field in list A (5 elements) whose parent B has 3, this is B,3 then
    // A,5: 3 + 4 * 2 = 11 bytes.
    WriteU16(code);
    WriteU8(static_cast<std::uint8_t>(k));
    for (int j = k; j >= 1; --j) {
      const TpDescVarRec& l = *levels[static_cast<std::size_t>(j)];
      WriteU16(l.rCode);
      // The count stored is the count of elements that follow, so a reader stays
      // in step even when a list was set to a count beyond 32767.
      WriteU16(static_cast<std::uint16_t>(RegisteredCount(l.rList.rItems)));
    }
    if (type == kItemRaw) WriteU16(vUserSize);
  }
  tH += 3 + 4 * k + (type == kItemRaw ? 2 : 0);
  if (Status != 0) return;

  // The element count is the product of the level counts: 3 * 5 = 15 in that example. Fifteen
  // elements of a 10-byte ShortStr slot then count 15 * 11 = 165 bytes.
  std::uint64_t elements = 1;
  for (int j = 1; j <= k; ++j) {
    elements = SatMul(elements, RegisteredCount(levels[static_cast<std::size_t>(j)]->rList.rItems));
  }
  std::uint64_t each = 0;
  switch (type) {
    case kItemRaw:
      each = vUserSize;
      break;
    case kItemShortStr:
    case kItemPChar:
      each = size + 1u;
      break;
    case kItemWideStr:
      each = (size + 1u) * 2u;
      break;
    default:
      each = kItemFixedSize[type];
      break;
  }
  const std::int64_t bytes = SatToInt64(SatMul(elements, each));
  // The sum is capped at the largest int64 instead of overflowing.
  tH = bytes > std::numeric_limits<std::int64_t>::max() - tH
           ? std::numeric_limits<std::int64_t>::max()
           : tH + bytes;
  if (fW) WriteFieldLevel(AEntry, levels, k, AEntry.rField.rApField);
}

// Walks from the outermost level inwards. At each level, element i lies at the address so far plus
// i times that list's record size, and level 1 writes the value. With B's stride 64 and A's stride
// 8, element B[1].A[2] is at base + 64 + 16.
void TBasFile::WriteFieldLevel(const TpDescVarRec& AField,
                               const std::array<const TpDescVarRec*, kMaxListLevels + 1>& ALevels,
                               int ALevel, std::uint8_t* AAddr) {
  const TpDescVarRec& level = *ALevels[static_cast<std::size_t>(ALevel)];
  const std::uint32_t count = RegisteredCount(level.rList.rItems);
  const std::size_t stride = level.rList.rRecSize;
  const std::uint8_t type = ItemType(AField.rCode);
  for (std::uint32_t i = 0; i < count && Status == 0; ++i) {
    std::uint8_t* addr = AAddr + i * stride;
    if (ALevel > 1) {
      WriteFieldLevel(AField, ALevels, ALevel - 1, addr);
    } else {
      WriteValue(type, AField.rField.rVarSize, vUserSize, addr);
    }
  }
}

// ---------------------------------------------------------------------------------
// Reading

bool TBasFile::ReadItems() {
  // The budget is four rounds of the bytes from the current position to the end of the file, plus
  // the slack.
  TpReadPass pass;
  pass.Size = FileSize(FHandle);
  const std::int64_t start = FileSeek(FHandle, 0, SeekOrigin::Current);
  if (pass.Size < 0 || start < 0) {
    fUnk = false;
    SystemFailure();
    return false;
  }
  pass.Budget = kReadPassRounds * std::max<std::int64_t>(pass.Size - start, 0) + kReadPassSlack;
  return ReadItems(pass);
}

bool TBasFile::ReadItems(TpReadPass& APass) {
  fUnk = false;
  struct PassScope {
    TBasFile& f;
    // Pass is cleared on every exit, throws included, so I/O after the read is not charged to a
    // finished pass.
    ~PassScope() { f.Pass = nullptr; }
  } scope{*this};
  Pass = &APass;
  while (Status == 0) {
    const std::int64_t pos = Tell();
    // A stream that ends without its end marker ends the pass here, without reporting the end of
    // the file.
    if (pos < 0 || pos >= APass.Size) break;
    std::uint16_t code = 0;
    if (!ReadU16(code) || code == kItemEndMarker) break;
    if (IsFieldCode(code)) {
      ReadFieldItem(code);
      continue;
    }
    const int i = FindCode(code);
    // Codes that are not registered, or are registered as lists, are stepped over by their stored
    // length.
    if (i < 0 || pTabVar[static_cast<std::size_t>(i)].Variant == TpDescVarVariant::List) {
      SkipVar(code);
      continue;
    }
    const TpDescVarRec& e = pTabVar[static_cast<std::size_t>(i)];
    if (e.Variant == TpDescVarVariant::Obj) {
      ReadObjItem(e);
    } else {
      ReadVarItem(e);
    }
  }
  return Status == 0;
}

// A null ADst reads the value and discards it, which keeps the stream in step for dropped
// elements.
void TBasFile::ReadValue(std::uint8_t AType, std::uint16_t AVarSize, std::size_t ARawSize,
                         std::uint8_t* ADst) {
  switch (AType) {
    case kItemRaw: {
      std::uint8_t* buf = Scratch(ARawSize);
      if (ReadBytes(buf, ARawSize) && ADst != nullptr) {
        // At most the variable's size is kept; a longer stored block is read whole and cut.
        std::memcpy(ADst, buf, std::min<std::size_t>(AVarSize, ARawSize));
      }
      return;
    }
    case kItemShortStr: {
      const std::vector<std::uint8_t> s = FReadStr();
      if (Status != 0 || ADst == nullptr || AVarSize == 0) return;
      const std::size_t n = s.empty() ? 0 : s[0];
      // A stored string of 30 characters read into a slot of 10 keeps 9.
      const std::size_t keep = std::min(n, ShortStrChars(AVarSize));
      ADst[0] = static_cast<std::uint8_t>(keep);
      if (keep > 0) std::memcpy(ADst + 1, s.data() + 1, keep);
      return;
    }
    case kItemWideStr: {
      std::u16string s = FReadUnicodeStr();
      if (Status == 0 && ADst != nullptr) *WideAt(ADst) = std::move(s);
      return;
    }
    case kItemPChar: {
      const std::vector<std::uint8_t> s = FReadPAnsiChar();
      if (Status != 0 || ADst == nullptr || AVarSize == 0) return;
      const std::size_t n =
          s.empty()
              ? 0
              : strnlen(static_cast<const char*>(static_cast<const void*>(s.data())), s.size());
      // At most AVarSize - 1 characters are kept and a zero always follows: "abcdef" read into 4
      // bytes gives "abc" and a zero.
      const std::size_t keep = std::min<std::size_t>(n, AVarSize - 1u);
      if (keep > 0) std::memcpy(ADst, s.data(), keep);
      ADst[keep] = 0;
      return;
    }
    default:
      if (IsFixedSizeType(AType)) {
        const std::size_t size = kItemFixedSize[AType];
        ReadBytes(ADst != nullptr ? ADst : Scratch(size), size);
      } else {
        // A type without a stored form cannot be stepped over, so the pass fails, without a
        // message.
        Status = -1;
      }
      return;
  }
}

void TBasFile::ReadVarItem(const TpDescVarRec& AEntry) {
  const std::uint8_t type = ItemType(AEntry.rCode);
  std::size_t rawSize = 0;
  // Only raw blocks carry a separate length here; the string types hold theirs inside their own
  // encoding.
  if (type == kItemRaw) {
    std::uint16_t n = 0;
    if (!ReadU16(n)) return;
    rawSize = n;
  }
  ReadValue(type, AEntry.rVar.rVarSize, rawSize, AEntry.rVar.rApVar);
}

// The object reads its own stream up to its own end marker, wherever the stored
// length says the stream ends, and the containing stream goes on right after that
// marker: a length that lies about an intact object loses nothing. Only when the
// object's read fails does the stream go on where the length says the item ends,
// which recovers the items after a damaged object. That position lies after the
// length field, so the containing read still moves on at every item, and the
// pass's budget bounds how often the bytes an object has read are read again.
void TBasFile::ReadObjItem(const TpDescVarRec& AEntry) {
  std::uint32_t length = 0;
  if (!ReadU32(length)) return;
  const std::int64_t pos = Tell();
  if (pos < 0) return;
  // Example: at pos 200 in a 1000-byte file, a length of 50 notes 250, and a length of 4000 is
  // capped at 1000. This uses Pass, so it must only run inside a read pass.
  const std::int64_t noted =
      std::min(pos + static_cast<std::int64_t>(length), std::max(pos, Pass->Size));
  TObjFile& obj = *AEntry.rObj.rApObj;
  obj.FHandle = FHandle;
  if (!obj.ReadStdFile(*Pass)) SeekTo(noted);
}

void TBasFile::ReadFieldItem(std::uint16_t ACode) {
  std::uint8_t k = 0;
  if (!ReadU8(k)) return;
  if (k < 1 || k > kMaxListLevels) {
    Status = -1;
    throw EWStdFile(
        Format("WStdFile2.ReadItems: Código 0x%.4X (%d)\rexcedeu limite de listas encadeadas",
               Hex(ACode), Num(ACode)));
  }
  StoredLevels stored{};
  std::uint64_t total = 1;
  // Levels are read from the outermost (j = k) to the innermost (j = 1), the order WriteFieldItem
  // writes them in.
  for (int j = k; j >= 1; --j) {
    StoredLevel& l = stored[static_cast<std::size_t>(j)];
    if (!ReadU16(l.Code) || !ReadU16(l.Count)) return;
    FindCode(l.Code);
    // The product saturates, so a damaged chain gives a huge count instead of a wrapped small one.
    total = SatMul(total, l.Count);
  }
  // The field is looked up by its code and its innermost list.
  const int i = FindField(ACode, stored[1].Code);
  if (i < 0) {
    // An unregistered field still has all its elements stepped over.
    SkipElements(ACode, total);
    return;
  }
  const TpDescVarRec& field = pTabVar[static_cast<std::size_t>(i)];
  const std::uint8_t type = ItemType(ACode);
  // The raw element size is read even when no element follows, because it is part of the header.
  if (type == kItemRaw && !ReadU16(vUserSize)) return;
  if (!IsValueType(type)) {
    Status = -1;
    return;
  }
  // Nothing to read: the loops below would only count through empty levels.
  if (total == 0 || (type == kItemRaw && vUserSize == 0)) return;

  // Elements are stored only when the stored levels are the registered chain from
  // the field's list outwards: an element's address is computed with the strides
  // of the registered lists, and a list the file names at the wrong place would
  // put it outside the owner's array.
  RegLevels reg{};
  bool known = true;
  const TpDescVarRec* below = nullptr;
  for (int j = 1; j <= k && known; ++j) {
    const std::uint16_t code = stored[static_cast<std::size_t>(j)].Code;
    const TpDescVarRec* level = FindList(code);
    // Each next stored level must be the registered parent of the level before it.
    if (level == nullptr || (below != nullptr && below->rList.rParent != code)) {
      known = false;
      break;
    }
    reg[static_cast<std::size_t>(j)] = {RegisteredCount(level->rList.rItems),
                                        level->rList.rRecSize};
    below = level;
  }
  // For an unknown chain, every element is still read, but into nothing.
  if (!known) reg = RegLevels{};
  ReadFieldLevel(field, stored, reg, k, known ? field.rField.rApField : nullptr, !known);
}

// Counts come from the file; strides and limits come from the registration. An element past the
// registered count at any level is read and dropped: with 5 stored at a level registered with 3,
// indices 3 and 4 are read into nothing.
void TBasFile::ReadFieldLevel(const TpDescVarRec& AField, const StoredLevels& AStored,
                              const RegLevels& AReg, int ALevel, std::uint8_t* AAddr, bool ADrop) {
  const std::uint32_t count = AStored[static_cast<std::size_t>(ALevel)].Count;
  const RegLevel& reg = AReg[static_cast<std::size_t>(ALevel)];
  const std::uint8_t type = ItemType(AField.rCode);
  for (std::uint32_t i = 0; i < count && Status == 0; ++i) {
    const bool drop = ADrop || i >= reg.Count;
    std::uint8_t* addr = drop ? nullptr : AAddr + static_cast<std::size_t>(i) * reg.Stride;
    if (ALevel > 1) {
      ReadFieldLevel(AField, AStored, AReg, ALevel - 1, addr, drop);
    } else {
      ReadValue(type, AField.rField.rVarSize, vUserSize, addr);
    }
  }
}

// ---------------------------------------------------------------------------------
// Skipping and positioned access

bool TBasFile::SkipVar(std::uint16_t ACode) {
  const std::uint8_t type = ItemType(ACode);
  switch (type) {
    case kItemRaw:
    // Raw and PChar both store a 16-bit byte count before their bytes.
    case kItemPChar: {
      std::uint16_t n = 0;
      if (ReadU16(n)) SkipBytes(n);
      break;
    }
    case kItemShortStr: {
      std::uint8_t n = 0;
      if (ReadU8(n)) SkipBytes(n);
      break;
    }
    case kItemWideStr: {
      std::uint16_t n = 0;
      // A wide string's count is in 2-byte units.
      if (ReadU16(n)) SkipBytes(2 * std::int64_t{n});
      break;
    }
    case kItemObject: {
      std::uint32_t n = 0;
      // An object's 32-bit length covers its whole stream.
      if (ReadU32(n)) SkipBytes(n);
      break;
    }
    default:
      if (IsFixedSizeType(type)) {
        SkipBytes(kItemFixedSize[type]);
      } else {
        Status = -1;
      }
      break;
  }
  return Status == 0;
}

bool TBasFile::SkipElements(std::uint16_t ACode, std::uint64_t ATotal) {
  const std::uint8_t type = ItemType(ACode);
  // Each string element takes at least one byte of the file, so these loops end
  // at the end of the file whatever count a damaged header claims.
  switch (type) {
    case kItemRaw: {
      std::uint16_t size = 0;
      // A raw field stores one element size for all its elements, so the skip is total times size.
      if (ReadU16(size)) SkipBytes(SatToInt64(SatMul(ATotal, size)));
      break;
    }
    case kItemShortStr:
      for (std::uint64_t i = 0; i < ATotal && Status == 0; ++i) {
        std::uint8_t n = 0;
        if (ReadU8(n)) SkipBytes(n);
      }
      break;
    case kItemWideStr:
      for (std::uint64_t i = 0; i < ATotal && Status == 0; ++i) {
        std::uint16_t n = 0;
        if (ReadU16(n)) SkipBytes(2 * std::int64_t{n});
      }
      break;
    case kItemPChar:
      for (std::uint64_t i = 0; i < ATotal && Status == 0; ++i) {
        std::uint16_t n = 0;
        if (ReadU16(n)) SkipBytes(n);
      }
      break;
    default:
      if (IsFixedSizeType(type)) {
        SkipBytes(SatToInt64(SatMul(ATotal, kItemFixedSize[type])));
      } else {
        Status = -1;
      }
      break;
  }
  return Status == 0;
}

bool TBasFile::SkipListItems(std::uint16_t ACode, std::uint8_t AnLevels, std::uint64_t ATotal) {
  // With AnLevels 0 the level chain is read from the file here, as it follows a field code. Levels
  // of 3 and 5 give 15 elements. A level code without the list bit ends the skip with false.
  if (AnLevels == 0) {
    std::uint8_t k = 0;
    if (!ReadU8(k)) return false;
    ATotal = 1;
    for (int j = 0; j < k; ++j) {
      std::uint16_t list = 0;
      std::uint16_t count = 0;
      if (!ReadU16(list)) return false;
      if (!IsListCode(list) || !ReadU16(count)) return false;
      ATotal = SatMul(ATotal, count);
    }
  }
  return SkipElements(ACode, ATotal);
}

bool TBasFile::SkipList(std::uint16_t ACode, std::uint8_t AnLevels, std::int32_t AnItems) {
  // A negative count skips no elements.
  return SkipListItems(ACode, AnLevels,
                       AnItems < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(AnItems));
}

// Scans forward item by item from the current position. On a match it steps back over the code, so
// the next read starts at it, as PrepAcessoItem expects. It returns false at the end marker or on
// a failure.
bool TBasFile::SeekItem(std::uint16_t ACode) {
  while (true) {
    std::uint16_t code = 0;
    if (!ReadU16(code)) return false;
    if (code == ACode) return SkipBytes(-2);
    if (code == kItemEndMarker) return false;
    if (IsFieldCode(code)) {
      SkipListItems(code, 0, 0);
    } else {
      SkipVar(code);
    }
    if (Status != 0) return false;
  }
}

// Must stand at the item's code. It reads the code and, for a raw block, the stored length into
// ASize. A different code fails without a message. Only fixed-size and raw items can be accessed
// in place; other types throw.
bool TBasFile::PrepAcessoItem(std::uint16_t ACode, std::size_t& ASize,
                              const TpDescVarRec*& AEntry) {
  std::uint16_t code = 0;
  if (!ReadU16(code)) return false;
  if (code != ACode) {
    Status = -1;
    return false;
  }
  const int i = FindCode(ACode);
  if (i < 0 || pTabVar[static_cast<std::size_t>(i)].Variant == TpDescVarVariant::List) {
    throw EWStdFile(Format("WStdFile2.PrepAcessoItem: Código 0x%.4X (%d) não encontrado",
                           Hex(ACode), Num(ACode)));
  }
  AEntry = &pTabVar[static_cast<std::size_t>(i)];
  const std::uint8_t type = ItemType(ACode);
  if (IsFixedSizeType(type)) {
    ASize = kItemFixedSize[type];
  } else if (type == kItemRaw) {
    std::uint16_t n = 0;
    if (!ReadU16(n)) return false;
    ASize = n;
  } else {
    throw EWStdFile(Format("WStdFile2.PrepAcessoItem: Código 0x%.4X (%d) tipo inválido", Hex(ACode),
                           Num(ACode)));
  }
  return Status == 0;
}

bool TBasFile::ReadItem(std::uint16_t ACode, void* apItem) {
  std::size_t size = 0;
  const TpDescVarRec* e = nullptr;
  if (!PrepAcessoItem(ACode, size, e)) return false;
  if (ItemType(ACode) != kItemRaw) return ReadBytes(apItem, size);
  // A stored block longer than the variable fills the variable and is read past.
  const std::size_t keep = std::min<std::size_t>(size, e->rVar.rVarSize);
  // A stored block of 12 bytes into an 8-byte variable: 8 bytes go into the variable and 4 into
  // scratch.
  return ReadBytes(apItem, keep) && ReadBytes(Scratch(size - keep), size - keep);
}

bool TBasFile::WriteItem(std::uint16_t ACode, const void* apItem) {
  std::size_t size = 0;
  const TpDescVarRec* e = nullptr;
  if (!PrepAcessoItem(ACode, size, e)) return false;
  // A stored block longer than the variable cannot be replaced from it.
  if (ItemType(ACode) == kItemRaw && size > e->rVar.rVarSize) {
    Status = -1;
    return false;
  }
  // Only the value bytes are replaced; the code and any length stay as stored. They go through the
  // write cache.
  return WriteBytes(apItem, size);
}

}  // namespace qmx
