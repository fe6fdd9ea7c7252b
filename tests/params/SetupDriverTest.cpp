#include "params/SetupDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qmx::TpSetupDriver;

// A record full of a byte pattern, so that a field the defaults miss shows.
TpSetupDriver DirtySetup() {
  TpSetupDriver s;
  std::memset(static_cast<void*>(&s), 0xAB, sizeof(s));
  return s;
}

std::vector<int> Octets(std::string_view APrefix) {
  std::vector<int> octets;
  int value = -1;
  for (const char c : APrefix) {
    if (c == '.') {
      octets.push_back(value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else {
      return {};
    }
  }
  return value < 0 ? octets : std::vector<int>{};  // must end with a dot
}

TEST(SetupDriver, DefaultPrefixIsThreeOctetsOfAPrivateNetwork) {
  const std::vector<int> o = Octets(qmx::kDefaultNetPrefix);
  ASSERT_EQ(o.size(), 3u) << qmx::kDefaultNetPrefix;
  for (const int v : o) EXPECT_TRUE(v >= 0 && v <= 255);
  const bool isPrivate =
      o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
  EXPECT_TRUE(isPrivate) << qmx::kDefaultNetPrefix;
}

TEST(SetupDriver, DefaultsOfTheFirstHost) {
  TpSetupDriver s = DirtySetup();
  qmx::InitSetupDriver(s);
  EXPECT_EQ(s.iAiRange, 0);
  EXPECT_EQ(s.iFResol, 0);
  EXPECT_EQ(s.iTResol, 0);
  EXPECT_EQ(s.fSlave, 0);
  EXPECT_EQ(s.ShowPanel, 0);
  EXPECT_EQ(s.nHost, 1);

  const qmx::TpHostDataRec& h = s.HostData[0];
  EXPECT_EQ(h.sHostIP.view(), std::string(qmx::kDefaultNetPrefix) + "32");
  EXPECT_EQ(h.sPcIP.view(), "");
  EXPECT_EQ(h.sDevModel.view(), "QMX4800");
  EXPECT_EQ(h.sDevSN.view(), "");
  EXPECT_EQ(h.sDevTag.view(), "Unidade A");
  EXPECT_EQ(h.nBitsDi, 2);
  EXPECT_EQ(h.nBitsDo, 2);
  ASSERT_EQ(h.nSampFreq, 12);
  const qmx::TpTabSampFreq tab = h.TabFS.Load();
  EXPECT_EQ(tab[0], 1.0f);
  EXPECT_EQ(tab[11], 2000.0f);
  for (std::size_t i = 1; i < 12; ++i) EXPECT_LT(tab[i - 1], tab[i]) << i;
}

TEST(SetupDriver, EveryHostGetsItsOwnAddressAndTagAndTheFullTable) {
  TpSetupDriver s = DirtySetup();
  qmx::InitSetupDriver(s);
  const qmx::TpTabSampFreq expected = {1,    5,    25,   50,   100,   200,   250, 400, 500, 800,
                                       1000, 2000, 4000, 8000, 12000, 24000, 1,   1,   1,   1};
  for (std::size_t h = 0; h < qmx::kMaxHosts; ++h) {
    SCOPED_TRACE(h);
    const qmx::TpHostDataRec& host = s.HostData[h];
    EXPECT_EQ(host.sHostIP.view(),
              std::string(qmx::kDefaultNetPrefix) + std::to_string(32 + static_cast<int>(h)));
    EXPECT_EQ(host.sDevTag.view(), std::string("Unidade ") + static_cast<char>('A' + h));
    EXPECT_EQ(host.sPcIP.Len, 0);
    EXPECT_EQ(host.sDevSN.Len, 0);
    EXPECT_EQ(host.sDevModel.view(), "QMX4800");
    EXPECT_EQ(host.nBitsDi, 2);
    EXPECT_EQ(host.nBitsDo, 2);
    EXPECT_EQ(host.nSampFreq, 12);
    EXPECT_EQ(host.TabFS.Load(), expected);
    EXPECT_EQ(host.CtrData[0].CtrMode, 0);
    EXPECT_EQ(host.CtrData[1].CtrMode, 0);
  }
  EXPECT_EQ(s.HostData[3].sHostIP.view().substr(s.HostData[3].sHostIP.size() - 2), "35");
  EXPECT_EQ(s.HostData[3].sDevTag.view().back(), 'D');
}

TEST(SetupDriver, HostAddressesShareTheirFirstThreeOctets) {
  TpSetupDriver s{};
  qmx::InitSetupDriver(s);
  const std::string_view first = s.HostData[0].sHostIP.view();
  const std::string_view prefix = first.substr(0, first.rfind('.') + 1);
  EXPECT_EQ(prefix, qmx::kDefaultNetPrefix);
  for (const auto& host : s.HostData) {
    EXPECT_EQ(host.sHostIP.view().substr(0, prefix.size()), prefix);
    EXPECT_LE(host.sHostIP.size(), qmx::kTextLen);
  }
}

// The setup file addresses the record by byte offset: check a few fields where
// it expects them, through the raw bytes.
TEST(SetupDriver, FieldsLieAtTheOffsetsTheSetupFileUses) {
  TpSetupDriver s{};
  qmx::InitSetupDriver(s);
  s.fSlave = 1;
  s.nHost = 258;
  s.HostData[0].nBitsDo = -2;
  s.HostData[2].CtrData[1].CtrMode = 0x1234;
  s.HostData[1].TabFS.Set(19, 512000.0f);

  unsigned char raw[sizeof(TpSetupDriver)];
  std::memcpy(raw, &s, sizeof(raw));
  constexpr std::size_t kHost0 = 10, kHostSize = 195;
  EXPECT_EQ(raw[6], 1);  // fSlave
  EXPECT_EQ(raw[7], 0);  // ShowPanel
  EXPECT_EQ(raw[8], 2);  // nHost, little-endian
  EXPECT_EQ(raw[9], 1);
  EXPECT_EQ(raw[kHost0 + 3 * kHostSize + 84], 9);  // host 3 tag length, "Unidade D"
  EXPECT_EQ(raw[kHost0 + 3 * kHostSize + 84 + 9], 'D');
  EXPECT_EQ(raw[kHost0 + 105], 2);     // host 0 nBitsDi
  EXPECT_EQ(raw[kHost0 + 107], 0xFE);  // host 0 nBitsDo
  EXPECT_EQ(raw[kHost0 + 108], 0xFF);
  EXPECT_EQ(raw[kHost0 + 109], 12);  // host 0 nSampFreq
  float f = 0.0f;
  std::memcpy(&f, raw + kHost0 + kHostSize + 111 + 11 * 4, 4);
  EXPECT_EQ(f, 2000.0f);  // host 1 TabFS[11]
  std::memcpy(&f, raw + kHost0 + kHostSize + 111 + 19 * 4, 4);
  EXPECT_EQ(f, 512000.0f);
  std::int16_t mode = 0;
  std::memcpy(&mode, raw + kHost0 + 2 * kHostSize + 191 + 2, 2);
  EXPECT_EQ(mode, 0x1234);
}

TEST(SetupDriver, BooleanBytesAcceptAnyValueAFileMayRestore) {
  TpSetupDriver s{};
  qmx::InitSetupDriver(s);
  const unsigned char twoBytes[2] = {2, 0xFF};  // as a 2-byte item would restore them
  std::memcpy(reinterpret_cast<unsigned char*>(&s) + offsetof(TpSetupDriver, fSlave), twoBytes,
              sizeof(twoBytes));
  EXPECT_TRUE(s.fSlave != 0);
  EXPECT_TRUE(s.ShowPanel != 0);
}

TEST(SetupDriver, FrequencyTableAtAnOddOffsetReadsAndWritesByElement) {
  qmx::TpHostDataRec h{};
  h.TabFS.Set(0, 12.5f);
  h.TabFS.Set(19, -1.0f);
  EXPECT_EQ(h.TabFS.Get(0), 12.5f);
  EXPECT_EQ(h.TabFS.Get(19), -1.0f);
  EXPECT_EQ(h.TabFS.Load()[19], -1.0f);
  EXPECT_EQ(h.nSampFreq, 0);  // the neighbours are untouched
  EXPECT_EQ(h.CtrData[0].CtrMode, 0);
}

}  // namespace
