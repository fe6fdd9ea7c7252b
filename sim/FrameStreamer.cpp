/*
 * Runs one background thread that produces the data frames of a scan and sends them to the run's
 * peer, either paced at the frame period or as fast as it can. It also applies the fault plan's
 * frame faults by counter: drop, leap, truncate, delay, oversize, duplicate and decoys. Begin
 * hands a run to Loop and bumps epoch_; End, StopThread and a later Begin bump epoch_ again, and
 * Stream leaves at its next Current check. SetGone makes the device absent; sendMu_ ensures that
 * no frame leaves once SetGone(true) returns. Stats reads atomic counters that the thread updates
 * while it runs.
 */
#include "sim/FrameStreamer.h"

#include <algorithm>
#include <cmath>

#include "sim/DeviceMessages.h"

namespace qmx::sim {

namespace {

// Fast streaming wakes waiters only every this many frames: a wake costs a
// lock, and the loop's rate is the device's top frame rate.
constexpr std::uint64_t kFastNotifyEvery = 256;

}  // namespace

FrameStreamer::FrameStreamer(FaultPlan& faults, UdpSocket& foreign, Notify notify, Event event)
    : faults_(faults), foreign_(foreign), notify_(std::move(notify)), event_(std::move(event)) {}

// Joins the thread before the members it uses go away.
FrameStreamer::~FrameStreamer() {
  StopThread();
}

// Resets the flags under mu_ before the thread exists, so a stopping_ left by an earlier
// StopThread does not end the first scan at once.
void FrameStreamer::StartThread() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    threadStop_ = false;
    runWanted_ = false;
    stopping_.store(false, std::memory_order_release);
  }
  thread_ = std::thread([this] { Loop(); });
}

// The epoch bump and stopping_ end a running scan, including one waiting in wait_until, which
// notify_all wakes. The join happens after mu_ is released, because Loop needs mu_ to leave.
void FrameStreamer::StopThread() {
  {
    std::lock_guard lock(mu_);
    threadStop_ = true;
    runWanted_ = false;
    // Pairs with the acquire loads in Current.
    stopping_.store(true, std::memory_order_release);
    epoch_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// When Begin is called twice before Loop picks the run up, only the later run is streamed. A Begin
// during a scan ends that scan, and Loop then starts the new one.
void FrameStreamer::Begin(const StreamRun& run) {
  {
    std::lock_guard lock(mu_);
    run_ = run;
    runWanted_ = true;
    // Pairs with the acquire load in Current: a running scan ends at its next frame.
    epoch_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_all();
}

// Clearing runWanted_ also cancels a run not yet picked up. The wait ends when Loop clears
// runActive_ and notifies.
void FrameStreamer::End() {
  std::unique_lock lock(mu_);
  runWanted_ = false;
  epoch_.fetch_add(1, std::memory_order_release);  // pairs with the acquire load in Current
  cv_.notify_all();
  cv_.wait(lock, [this] { return !runActive_; });
}

// True both while a scan runs and while a requested run waits for the thread.
bool FrameStreamer::Active() const {
  std::lock_guard lock(mu_);
  return runActive_ || runWanted_;
}

void FrameStreamer::SetGone(bool gone) {
  {
    std::lock_guard lock(mu_);
    // Stored under mu_ so a fast-mode wait in Stream, which checks Gone under mu_, cannot miss
    // this wake.
    gone_.store(gone, std::memory_order_release);  // pairs with the acquire load in Gone
  }
  cv_.notify_all();
  if (gone) {
    // A frame that passed its check before the store is still on its way out.
    std::lock_guard sending(sendMu_);
  }
}

// Each counter is read on its own, so the figures are not one consistent snapshot.
StreamStats FrameStreamer::Stats() const {
  StreamStats s;
  s.FramesSent = sent_.load(std::memory_order_relaxed);
  s.FramesGenerated = generated_.load(std::memory_order_relaxed);
  s.FramesDropped = dropped_.load(std::memory_order_relaxed);
  s.FramesDuplicated = duplicated_.load(std::memory_order_relaxed);
  s.FramesDelayed = delayed_.load(std::memory_order_relaxed);
  s.FramesTruncated = truncated_.load(std::memory_order_relaxed);
  s.DecoysSent = decoys_.load(std::memory_order_relaxed);
  s.SendErrors = sendErrors_.load(std::memory_order_relaxed);
  s.Scans = scans_.load(std::memory_order_relaxed);
  return s;
}

bool FrameStreamer::Current(std::uint64_t epoch) const {
  // Pairs with the release stores in Begin, End and StopThread.
  return epoch_.load(std::memory_order_acquire) == epoch &&
         !stopping_.load(std::memory_order_acquire);
}

// run_ and the epoch are copied under mu_, so a Begin during the scan changes neither for it.
// runActive_ is set before unlocking so that End waits. notify_ is called with mu_ released.
void FrameStreamer::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return threadStop_ || runWanted_; });
    if (threadStop_) break;
    runWanted_ = false;
    const StreamRun run = run_;
    const std::uint64_t epoch = epoch_.load(std::memory_order_relaxed);  // written under mu_
    runActive_ = true;
    lock.unlock();
    Stream(run, epoch);
    lock.lock();
    runActive_ = false;
    cv_.notify_all();
    lock.unlock();
    notify_();
    lock.lock();
  }
}

// Decoy sends that fail are neither counted nor reported as errors. The header bytes are kept and
// only the bytes after them are inverted.
void FrameStreamer::Send(const StreamRun& run, std::span<const std::uint8_t> frame, bool decoy) {
  if (decoy) {
    // The decoy of an oversized frame is its first kMaxMessage bytes.
    const std::size_t n = std::min(frame.size(), decoy_.size());
    std::copy_n(frame.begin(), n, decoy_.begin());
    for (std::size_t k = wire::kHeaderSize; k < n; ++k) {
      decoy_[k] = static_cast<std::uint8_t>(~decoy_[k]);
    }
    if (foreign_.SendTo({decoy_.data(), n}, run.Peer).Ok()) {
      decoys_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (run.Socket->SendTo(frame, run.Peer).Ok()) {
    sent_.fetch_add(1, std::memory_order_relaxed);
  } else {
    sendErrors_.fetch_add(1, std::memory_order_relaxed);
  }
}

// With all set, every held frame is discarded unsent. Otherwise each frame that is due goes out in
// slot order. Example: frame 10 delayed by 3 gets ReleaseAfter 13 and is sent right after frame
// 13.
void FrameStreamer::ReleaseHeld(const StreamRun& run, std::uint64_t index, bool all, bool decoy) {
  for (Held& h : held_) {
    if (h.Used && (all || h.ReleaseAfter <= index)) {
      h.Used = false;
      if (!all) Send(run, {h.Bytes.data(), h.Length}, decoy);
    }
  }
}

// Frame period: FrameRate wins when above 0; otherwise Burst 100 at Frequency 10000 gives 0.01 s.
void FrameStreamer::Stream(const StreamRun& run, std::uint64_t epoch) {
  const AcqProgram& p = run.Program;
  if (run.Socket == nullptr || !IsLoopback(run.Peer.Address) ||
      !writer_.Configure(p.Codes, p.Burst, run.DiBits)) {
    event_("stream refused: no loopback peer or no valid program");
    return;
  }
  scans_.fetch_add(1, std::memory_order_relaxed);
  // Discards frames left held by an earlier scan.
  ReleaseHeld(run, 0, true, false);
  std::size_t heldCount = 0;

  const auto entries = static_cast<std::uint16_t>(p.Codes.size());
  const std::size_t frameLen = wire::kOfsFrameSamples + writer_.BytesPerFrame();
  const double period =
      run.FrameRate > 0 ? 1.0 / run.FrameRate : static_cast<double>(p.Burst) / p.Frequency;
  const std::uint64_t notifyEvery = run.Fast ? kFastNotifyEvery : 1;
  const auto t0 = std::chrono::steady_clock::now();
  const std::span<std::uint8_t> frame(frame_);
  std::uint64_t i = 0;
  std::uint64_t leapt = 0;  // frames skipped by leaps so far

  for (;; ++i) {
    if (!Current(epoch)) break;
    if (!run.Fast) {
      // Frame i is due at t0 + i periods: a late loop sends at once and catches
      // up, and no delay accumulates.
      const auto due =
          t0 + std::chrono::nanoseconds(std::llround(static_cast<double>(i) * period * 1e9));
      if (std::chrono::steady_clock::now() < due) {
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, due, [&] { return !Current(epoch); });
        if (!Current(epoch)) break;
      }
    } else if (Gone()) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !Current(epoch) || !Gone(); });
      if (!Current(epoch)) break;
    }

    generated_.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t generation = faults_.Generation();
    if (generation != faultGeneration_) {
      faultCopy_ = faults_.Frames();  // allocates only when the plan changed
      faultGeneration_ = generation;
    }
    // Only one leap lookup happens per frame. With FirstCounter 0 and LeapFrames(5, 100), the
    // frame at i 5 carries 105 and the next carries 106; the 100 skipped frames count as dropped.
    std::uint64_t number = std::uint64_t{run.FirstCounter} + i + leapt;
    if (const std::uint32_t leap = faultCopy_.LeapOf(static_cast<std::uint32_t>(number))) {
      leapt += leap;
      number += leap;
      dropped_.fetch_add(leap, std::memory_order_relaxed);
    }
    const auto counter = static_cast<std::uint32_t>(number);
    // The first sample's number comes from the untruncated 64-bit count: counter 105 with Burst
    // 100 gives 10500.
    const std::uint64_t first = number * p.Burst;
    {
      // Held from the device's state check until the frame has left: SetGone
      // waits on it, so nothing is sent once it returns.
      std::lock_guard sending(sendMu_);
      // The counter is used up, and continue also skips the notify.
      if (Gone()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }

      WriteFrameHead(frame, run.Key, counter, p.Burst, entries, first);
      writer_.Fill(frame.subspan(wire::kOfsFrameSamples), first);
      std::size_t len = frameLen;

      // With no faults and nothing held, the lookups are skipped.
      if (!faultCopy_.Any() && heldCount == 0) {
        Send(run, frame.first(len), false);
      } else {
        const bool decoy = faultCopy_.Decoys;
        // A dropped frame is not truncated, delayed or duplicated.
        if (faultCopy_.Drops(counter)) {
          dropped_.fetch_add(1, std::memory_order_relaxed);
        } else {
          if (const auto cut = faultCopy_.TruncationOf(counter)) {
            len = std::min<std::size_t>(len, *cut);
            truncated_.fetch_add(1, std::memory_order_relaxed);
          }
          const std::uint32_t later = faultCopy_.DelayOf(counter);
          auto slot =
              std::find_if(held_.begin(), held_.end(), [](const Held& h) { return !h.Used; });
          // When no slot is free, the frame is sent at once. A held frame keeps its truncated
          // length but is neither oversized nor duplicated.
          if (later > 0 && slot != held_.end()) {
            slot->Used = true;
            slot->ReleaseAfter = i + later;
            slot->Length = len;
            std::copy_n(frame.begin(), len, slot->Bytes.begin());
            ++heldCount;
            delayed_.fetch_add(1, std::memory_order_relaxed);
          } else {
            std::span<const std::uint8_t> out = frame.first(len);
            // Oversize applies only when larger than the frame; the rest is zeros.
            if (const std::size_t big = faultCopy_.OversizeOf(counter); big > len) {
              std::copy_n(frame.begin(), len, oversize_.begin());
              std::fill(oversize_.begin() + static_cast<std::ptrdiff_t>(len),
                        oversize_.begin() + static_cast<std::ptrdiff_t>(big), std::uint8_t{0});
              out = std::span<const std::uint8_t>(oversize_.data(), big);
            }
            Send(run, out, decoy);
            if (faultCopy_.Duplicates(counter)) {
              Send(run, out, decoy);
              duplicated_.fetch_add(1, std::memory_order_relaxed);
            }
          }
        }
        // Runs even on a dropped frame, so held frames still come out on time.
        if (heldCount > 0) {
          ReleaseHeld(run, i, false, decoy);
          heldCount = static_cast<std::size_t>(
              std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.Used; }));
        }
      }
    }
    // Paced scans notify on every frame; fast scans notify on frames 0, 256, 512 and so on.
    if (i % notifyEvery == 0) notify_();
  }
  // Frames still held back die with the scan.
  ReleaseHeld(run, 0, true, false);
  // i counts the frames generated, including those dropped while gone.
  event_("stream ended after " + std::to_string(i) + " frames");
}

}  // namespace qmx::sim
