/*
 * Tests the process-wide host slot table: a claim returns the lowest free slot, slot 15 is handed
 * out again once 0..14 are taken, and concurrent claims from eight threads get the distinct slots
 * 0..7.
 */
#include "driver/HostSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using qmx::ClaimHostSlot;
using qmx::ReleaseHostSlot;

// The table is process-wide: every case starts from an all-free table.
class HostSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) ReleaseHostSlot(s);
  }
};

TEST_F(HostSlots, FifteenDistinctSlotsThenSlotFifteenIsShared) {
  for (std::int16_t want = 0; want < 15; ++want) EXPECT_EQ(ClaimHostSlot(), want);
  // With 0..14 held, slot 15 goes to every further claimer.
  EXPECT_EQ(ClaimHostSlot(), 15);
  EXPECT_EQ(ClaimHostSlot(), 15);
  ReleaseHostSlot(15);  // frees it although another holder remains
  EXPECT_FALSE(qmx::HostSlotTaken(15));
  ReleaseHostSlot(6);
  // Slot 15 was freed above, so 6 is now the lowest free slot and wins.
  EXPECT_EQ(ClaimHostSlot(), 6);
  // Out-of-range indices are released only to show the call returns.
  ReleaseHostSlot(-1);
  ReleaseHostSlot(16);
}

TEST_F(HostSlots, ConcurrentCreatorsNeverShareALowSlot) {
  constexpr int kThreads = 8;
  // Fifty rounds give racing claims repeated chances to collide.
  for (int round = 0; round < 50; ++round) {
    std::vector<std::int16_t> got(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&got, t] { got[static_cast<std::size_t>(t)] = ClaimHostSlot(); });
    for (auto& th : threads) th.join();
    // Threads finish in any order, so only the sorted set 0..7 is checked.
    std::sort(got.begin(), got.end());
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[static_cast<std::size_t>(t)], t);
    for (auto s : got) ReleaseHostSlot(s);
  }
}

}  // namespace
