#pragma once
// TUdpThread holds the network side of one device session: the command link
// (connected to the device's port 44001) and the acquisition link (bound to an
// ephemeral port, later connected to the session port the device assigns), a
// 10 ms loop that moves requests and replies through two mailboxes, the
// keep-alive, and the acquisition stream that the receive thread decodes.
//
// Mailboxes. Each is handed over through its state word (values below). The
// owner of the state owns the other fields: the driver object writes the
// request fields while the state is idle and then publishes 2 or 3 (release);
// the connection thread reads them after it saw 2 or 3 (acquire). A reply is
// copied in while the state is the private kStateFilling and published with 5;
// a reply that overtakes its own request (on loopback it can arrive before the
// send has returned) is held as kStateReplied until the sender is done with the
// request buffer, so the driver cannot post the next request into it too early.
// Every change of a final state (5, 6, 7) is a compare-exchange, so the driver
// collecting a result, the countdown returning it to idle and a late reply
// never undo one another.
//
// The acquisition link is "connected" to the session port in software: sends
// name the session endpoint and the receive handler drops datagrams from any
// other sender. A connect() of the socket itself would race the receive thread
// blocked on it.
//
// Lifetime. The driver object owns the thread object: Terminate() then
// WaitFor() ends the loop, sends the session close, shuts both sockets down,
// joins the receive thread and closes the sockets. Nothing frees itself.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "link/AcqStream.h"
#include "link/RxCliThread.h"
#include "link/WkmpRecords.h"
#include "platform/UdpSocket.h"

namespace qmx {

// Mailbox states.
enum : std::uint16_t {
  kStateCreated = 0,
  kStateIdle = 1,
  kStateSendAwait = 2,
  kStateSendOnly = 3,
  kStateWaiting = 4,
  kStateDone = 5,
  kStateSendFailed = 6,
  kStateNoReply = 7,
  kStateFilling = 8,   // a reply is being copied in; never seen as final
  kStateSending = 9,   // the request is being sent; never seen as final
  kStateReplied = 10,  // the reply is in while the request is still being sent
};

inline constexpr int kSendTimeoutPasses = 100;
inline constexpr int kNoReplyHoldPasses = 200;
inline constexpr int kCommandRcvBuf = 720000;
inline constexpr int kAcqRcvBuf = 16384000;
inline constexpr std::chrono::milliseconds kLoopPeriod{10};
inline constexpr std::chrono::milliseconds kKeepAlivePeriod{10000};

// 5, 6 and 7 end a request; the driver collects them.
inline bool IsFinalState(std::uint16_t s) {
  return s == kStateDone || s == kStateSendFailed || s == kStateNoReply;
}

// The driver's side of a mailbox. The request fields are written while the
// state is idle; Post publishes them (release) with state 2 or 3.
inline void PostMailbox(std::atomic<std::uint16_t>& state, std::uint16_t request) {
  state.store(request, std::memory_order_release);
}
// Returns the state the mailbox is in (5, 6, 7, or a state not yet final when
// the caller gave up) and returns it to idle. A reply being copied in at that
// very moment is waited for, so it can never land on the next request.
std::uint16_t CollectMailbox(std::atomic<std::uint16_t>& state);

class TUdpThread {
 public:
  // Starts at once: opens the links (APcIP blank: the first address of the
  // host name) and runs the loop until Terminate().
  TUdpThread(std::string APcIP, std::string AHostIP);
  ~TUdpThread();
  TUdpThread(const TUdpThread&) = delete;
  TUdpThread& operator=(const TUdpThread&) = delete;

  void Terminate();
  // Returns once the loop has ended and the links are closed.
  void WaitFor();
  // True once the loop runs (both mailboxes left state 0).
  bool Started() const { return LocState.load(std::memory_order_acquire) != kStateCreated; }

  // Connects the acquisition link to the device's session port and keeps the
  // connection key for every later acquisition message. AHost is ignored.
  void ConnectCli(std::int16_t AHost, std::uint16_t APortNo, std::uint16_t AConnKey);
  // Sends one datagram on the command link at once, bypassing the mailbox.
  bool SendDirect(std::span<const std::uint8_t> Buf);
  void CalcMaxPackTick(float SampFreq);

  // ---- command mailbox ----
  std::atomic<std::uint16_t> LocState{kStateCreated};
  TpWKMP_BufMsg LocTxBuf{};
  std::int16_t LocTxBufSize = 0;
  TpWKMP_BufMsg LocRxBuf{};
  std::int16_t LocRxBufSize = 0;
  std::atomic<std::uint16_t> LocPackCode{0};
  std::atomic<std::uint16_t> LocCommandTag{0};

  // ---- acquisition mailbox ----
  std::atomic<std::uint16_t> LocStateCli{kStateCreated};
  TpWKMP_BufMsg LocTxBufCli{};
  std::int16_t LocTxBCliSize = 0;
  TpWKMP_BufMsg LocRxBufCli{};
  std::int16_t LocRxBCliSize = 0;
  std::atomic<std::uint16_t> LocPCodeCli{0};
  std::atomic<std::uint16_t> LocCmdTagCli{0};
  std::atomic<bool> UseSin44001{false};
  std::atomic<bool> LocStartAck{false};
  std::atomic<bool> LocClearRCV{false};

  // Thread error word: 0 or the last error written; never cleared.
  std::atomic<std::uint16_t> FThreadError{0};
  // Geometry, capture state, newest values and the sample ring.
  TAcqStream Acq{FThreadError};

  // ---- observation ----
  bool fConnect() const { return fConnect_.load(std::memory_order_acquire); }
  bool fConnCli() const { return fConnCli_.load(std::memory_order_acquire); }
  std::uint16_t ConnKey() const { return ConnKey_.load(std::memory_order_acquire); }
  std::uint16_t MyPortAcq() const { return MyPortAcq_.load(std::memory_order_acquire); }
  std::int32_t MaxPackTick() const { return MaxPackTick_.load(std::memory_order_relaxed); }
  std::int32_t nBytesRxCli() const { return nBytesRxCli_.load(std::memory_order_relaxed); }
  // The acquisition link's receive buffer in bytes as the system granted it
  // (kAcqRcvBuf asked; the system caps it at net.core.rmem_max); 0 before the
  // link is open.
  std::int32_t AcqRcvBufGranted() const { return acqRcvBuf_.load(std::memory_order_acquire); }
  // CPU time the receive thread has used, from its own clock (0 when unknown).
  std::chrono::nanoseconds RxCpuTime() const;

 private:
  friend struct TUdpThreadPeer;  // the receive path's fuzz target calls RxCliComplete through it

  void Execute();
  bool OpenLinks();
  void CloseLinks();
  void SendCmd();
  void SendCli();
  void RecvCmd();
  void KeepAlive();
  void CountDown(std::atomic<std::uint16_t>& state, int& countdown);
  static void RxCliComplete(void* self, std::span<const std::uint8_t> Buffer,
                            const UdpEndpoint& from, bool& fClearRxBuf);
  static void RxBatchEnd(void* self);
  bool SendSession(std::span<const std::uint8_t> msg);
  bool TerminateAsked() const { return terminated_.load(std::memory_order_acquire); }

  const std::string sPcIP;
  const std::string sHostIP;
  UdpSocket sc44001;
  UdpSocket scCli;
  std::unique_ptr<TRxCliThread> RxCliThread;
  std::array<std::uint8_t, 4095> szBuf{};
  UdpEndpoint Sin44001;
  int nTimeouts = 0;  // countdown of the command mailbox, in passes
  int nTmoutCli = 0;  // countdown of the acquisition mailbox, in passes

  std::atomic<bool> fConnect_{false};
  std::atomic<bool> fConnCli_{false};
  std::atomic<std::uint16_t> ConnKey_{0};
  std::atomic<std::uint16_t> MyPortAcq_{0};
  // The device's session endpoint, (address << 16) | port, valid while fConnCli.
  std::atomic<std::uint64_t> sinCli_{0};
  std::atomic<std::int64_t> LastTick{0};  // monotonic milliseconds
  std::atomic<std::int32_t> MaxPackTick_{10};
  std::atomic<std::int32_t> nBytesRxCli_{0};
  std::atomic<std::int32_t> acqRcvBuf_{0};

  std::atomic<bool> terminated_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace qmx
