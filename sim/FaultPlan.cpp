/*
 * Keeps the faults a test asks the simulated device to commit and answers the device's questions
 * about them: frame faults live in sorted vectors inside FrameFaults, and reply faults in a map
 * keyed by request code. Every setter and reader takes mu_. Frame-fault setters also bump a
 * generation counter, so the streaming thread can keep its own copy and search it without locking,
 * copying again only when the generation moves. Reply faults are read one reply at a time through
 * TakeReply, which also counts withheld replies down.
 */
#include "sim/FaultPlan.h"

#include <algorithm>

namespace qmx::sim {
namespace {

// Keeps v sorted and free of duplicates, so binary_search works on it; adding counter 7 twice
// stores it once.
template <typename T>
void AddSorted(std::vector<T>& v, T item) {
  const auto at = std::lower_bound(v.begin(), v.end(), item);
  if (at == v.end() || *at != item) v.insert(at, item);
}

// Inserts or overwrites at the sorted position, so a second call for the same counter replaces the
// first value.
template <typename V>
void SetKeyed(std::vector<std::pair<std::uint32_t, V>>& v, std::uint32_t key, V value) {
  const auto at = std::lower_bound(v.begin(), v.end(), key,
                                   [](const auto& e, std::uint32_t k) { return e.first < k; });
  if (at != v.end() && at->first == key) {
    at->second = value;
  } else {
    v.insert(at, {key, value});
  }
}

// Binary search on the sorted keys; null when the key is absent.
template <typename V>
const std::pair<std::uint32_t, V>* FindKeyed(const std::vector<std::pair<std::uint32_t, V>>& v,
                                             std::uint32_t key) {
  const auto at = std::lower_bound(v.begin(), v.end(), key,
                                   [](const auto& e, std::uint32_t k) { return e.first < k; });
  return at != v.end() && at->first == key ? &*at : nullptr;
}

}  // namespace

std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Fraction 0 or below returns at once; fraction 1 drops every counter, since u is always below 1.
// For fraction 0.25, about a quarter of the counters are dropped, and always the same ones for a
// given seed.
bool DroppedByFraction(std::uint64_t seed, std::uint32_t counter, double fraction) {
  if (fraction <= 0) return false;
  const std::uint64_t h = Mix64(seed ^ Mix64(counter));
  const double u = static_cast<double>(h >> 11) * 0x1.0p-53;  // uniform in [0, 1)
  return u < fraction;
}

// Seed alone does not count as a fault, because only DropFraction puts it to use.
bool FrameFaults::Any() const {
  return !Drop.empty() || !Duplicate.empty() || !Delay.empty() || !Truncate.empty() ||
         !Leap.empty() || !Oversize.empty() || DropFraction > 0 || Decoys;
}

bool FrameFaults::Drops(std::uint32_t counter) const {
  return std::binary_search(Drop.begin(), Drop.end(), counter) ||
         DroppedByFraction(Seed, counter, DropFraction);
}

bool FrameFaults::Duplicates(std::uint32_t counter) const {
  return std::binary_search(Duplicate.begin(), Duplicate.end(), counter);
}

std::uint32_t FrameFaults::DelayOf(std::uint32_t counter) const {
  const auto* e = FindKeyed(Delay, counter);
  return e ? e->second : 0;
}

std::optional<std::uint16_t> FrameFaults::TruncationOf(std::uint32_t counter) const {
  const auto* e = FindKeyed(Truncate, counter);
  if (!e) return std::nullopt;
  return e->second;
}

std::uint32_t FrameFaults::LeapOf(std::uint32_t counter) const {
  const auto* e = FindKeyed(Leap, counter);
  return e ? e->second : 0;
}

std::uint16_t FrameFaults::OversizeOf(std::uint32_t counter) const {
  const auto* e = FindKeyed(Oversize, counter);
  return e ? e->second : 0;
}

// The seed is stored in the frame faults so that DroppedByFraction can be evaluated from the
// streaming thread's copy.
FaultPlan::FaultPlan(std::uint64_t seed) {
  frames_.Seed = seed;
}

// Called with mu_ held, so a reader that sees the new value and then locks gets the changed plan.
void FaultPlan::Changed() {
  generation_.fetch_add(1, std::memory_order_release);
}

void FaultPlan::DropFrames(std::span<const std::uint32_t> counters) {
  std::lock_guard lock(mu_);
  for (std::uint32_t c : counters) AddSorted(frames_.Drop, c);
  Changed();
}

void FaultPlan::SetDropFraction(double fraction) {
  std::lock_guard lock(mu_);
  frames_.DropFraction = std::clamp(fraction, 0.0, 1.0);
  Changed();
}

void FaultPlan::DuplicateFrames(std::span<const std::uint32_t> counters) {
  std::lock_guard lock(mu_);
  for (std::uint32_t c : counters) AddSorted(frames_.Duplicate, c);
  Changed();
}

void FaultPlan::DelayFrames(std::span<const std::uint32_t> counters, std::uint32_t later) {
  std::lock_guard lock(mu_);
  // A delay of 0 becomes 1, because DelayOf reads 0 as on time.
  for (std::uint32_t c : counters) SetKeyed(frames_.Delay, c, std::max<std::uint32_t>(later, 1));
  Changed();
}

void FaultPlan::TruncateFrames(std::span<const std::uint32_t> counters, std::uint16_t bytes) {
  std::lock_guard lock(mu_);
  for (std::uint32_t c : counters) SetKeyed(frames_.Truncate, c, bytes);
  Changed();
}

void FaultPlan::LeapFrames(std::uint32_t counter, std::uint32_t count) {
  std::lock_guard lock(mu_);
  SetKeyed(frames_.Leap, counter, count);
  Changed();
}

void FaultPlan::OversizeFrames(std::span<const std::uint32_t> counters, std::uint16_t bytes) {
  std::lock_guard lock(mu_);
  // bytes can reach 65535, which is above kMaxDatagram; 65535 is cut to 65507.
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes, kMaxDatagram));
  for (std::uint32_t c : counters) SetKeyed(frames_.Oversize, c, n);
  Changed();
}

void FaultPlan::SetDecoys(bool on) {
  std::lock_guard lock(mu_);
  frames_.Decoys = on;
  Changed();
}

void FaultPlan::ClearFrameFaults() {
  std::lock_guard lock(mu_);
  // The seed survives the reset, so the same drop fraction set again drops the same frames.
  const std::uint64_t seed = frames_.Seed;
  frames_ = FrameFaults{};
  frames_.Seed = seed;
  Changed();
}

FrameFaults FaultPlan::Frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

bool FaultPlan::Decoys() const {
  std::lock_guard lock(mu_);
  return frames_.Decoys;
}

void FaultPlan::SetReplyDelay(std::uint16_t requestCode, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  // A negative delay is stored as 0. Reply setters do not bump the generation, because TakeReply
  // reads the map under the lock for each reply.
  replies_[requestCode].Delay = std::max(delay, std::chrono::milliseconds(0));
}

void FaultPlan::HoldReplies(std::uint16_t requestCode, ReplyHold hold) {
  std::lock_guard lock(mu_);
  replies_[requestCode].Hold = hold;
}

void FaultPlan::WithholdReplies(std::uint16_t requestCode, int count) {
  std::lock_guard lock(mu_);
  replies_[requestCode].Withhold = count;
}

void FaultPlan::SetAckStatus(std::uint16_t requestCode, std::optional<std::uint16_t> status) {
  std::lock_guard lock(mu_);
  replies_[requestCode].Status = status;
}

void FaultPlan::SetParamsError(std::int16_t error) {
  std::lock_guard lock(mu_);
  paramsError_ = error;
}

std::int16_t FaultPlan::ParamsError() const {
  std::lock_guard lock(mu_);
  return paramsError_;
}

void FaultPlan::ClearReplyFaults() {
  std::lock_guard lock(mu_);
  replies_.clear();
  paramsError_ = 0;
}

ReplyDecision FaultPlan::TakeReply(std::uint16_t requestCode) {
  std::lock_guard lock(mu_);
  const auto it = replies_.find(requestCode);
  // No entry: a default decision, so the reply goes out normally.
  if (it == replies_.end()) return {};
  ReplyFault& f = it->second;
  ReplyDecision d{false, f.Delay, f.Hold, f.Status};
  // A positive count goes down with each withheld reply, so WithholdReplies(4, 2) withholds two
  // replies and lets the third through. A negative count never changes and withholds until
  // cleared. Delay, hold and status come with the decision even when the reply is withheld.
  if (f.Withhold != 0) {
    d.Withhold = true;
    if (f.Withhold > 0) --f.Withhold;
  }
  return d;
}

void FaultPlan::ClearAll() {
  // Each half takes the lock on its own.
  ClearFrameFaults();
  ClearReplyFaults();
}

}  // namespace qmx::sim
