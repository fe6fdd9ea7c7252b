#pragma once
// TpSetupDriver: the driver setup (range and resolution indices, two switches and
// up to four hosts with their addresses, identity texts, bit counts and
// sample-frequency table), and InitSetupDriver, which fills it with the defaults.
//
// These records have the exact byte layout of the setup file's content, without
// gaps: the setup file registers its items by byte offset, steps through the
// hosts by 195 bytes and stores each Boolean together with the byte after it.
// Many numeric fields therefore sit at odd offsets (and the record itself may sit
// at an odd address inside another): they are held as Unaligned values, which
// read and write like the number they hold but can never be bound by a typed
// pointer or reference. The packing pins the layout all the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "params/ParamSet.h"
#include "params/Unaligned.h"
#include "platform/ShortString.h"

namespace qmx {

inline constexpr std::size_t kMaxHosts = 4;

// A default text only: the first three octets of a private network, each
// followed by a dot. Nothing is ever sent to an address built from it unless a
// client configures that address itself.
inline constexpr std::string_view kDefaultNetPrefix = "192.168.0.";
inline constexpr int kDefaultHostSuffix = 32;  // host h defaults to prefix + (32 + h)
inline constexpr std::string_view kDefaultDevModel = "QMX4800";
inline constexpr std::string_view kDefaultDevTagPrefix = "Unidade ";  // + 'A' + h
inline constexpr std::int16_t kDefaultNBitsDi = 2;
inline constexpr std::int16_t kDefaultNBitsDo = 2;
// The table used when the device's own cannot be read; the first 12 entries are
// the valid ones.
inline constexpr std::int16_t kDefaultNSampFreq = 12;
inline constexpr TpTabSampFreq kDefaultTabFS = {
    1.0f,    5.0f,    25.0f,   50.0f,   100.0f,   200.0f,   250.0f, 400.0f, 500.0f, 800.0f,
    1000.0f, 2000.0f, 4000.0f, 8000.0f, 12000.0f, 24000.0f, 1.0f,   1.0f,   1.0f,   1.0f};

#pragma pack(push, 1)

using PackedInt16 = Unaligned<std::int16_t>;

struct TpCtrDataRec {
  PackedInt16 CtrMode;
};
using TpCtrData = std::array<TpCtrDataRec, kCtrChannels>;

struct TpHostDataRec {
  TpTextStr sHostIP;  // device address, dotted decimal
  TpTextStr sPcIP;    // PC interface address; empty for the default
  TpTextStr sDevModel;
  TpTextStr sDevSN;
  TpTextStr sDevTag;
  PackedInt16 nBitsDi;
  PackedInt16 nBitsDo;
  PackedInt16 nSampFreq;                         // valid entries at the start of TabFS
  UnalignedArray<float, kTabSampFreqLen> TabFS;  // Hz, ascending in the valid part
  TpCtrData CtrData{};
};
using TpHostData = std::array<TpHostDataRec, kMaxHosts>;

struct TpSetupDriver {
  PackedInt16 iAiRange;
  PackedInt16 iFResol;
  PackedInt16 iTResol;
  // One-byte Booleans, 0 false and any other value true. Kept as bytes because
  // the setup file restores each together with the byte after it, so any value
  // may arrive here; reading such a byte as bool would be undefined.
  std::uint8_t fSlave = 0;
  std::uint8_t ShowPanel = 0;
  PackedInt16 nHost;
  TpHostData HostData{};
};

#pragma pack(pop)

static_assert(sizeof(TpCtrDataRec) == 2 && sizeof(TpCtrData) == 4);

static_assert(offsetof(TpHostDataRec, sHostIP) == 0);
static_assert(offsetof(TpHostDataRec, sPcIP) == 21);
static_assert(offsetof(TpHostDataRec, sDevModel) == 42);
static_assert(offsetof(TpHostDataRec, sDevSN) == 63);
static_assert(offsetof(TpHostDataRec, sDevTag) == 84);
static_assert(offsetof(TpHostDataRec, nBitsDi) == 105);
static_assert(offsetof(TpHostDataRec, nBitsDo) == 107);
static_assert(offsetof(TpHostDataRec, nSampFreq) == 109);
static_assert(offsetof(TpHostDataRec, TabFS) == 111);
static_assert(offsetof(TpHostDataRec, CtrData) == 191);
static_assert(sizeof(TpHostDataRec) == 195);
static_assert(sizeof(TpHostData) == 4 * 195);

static_assert(offsetof(TpSetupDriver, iAiRange) == 0);
static_assert(offsetof(TpSetupDriver, iFResol) == 2);
static_assert(offsetof(TpSetupDriver, iTResol) == 4);
static_assert(offsetof(TpSetupDriver, fSlave) == 6);
static_assert(offsetof(TpSetupDriver, ShowPanel) == 7);
static_assert(offsetof(TpSetupDriver, nHost) == 8);
static_assert(offsetof(TpSetupDriver, HostData) == 10);
static_assert(sizeof(TpSetupDriver) == 790);
static_assert(alignof(TpSetupDriver) == 1 && alignof(TpHostDataRec) == 1);

void InitSetupDriver(TpSetupDriver& ASetup);

}  // namespace qmx
