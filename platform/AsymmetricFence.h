#pragma once
// A store-load fence split unevenly between two threads: the side that runs for
// every datagram pays a compiler barrier (LightFence), the side that runs a few
// times a session pays a system call that makes every thread of the process
// pass a full barrier (HeavyFence, Linux membarrier). Together they order a
// store before a later load on both sides, as a seq_cst fence on each would.
//
// Where the kernel refuses membarrier both are full fences. ThreadSanitizer
// models neither fence: under it QMX_ASYMMETRIC_FENCE is 0 and callers keep
// seq_cst operations, whose ordering it checks.

#include <atomic>

#if defined(__SANITIZE_THREAD__)
#define QMX_ASYMMETRIC_FENCE 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QMX_ASYMMETRIC_FENCE 0
#endif
#endif
#ifndef QMX_ASYMMETRIC_FENCE
#define QMX_ASYMMETRIC_FENCE 1
#endif

#if QMX_ASYMMETRIC_FENCE
namespace qmx {

namespace detail {
// Set once, before main, by the registration in AsymmetricFence.cpp.
extern const bool kMembarrierReady;
}  // namespace detail

inline void LightFence() {
  if (detail::kMembarrierReady) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Once registered (before main), the expedited command does not fail.
void HeavyFence();

}  // namespace qmx
#endif
