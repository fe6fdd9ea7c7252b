#pragma once
// TRxCliThread takes every datagram off the acquisition link as soon as it
// arrives and hands it, in arrival order, to its owner's handler. It spends its
// idle time blocked in the receive; the owner ends it by asking it to terminate
// and shutting the socket down, which wakes the receive.
//
// It takes every datagram queued at once, up to kBatch, with one system call
// (UdpSocket::ReceiveBatch) into buffers of its own, and hands them over one by
// one. At a device's top frame rates the call per datagram cost more than the
// decoding; when the thread keeps up, a batch holds one datagram. It runs one
// step above normal priority where the system allows it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>

#include "platform/UdpSocket.h"

namespace qmx {

class TRxCliThread {
 public:
  static constexpr std::size_t kBufferSize = 4095;
  static constexpr std::size_t kBatch = 32;

  // The handler runs on this thread; `buffer` is valid only during the call.
  // Setting fClearRxBuf discards every datagram queued at that moment.
  using TRxCompleteEvent = void (*)(void* owner, std::span<const std::uint8_t> buffer,
                                    const UdpEndpoint& from, bool& fClearRxBuf);
  // Runs on this thread after the handler has had the last datagram of a batch.
  using TRxBatchEndEvent = void (*)(void* owner);

  // Starts receiving at once. The handlers are fixed before the thread starts,
  // so no datagram can meet a half-assigned handler.
  TRxCliThread(UdpSocket& AscCli, TRxCompleteEvent handler, void* owner,
               TRxBatchEndEvent batchEnd = nullptr);
  // Asks for the end and joins; the owner shuts the socket down first.
  ~TRxCliThread();
  TRxCliThread(const TRxCliThread&) = delete;
  TRxCliThread& operator=(const TRxCliThread&) = delete;

  void Terminate() { terminated_.store(true, std::memory_order_release); }
  // CPU time this thread has used so far, from its own clock (0 when unknown).
  std::chrono::nanoseconds CpuTime();
  // Waits for the thread to end (Terminate and a shut-down socket end it).
  void WaitFor();

 private:
  void Execute();
  void ClearRxBuf();

  UdpSocket& scCli;
  TRxCompleteEvent FOnRxComplete;
  TRxBatchEndEvent FOnBatchEnd;
  void* owner_;
  std::array<std::array<std::uint8_t, kBufferSize>, kBatch> szBufCli{};
  std::array<DatagramSlot, kBatch> slots_{};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace qmx
