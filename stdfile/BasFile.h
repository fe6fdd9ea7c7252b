#pragma once
// TBasFile: reads and writes a stream of tagged items on a file that its owner has
// opened. The owner registers its variables in an item table, each under a 16-bit
// item code (ItemCode.h) with the variable's address; writing emits every
// registered item with the variable's current value, reading copies every stored
// item that is registered into its variable and skips the rest. Lists describe
// arrays of records, so that one registered field stands for that field in every
// element; lists nest up to 10 levels, and stored and registered element counts
// may differ (a reader takes what both have).
//
// An instance lives for one pass: the owner creates it on the open file, builds
// the table in two registration passes (FreeTab, register = count, GetTab(nTabVar),
// register = store), runs one read, write or counting pass and takes its Status.
//
// Input from the file is never trusted: every length is read and checked before it
// is used, nothing is allocated beyond one 64 KiB value, values are stored only
// inside registered variables (a stored field whose list chain is not the
// registered one stores nothing), and every loop advances through the file, so a
// damaged file ends in Status -1 or EWStdFile.
//
// Variables are reached through byte pointers and copied with memcpy, so they may
// sit at any address of a packed record; a wide-string variable is a
// std::u16string and must be properly aligned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "stdfile/EWStdFile.h"
#include "stdfile/HdPrefix.h"
#include "stdfile/ItemCode.h"

namespace qmx {

class TObjFile;

// Shared by the layers of one read: the owner's and those of the objects nested in
// its stream. An object reads up to its own end marker wherever its stored length
// says it ends, and a failed object read sends its container back to where that
// length says the item ends; a damaged file could thus have the same bytes read
// again and again. The pass may therefore move through a few times the file's
// bytes and no more (a read that runs out fails, without a message), so every pass
// ends in time linear in the file; and the user hears of the first failure of the
// whole pass only.
struct TpReadPass {
  std::int64_t Size = 0;    // the file's size, taken once at the start
  std::int64_t Budget = 0;  // bytes the pass may still read or skip
  bool Reported = false;    // a failure has been shown
};

// Which registration made an item table entry.
enum class TpDescVarVariant : std::uint8_t { Var, List, Field, Obj };

// One item table entry.
struct TpDescVarRec {
  std::uint16_t rCode = 0;
  std::int16_t Kind = 0;  // for owners; this layer neither sets nor reads it
  // The code's bits name the variant in a valid table; the entry keeps the call
  // that made it as well, so that a code that slipped through registration with
  // the wrong bits is never taken for another variant.
  TpDescVarVariant Variant = TpDescVarVariant::Var;

  struct TpList {
    std::uint16_t rParent = kNoParentList;  // enclosing list, or kNoParentList
    std::uint32_t rRecSize = 0;             // bytes between consecutive elements
    std::uint16_t rItems = 0;               // elements written, and elements a read may fill
    std::uint16_t rItem = 0;                // current element (SetItemList)
  } rList;
  struct TpField {
    bool fOk = false;
    std::uint16_t rList = 0;  // the field's own list
    std::uint16_t rVarSize = 0;
    std::uint8_t* rApField = nullptr;  // the field in element 0 of every enclosing list
  } rField;
  struct TpVar {
    bool fOk = false;
    std::uint16_t rVarSize = 0;
    std::uint8_t* rApVar = nullptr;
  } rVar;
  struct TpObj {
    bool fOk = false;
    TObjFile* rApObj = nullptr;
  } rObj;
};

class TBasFile {
 public:
  // The write cache size is clamped to 2048 ... 512000 bytes.
  static constexpr int kMinWrCacheSize = 2048;
  static constexpr int kMaxWrCacheSize = 512000;

  TBasFile(FileHandle AHandle, int AWrCacheSize);
  // Bytes still in the write cache are dropped: owners flush before.
  ~TBasFile() = default;
  TBasFile(const TBasFile&) = delete;
  TBasFile& operator=(const TBasFile&) = delete;

  // --- Item table ---------------------------------------------------------------
  bool GetTab(std::int16_t AMaxTabVar);
  void FreeTab();
  bool HasTab() const { return fHasTab; }
  std::span<const TpDescVarRec> Entries() const;

  // Without a table these only count (nTabVar + 1) and return false. With one
  // they check the code and raise EWStdFile, or append an entry and return true.
  // AVarSize by type: raw block, the variable's or element's size; short string,
  // the slot's size with its length byte; zero-terminated string, the buffer's
  // size with its terminator; wide string, the longest expected length (counting
  // only); fixed size types, unused.
  bool InsVar(std::uint16_t ACode, std::uint16_t AVarSize, void* AApVar);
  bool InsList(std::uint16_t ACode, std::uint16_t AParent, std::uint32_t ARecSize,
               std::uint16_t AnItems);
  // AApVar: the field inside element 0 of every enclosing list.
  bool InsField(std::uint16_t ACode, std::uint16_t AList, std::uint16_t AVarSize, void* AApVar);
  // The object is handed the handle of this layer's file for every pass it joins.
  bool InsObj(std::uint16_t ACode, TObjFile& AObj);

  // False (no exception) for a code that is not a registered list.
  bool SetList(std::uint16_t ACode, std::uint16_t AnItems);
  bool SetItemList(std::uint16_t ACode, std::uint16_t AnItem);

  // --- Primitive input and output (false and Status -1 on failure) ----------------
  bool FRead(void* Buf, std::uint16_t Count);
  bool FWrite(const void* Buf, std::uint16_t Count);
  // Length byte n and n characters, in a buffer of n + 2 bytes; empty when n is 0
  // or the read failed.
  std::vector<std::uint8_t> FReadStr();
  // u16 n and n characters, in a buffer of n + 1 bytes ending in a zero; empty
  // when n is 0 or the read failed.
  std::vector<std::uint8_t> FReadPAnsiChar();
  // u16 n and n UTF-16LE code units; the text up to the first NUL.
  std::u16string FReadUnicodeStr();
  // P: a short string (length byte, characters); nullptr writes one zero byte.
  bool FWriteStr(const void* P);
  // P: a zero-terminated 8-bit string; nullptr writes u16 0. The length is taken
  // modulo 65536.
  bool FWritePAnsiChar(const char* P);
  // At most 0x7FFF code units; a longer text is cut.
  bool FWriteUnicodeStr(std::u16string_view S);
  // Bytes taken, 0 when a needed flush failed; blocks larger than the cache go
  // straight to the file.
  int FileWriteCache(const void* Buffer, int Count);
  void InitWriteCache() { iWrCache = 0; }
  bool FlushWrite();

  // --- Header prefix -------------------------------------------------------------
  bool ReadHdPrefix(TpHdPrefix& hdPrefix);
  // Stores the checksum in hdPrefix.CheckSum, then puts the 136 bytes through the cache.
  bool WriteHdPrefix(TpHdPrefix& hdPrefix);
  std::uint8_t CalcCheckSum(const TpHdPrefix& hdPrefix) const;
  bool CheckSumOk(const TpHdPrefix& hdPrefix) const;

  // --- Item stream ---------------------------------------------------------------
  // Writes (fW false: only counts) every registered item and the end marker.
  bool WriteItems();
  // Reads from the current position up to the end marker or the end of the file.
  bool ReadItems();
  // The same inside the read of a containing stream (an object's items).
  bool ReadItems(TpReadPass& APass);
  // An upper bound of the header's and the stream's size in bytes; 0 when the
  // counting pass failed. 138 for an empty table.
  int CalcItemsSize();
  void AddSzItems(int Size) { tH += Size; }

  // --- Positioned access ---------------------------------------------------------
  bool SeekItem(std::uint16_t ACode);
  bool SkipList(std::uint16_t ACode, std::uint8_t AnLevels, std::int32_t AnItems);
  bool SkipVar(std::uint16_t ACode);
  // Read or replace the value of the item at the current position. Raw blocks:
  // at most the registered size is read into or written from apItem.
  bool ReadItem(std::uint16_t ACode, void* apItem);
  bool WriteItem(std::uint16_t ACode, const void* apItem);

  int FindCode(std::uint16_t ACode);
  int FindField(std::uint16_t ACode, std::uint16_t AList);

  // --- State the owner reads -----------------------------------------------------
  std::int16_t MaxTabVar = 0;
  std::size_t TabSize = 0;  // bytes of the table
  std::uint16_t vUserSize = 0;
  int WrCacheSize;
  int iWrCache = 0;
  FileHandle FHandle;
  std::int16_t Status = 0;
  bool fUnk = false;
  bool fItemInTabVar = false;
  std::int16_t nTabVar = 0;
  bool fW = true;
  std::int64_t tH = 0;

 private:
  struct StoredLevel {
    std::uint16_t Code = 0;
    std::uint16_t Count = 0;
  };
  struct RegLevel {
    std::uint32_t Count = 0;  // elements that may be stored
    std::uint32_t Stride = 0;
  };
  using StoredLevels = std::array<StoredLevel, kMaxListLevels + 1>;  // [1..k]
  using RegLevels = std::array<RegLevel, kMaxListLevels + 1>;

  bool CountOnly();
  TpDescVarRec& Append(std::uint16_t ACode, TpDescVarVariant AVariant);
  const TpDescVarRec* FindList(std::uint16_t ACode);

  void IoFailure(std::string_view AText);
  // Takes ACount bytes from the read pass's budget; false and Status -1 when it
  // has run out.
  bool Spend(std::int64_t ACount);
  void SystemFailure();
  bool ReadBytes(void* ABuf, std::size_t ACount);
  bool WriteBytes(const void* ABuf, std::size_t ACount);
  bool ReadU8(std::uint8_t& AValue);
  bool ReadU16(std::uint16_t& AValue);
  bool ReadU32(std::uint32_t& AValue);
  bool WriteU8(std::uint8_t AValue);
  bool WriteU16(std::uint16_t AValue);
  std::int64_t Tell();
  bool SeekTo(std::int64_t APos);
  bool SkipBytes(std::int64_t ACount);
  bool SkipElements(std::uint16_t ACode, std::uint64_t ATotal);
  bool SkipListItems(std::uint16_t ACode, std::uint8_t AnLevels, std::uint64_t ATotal);
  bool PrepAcessoItem(std::uint16_t ACode, std::size_t& ASize, const TpDescVarRec*& AEntry);
  std::uint8_t* Scratch(std::size_t ASize);

  void WriteVarItem(const TpDescVarRec& AEntry);
  void WriteObjItem(const TpDescVarRec& AEntry);
  void WriteFieldItem(const TpDescVarRec& AEntry);
  void WriteFieldLevel(const TpDescVarRec& AField,
                       const std::array<const TpDescVarRec*, kMaxListLevels + 1>& ALevels,
                       int ALevel, std::uint8_t* AAddr);
  void WriteValue(std::uint8_t AType, std::uint16_t AVarSize, std::size_t ARawSize,
                  const std::uint8_t* AAddr);
  bool WriteShortStr(const std::uint8_t* P, std::size_t AMaxChars);
  bool WritePChar(const char* P, std::size_t AMaxLen);

  void ReadVarItem(const TpDescVarRec& AEntry);
  void ReadObjItem(const TpDescVarRec& AEntry);
  void ReadFieldItem(std::uint16_t ACode);
  void ReadFieldLevel(const TpDescVarRec& AField, const StoredLevels& AStored,
                      const RegLevels& AReg, int ALevel, std::uint8_t* AAddr, bool ADrop);
  void ReadValue(std::uint8_t AType, std::uint16_t AVarSize, std::size_t ARawSize,
                 std::uint8_t* ADst);

  std::vector<TpDescVarRec> pTabVar;
  bool fHasTab = false;
  std::vector<std::uint8_t> pWriteCache;
  std::vector<std::uint8_t> ScratchBuf;
  TpReadPass* Pass = nullptr;  // the running read pass, if any
};

}  // namespace qmx
