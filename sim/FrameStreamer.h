#pragma once
// The simulated device's streaming thread: sends the data frames of a running
// scan, paced on an absolute schedule or as fast as the socket takes them, and
// commits the frame faults of the fault plan on the way.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/UdpSocket.h"
#include "sim/FaultPlan.h"
#include "sim/SampleModel.h"
#include "sim/SimProtocol.h"
#include "sim/SimRecords.h"

namespace qmx::sim {

struct StreamRun {
  AcqProgram Program;
  UdpSocket* Socket = nullptr;  // the session socket; outlives the run
  UdpEndpoint Peer;
  std::uint16_t Key = 0;
  std::uint32_t FirstCounter = 0;
  unsigned DiBits = 0;
  bool Fast = false;
  double FrameRate = 0;  // above 0: overrides the programmed rate
};

class FrameStreamer {
 public:
  using Notify = std::function<void()>;
  using Event = std::function<void(const std::string&)>;

  // foreign: the socket decoys leave from. notify: called when frames went out
  // (every frame when paced, every few hundred when fast, and at the end of a
  // run) so that waiters look again.
  FrameStreamer(FaultPlan& faults, UdpSocket& foreign, Notify notify, Event event);
  ~FrameStreamer();
  FrameStreamer(const FrameStreamer&) = delete;
  FrameStreamer& operator=(const FrameStreamer&) = delete;

  void StartThread();
  void StopThread();

  // Starts a scan, ending a running one first.
  void Begin(const StreamRun& run);
  // Ends the running scan; when it returns no frame of it is sent any more.
  void End();
  bool Active() const;

  // When it returns with gone true, no frame is sent any more.
  void SetGone(bool gone);
  bool Gone() const { return gone_.load(std::memory_order_acquire); }

  StreamStats Stats() const;

 private:
  void Loop();
  void Stream(const StreamRun& run, std::uint64_t epoch);
  bool Current(std::uint64_t epoch) const;
  void Send(const StreamRun& run, std::span<const std::uint8_t> frame, bool decoy);
  void ReleaseHeld(const StreamRun& run, std::uint64_t index, bool all, bool decoy);

  FaultPlan& faults_;
  UdpSocket& foreign_;
  Notify notify_;
  Event event_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool threadStop_ = false;  // guarded by mu_
  bool runWanted_ = false;   // guarded by mu_
  bool runActive_ = false;   // guarded by mu_: the thread is inside Stream
  StreamRun run_;            // guarded by mu_
  // Bumped by Begin, End and StopThread under mu_; the streaming loop reads it
  // without the lock once per frame (acquire, pairs with the release stores).
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};
  // Held by the streaming loop from its Gone check until the frame is sent.
  std::mutex sendMu_;

  // Streaming-thread state, touched by that thread only.
  SampleWriter writer_;
  FrameFaults faultCopy_;
  std::uint64_t faultGeneration_ = ~std::uint64_t{0};
  std::array<std::uint8_t, wire::kMaxMessage> frame_{};
  std::array<std::uint8_t, wire::kMaxMessage> decoy_{};
  std::array<std::uint8_t, kMaxDatagram> oversize_{};  // a frame followed by zeros
  struct Held {
    bool Used = false;
    std::uint64_t ReleaseAfter = 0;  // frame index after which it goes out
    std::size_t Length = 0;
    std::array<std::uint8_t, wire::kMaxMessage> Bytes{};
  };
  static constexpr std::size_t kHeldSlots = 32;
  std::array<Held, kHeldSlots> held_{};

  // Counts, written by the streaming thread only (relaxed: read as statistics).
  std::atomic<std::uint64_t> sent_{0}, generated_{0}, dropped_{0}, duplicated_{0}, delayed_{0},
      truncated_{0}, decoys_{0}, sendErrors_{0};
  std::atomic<std::uint32_t> scans_{0};
};

}  // namespace qmx::sim
