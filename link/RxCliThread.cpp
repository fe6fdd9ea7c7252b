#include "link/RxCliThread.h"

#include <chrono>

#include "platform/ThreadClock.h"
#include "platform/ThreadPriority.h"

namespace qmx {

TRxCliThread::TRxCliThread(UdpSocket& AscCli, TRxCompleteEvent handler, void* owner,
                           TRxBatchEndEvent batchEnd)
    : scCli(AscCli), FOnRxComplete(handler), FOnBatchEnd(batchEnd), owner_(owner), thread_([this] {
        Execute();
      }) {}

TRxCliThread::~TRxCliThread() {
  Terminate();
  WaitFor();
}

std::chrono::nanoseconds TRxCliThread::CpuTime() {
  return ThreadCpuTime(thread_).value_or(std::chrono::nanoseconds{0});
}

void TRxCliThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TRxCliThread::Execute() {
  // One step above normal, so that other work on the machine delays the
  // datagrams less; without the privilege it runs at normal priority.
  (void)RaiseCurrentThreadPriority();
  for (std::size_t i = 0; i < kBatch; ++i) slots_[i].Buffer = szBufCli[i];
  while (!terminated_.load(std::memory_order_acquire)) {
    std::size_t n = 0;
    const SocketResult r = scCli.ReceiveBatch(slots_, n);
    if (r.Ok()) {
      for (std::size_t i = 0; i < n; ++i) {
        bool clear = false;
        // A datagram longer than the buffer arrives cut to its size.
        if (FOnRxComplete != nullptr) {
          FOnRxComplete(owner_, std::span<const std::uint8_t>(szBufCli[i].data(), slots_[i].Bytes),
                        slots_[i].From, clear);
        }
        if (clear) {
          // The rest of the batch was queued when the handler asked: it goes
          // with what is still queued on the socket.
          ClearRxBuf();
          break;
        }
      }
      if (FOnBatchEnd != nullptr) FOnBatchEnd(owner_);
    } else if (r.Status == SocketStatus::ShutDown || r.Status == SocketStatus::NotOpen) {
      // Nothing can arrive any more: end rather than spin on a dead socket.
      break;
    } else if (r.Status == SocketStatus::Error) {
      // A receive error (such as a refused port reported by the system) must
      // not make the loop spin: pause briefly, then receive again.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void TRxCliThread::ClearRxBuf() {
  while (scCli.TryReceive(szBufCli[0]).Ok()) {
  }
}

}  // namespace qmx
