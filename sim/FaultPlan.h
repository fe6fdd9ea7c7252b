#pragma once
// Faults the simulated device can be told to commit, before or during a
// session. Settings stay until changed or cleared.
//
// Frames are named by the 32-bit counter they carry. A frame fault applies each
// time a frame with that counter is generated (again after a new start).
// Replies are named by the code of the request they answer (4 for get
// parameters, 6 for session open, 12 for identity, 0x1000, 0x1002, 0x1004 for
// the acquisition requests). A withheld or delayed reply still lets its request
// take effect, as if the reply were lost or slow on the way; a reply with an
// injected nonzero status refuses the request, which takes no effect.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qmx::sim {

// The largest UDP datagram over IPv4.
inline constexpr std::size_t kMaxDatagram = 65507;

// The device's pseudo-random function (SplitMix64): drop decisions and
// connection keys are drawn from it, so both follow from the seed alone.
std::uint64_t Mix64(std::uint64_t x);

// Whether drop-fraction p, with this seed, drops the frame with this counter:
// a fixed function, so a test can tell in advance which frames go missing.
bool DroppedByFraction(std::uint64_t seed, std::uint32_t counter, double fraction);

// The frame faults as the streaming thread reads them: a copy taken when the
// plan changes, searched without locking.
struct FrameFaults {
  std::vector<std::uint32_t> Drop;                                // sorted
  std::vector<std::uint32_t> Duplicate;                           // sorted
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Delay;     // counter -> frames late, sorted
  std::vector<std::pair<std::uint32_t, std::uint16_t>> Truncate;  // counter -> bytes kept, sorted
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Leap;  // counter -> frames skipped, sorted
  std::vector<std::pair<std::uint32_t, std::uint16_t>> Oversize;  // counter -> bytes sent, sorted
  double DropFraction = 0;
  std::uint64_t Seed = 0;
  bool Decoys = false;

  bool Any() const;
  bool Drops(std::uint32_t counter) const;
  bool Duplicates(std::uint32_t counter) const;
  std::uint32_t DelayOf(std::uint32_t counter) const;  // 0: on time
  std::optional<std::uint16_t> TruncationOf(std::uint32_t counter) const;
  std::uint32_t LeapOf(std::uint32_t counter) const;      // 0: no leap
  std::uint16_t OversizeOf(std::uint32_t counter) const;  // 0: its own length
};

// A reply held back is sent late by an event instead of a time, so that a test
// of a reply arriving after the host gave up a try does not depend on how fast
// a loaded machine runs the host's loop.
enum class ReplyHold {
  None,
  UntilRetry,     // until the next datagram reaches the socket the request came in on
  UntilReleased,  // until QmxSimulator::ReleaseHeldReplies
};

struct ReplyDecision {
  bool Withhold = false;
  std::chrono::milliseconds Delay{0};
  ReplyHold Hold = ReplyHold::None;
  std::optional<std::uint16_t> Status;  // replaces the device's own status (acknowledges only)
};

class FaultPlan {
 public:
  explicit FaultPlan(std::uint64_t seed);

  void DropFrames(std::span<const std::uint32_t> counters);
  void SetDropFraction(double fraction);
  void DuplicateFrames(std::span<const std::uint32_t> counters);
  // Each frame is held back and sent after `later` more frames (at least 1).
  // Frames still held when the scan stops are lost.
  void DelayFrames(std::span<const std::uint32_t> counters, std::uint32_t later);
  // Each frame is cut to `bytes` bytes (header included).
  void TruncateFrames(std::span<const std::uint32_t> counters, std::uint16_t bytes);
  // A burst of `count` frames lost on the way, from the one that would carry
  // `counter` on, without the time they would take: the next frame sent carries
  // counter + count (its samples numbered accordingly). Lets a test lose more
  // frames than any ring holds in a moment.
  void LeapFrames(std::uint32_t counter, std::uint32_t count);
  // Each frame is sent as a datagram of `bytes` bytes (up to kMaxDatagram): the
  // frame, then zeros. A frame also held back by DelayFrames keeps its length.
  void OversizeFrames(std::span<const std::uint32_t> counters, std::uint16_t bytes);
  // Decoys: before every reply and frame, the same datagram with every byte
  // from offset 8 on inverted, sent from a foreign port to the same peer. The
  // session-open acknowledge gets none: it comes from the new session port,
  // which the host cannot know in advance, so a decoy of it is undetectable.
  void SetDecoys(bool on);
  void ClearFrameFaults();

  // The streaming thread compares the generation with its copy's and takes a
  // new copy only when they differ.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  FrameFaults Frames() const;
  bool Decoys() const;

  void SetReplyDelay(std::uint16_t requestCode, std::chrono::milliseconds delay);
  // Every reply to this request code is held back as `hold` says.
  void HoldReplies(std::uint16_t requestCode, ReplyHold hold);
  // The next `count` replies to this request code are not sent; count < 0
  // withholds all of them until cleared.
  void WithholdReplies(std::uint16_t requestCode, int count);
  void SetAckStatus(std::uint16_t requestCode, std::optional<std::uint16_t> status);
  // Above 0: every parameters reply carries this error code and no block.
  void SetParamsError(std::int16_t error);
  std::int16_t ParamsError() const;
  void ClearReplyFaults();
  // What to do with the reply to this request; counts a withheld reply.
  ReplyDecision TakeReply(std::uint16_t requestCode);

  void ClearAll();

 private:
  struct ReplyFault {
    std::chrono::milliseconds Delay{0};
    ReplyHold Hold = ReplyHold::None;
    int Withhold = 0;
    std::optional<std::uint16_t> Status;
  };
  void Changed();

  mutable std::mutex mu_;
  FrameFaults frames_;
  std::map<std::uint16_t, ReplyFault> replies_;
  std::int16_t paramsError_ = 0;
  // Pairs with the acquire load in Generation(): a reader that sees the new
  // generation and then locks gets the plan that goes with it.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace qmx::sim
