#include "link/RxCliThread.h"

#include <chrono>

namespace qmx {

TRxCliThread::TRxCliThread(UdpSocket& AscCli, TRxCompleteEvent handler, void* owner)
    : scCli(AscCli), FOnRxComplete(handler), owner_(owner), thread_([this] { Execute(); }) {}

TRxCliThread::~TRxCliThread() {
  Terminate();
  WaitFor();
}

void TRxCliThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TRxCliThread::Execute() {
  while (!terminated_.load(std::memory_order_acquire)) {
    UdpEndpoint from;
    const SocketResult r = scCli.Receive(szBufCli, &from);
    if (r.Ok()) {
      bool clear = false;
      // A datagram longer than the buffer arrives cut to its size.
      if (FOnRxComplete != nullptr) {
        FOnRxComplete(owner_, std::span<const std::uint8_t>(szBufCli.data(), r.Bytes), from, clear);
      }
      if (clear) ClearRxBuf();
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
  while (scCli.TryReceive(szBufCli).Ok()) {
  }
}

}  // namespace qmx
