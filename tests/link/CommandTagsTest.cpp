#include "link/CommandTags.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace qmx;

// Fresh counters per test: the process-wide pair is shared by every test of a run.
TEST(CommandTags, FirstTagOfASlotIsItsBase) {
  CommandTagCounters tags;
  EXPECT_EQ(tags.NextHostTag(0), 0);
  EXPECT_EQ(tags.NextHostTag(3), 6144);
  EXPECT_EQ(tags.NextHostTag(15), 30720);
  EXPECT_EQ(tags.NextHostTag(0), 1);  // slots count apart
  EXPECT_EQ(tags.NextHostTag(3), 6145);
}

TEST(CommandTags, EverySlotCyclesThroughItsOwnRange) {
  CommandTagCounters tags;
  for (int slot = 0; slot < wkmp::kHostSlots; ++slot) {
    SCOPED_TRACE(slot);
    const int base = slot * 2048;
    for (int i = 0; i < 2044; ++i) {
      const std::uint16_t tag = tags.NextHostTag(slot);
      ASSERT_EQ(tag, base + i);
    }
    EXPECT_EQ(tags.NextHostTag(slot), base);  // after 2044 requests, back to the base
    EXPECT_EQ(tags.NextHostTag(slot), base + 1);
  }
}

TEST(CommandTags, LastTagOfSlot15GoesOutAs0xFFFB) {
  CommandTagCounters tags;
  std::uint16_t tag = 0;
  for (int i = 0; i < 2044; ++i) tag = tags.NextHostTag(15);
  EXPECT_EQ(tag, 32763);
  EXPECT_EQ(AwaitReplyTag(tag), 0xFFFB);
}

TEST(CommandTags, SlotsOutsideTheTableDrawGlobalTags) {
  CommandTagCounters tags;
  EXPECT_EQ(tags.NextHostTag(-1), 0);
  EXPECT_EQ(tags.NextHostTag(16), 1);
  EXPECT_EQ(tags.NextGlobalTag(), 2);
  EXPECT_EQ(tags.NextHostTag(0), 0);  // the slots' counters are untouched
}

TEST(CommandTags, GlobalTagsWrapAfter32767) {
  CommandTagCounters tags;
  for (std::uint32_t i = 0; i < 32768; ++i) ASSERT_EQ(tags.NextGlobalTag(), i);
  EXPECT_EQ(tags.NextGlobalTag(), 0);
  EXPECT_EQ(tags.NextGlobalTag(), 1);
}

// Callers on several threads: after k whole cycles every tag of the cycle was
// handed out exactly k times, none lost or doubled by a race.
TEST(CommandTags, ConcurrentCallersShareEachCycleExactly) {
  constexpr int kThreads = 4;
  constexpr int kSlot = 7;
  constexpr int kHostCycles = 8;
  constexpr int kGlobalCycles = 2;
  auto tags = std::make_unique<CommandTagCounters>();
  std::vector<std::vector<std::uint16_t>> host(kThreads), global(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2044 * kHostCycles / kThreads; ++i) {
          host[static_cast<std::size_t>(t)].push_back(tags->NextHostTag(kSlot));
        }
        for (int i = 0; i < 32768 * kGlobalCycles / kThreads; ++i) {
          global[static_cast<std::size_t>(t)].push_back(tags->NextGlobalTag());
        }
      });
    }
  }
  std::vector<int> hostCount(2044, 0);
  std::vector<int> globalCount(32768, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (const std::uint16_t tag : host[static_cast<std::size_t>(t)]) {
      ASSERT_GE(tag, kSlot * 2048);
      ASSERT_LT(tag, kSlot * 2048 + 2044);
      ++hostCount[tag - kSlot * 2048u];
    }
    for (const std::uint16_t tag : global[static_cast<std::size_t>(t)]) ++globalCount[tag];
  }
  for (std::size_t i = 0; i < hostCount.size(); ++i) ASSERT_EQ(hostCount[i], kHostCycles) << i;
  for (std::size_t i = 0; i < globalCount.size(); ++i) {
    ASSERT_EQ(globalCount[i], kGlobalCycles) << i;
  }
  // Whole cycles leave both counters at the start of the next one.
  EXPECT_EQ(tags->NextHostTag(kSlot), kSlot * 2048);
  EXPECT_EQ(tags->NextGlobalTag(), 0);
}

// The process-wide functions, checked without assuming what earlier tests drew.
TEST(CommandTags, ProcessWideCountersFollowTheSameRules) {
  const std::uint16_t g = NextGlobalTag();
  EXPECT_LT(g, 32768);
  EXPECT_EQ(NextHostTag(99), (g + 1u) % 32768u);
  const std::uint16_t a = NextHostTag(2);
  const std::uint16_t b = NextHostTag(2);
  EXPECT_GE(a, 4096);
  EXPECT_LE(a, 4096 + 2043);
  EXPECT_EQ(b, a == 4096 + 2043 ? 4096 : a + 1);
}

struct MatchCase {
  const char* Name;
  std::uint16_t Code;
  std::uint16_t Tag;
  bool Matches;
};

TEST(CommandTags, ReplyMatchesCodeAndTagWithoutBit15) {
  const std::uint16_t tag = 0x1234;  // the reply of code 13 to it is expected
  const MatchCase cases[] = {
      {"reply", 13, 0x1234, true},
      {"echoed request tag", 13, 0x9234, false},
      {"other code", 5, 0x1234, false},
      {"other tag", 13, 0x1235, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReplyMatches(c.Code, c.Tag, 13, tag), c.Matches);
    EXPECT_EQ(ReplyMatches(c.Code, c.Tag, 13, AwaitReplyTag(tag)), c.Matches);
  }
  const std::array<std::uint8_t, 6> datagram{13, 0, 1, 0, 0x34, 0x12};
  EXPECT_TRUE(ReplyMatches(datagram, 13, tag));
  EXPECT_FALSE(ReplyMatches(std::span<const std::uint8_t>(datagram).first(5), 13, tag));
}

}  // namespace
