#include "link/UdpThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "platform/ByteOrder.h"

namespace qmx {

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint64_t SessionKey(const UdpEndpoint& e) {
  return (std::uint64_t{e.Address.Value} << 16) | e.Port;
}

UdpEndpoint SessionEndpoint(std::uint64_t key) {
  return {Ipv4Address{static_cast<std::uint32_t>(key >> 16)}, static_cast<std::uint16_t>(key)};
}

// The acquisition request's flags, settled when its reply is taken.
struct AckFlags {
  std::atomic<bool>* clearRcv = nullptr;
  std::atomic<bool>* startAck = nullptr;
  bool* clearQueued = nullptr;  // out: the datagrams queued behind the reply go
};

// Copies a matching reply into a mailbox and publishes state 5. The mailbox is
// taken only while its request is on its way (9), waits (4) or has just timed
// out (7): in any other state the driver owns the fields, and a stray reply is
// dropped. A reply may well overtake the sender's own 9 -> 4 on loopback.
bool CompleteMailbox(std::atomic<std::uint16_t>& state,
                     const std::atomic<std::uint16_t>& expectedCode,
                     const std::atomic<std::uint16_t>& expectedTag,
                     std::span<const std::uint8_t> reply, TpWKMP_BufMsg& rxBuf,
                     std::int16_t& rxSize, const AckFlags& flags = {}) {
  std::uint16_t s = state.load(std::memory_order_acquire);
  while (s == kStateSending || s == kStateWaiting || s == kStateNoReply) {
    // The expected code and tag belong to the request that the state just
    // showed (acquire) to be out; read earlier, they could be the last one's.
    if (!ReplyMatches(reply, expectedCode.load(std::memory_order_relaxed),
                      expectedTag.load(std::memory_order_relaxed))) {
      return false;
    }
    if (state.compare_exchange_weak(s, kStateFilling, std::memory_order_acq_rel)) {
      const std::size_t n = std::min(reply.size(), rxBuf.size());
      std::memcpy(rxBuf.data(), reply.data(), n);
      std::fill(rxBuf.begin() + static_cast<std::ptrdiff_t>(n), rxBuf.end(), std::uint8_t{0});
      rxSize = static_cast<std::int16_t>(n);
      // The request's flags are settled while the mailbox is still being
      // filled: once state 5 is out, the driver may post the next request with
      // flags of its own.
      if (flags.clearRcv != nullptr && flags.clearQueued != nullptr) {
        *flags.clearQueued = flags.clearRcv->exchange(false, std::memory_order_relaxed);
      }
      if (flags.startAck != nullptr) flags.startAck->store(false, std::memory_order_relaxed);
      // Pairs with the driver's acquire load of the state: the reply is complete.
      // A reply that overtook its own request is published by the sender once
      // the send has returned: until then the request buffer is still in use.
      state.store(s == kStateSending ? kStateReplied : kStateDone, std::memory_order_release);
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint16_t CollectMailbox(std::atomic<std::uint16_t>& state) {
  std::uint16_t s = state.load(std::memory_order_acquire);
  for (;;) {
    if (s == kStateFilling || s == kStateSending || s == kStateReplied) {
      // Copying one reply or sending one request takes microseconds.
      std::this_thread::yield();
      s = state.load(std::memory_order_acquire);
      continue;
    }
    // Acquire pairs with the release store of state 5 in CompleteMailbox.
    if (state.compare_exchange_weak(s, kStateIdle, std::memory_order_acq_rel)) return s;
  }
}

// The sender's last step: the request leaves state 9 for `next`, unless its
// reply came in meanwhile (8 while it is copied, then 10): then it is done.
void FinishSend(std::atomic<std::uint16_t>& state, std::uint16_t next) {
  std::uint16_t s = kStateSending;
  while (!state.compare_exchange_weak(s, next, std::memory_order_acq_rel)) {
    if (s == kStateReplied) {
      // Pairs with the driver's acquire load: the reply was published by the
      // receive thread's release store of 10, which this exchange acquired.
      state.store(kStateDone, std::memory_order_release);
      return;
    }
    if (s != kStateFilling && s != kStateSending) return;
    if (s == kStateFilling) std::this_thread::yield();  // a copy of one reply
    s = kStateSending;
  }
}

TUdpThread::TUdpThread(std::string APcIP, std::string AHostIP)
    : sPcIP(std::move(APcIP)), sHostIP(std::move(AHostIP)), thread_([this] { Execute(); }) {}

TUdpThread::~TUdpThread() {
  Terminate();
  WaitFor();
}

void TUdpThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    terminated_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void TUdpThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TUdpThread::OpenLinks() {
  fConnect_.store(false, std::memory_order_release);
  auto fail = [this](std::uint16_t error) {
    FThreadError.store(error, std::memory_order_relaxed);
    // Sockets opened before the failing step are released here, not left open.
    sc44001.Close();
    scCli.Close();
    return false;
  };
  if (!sc44001.Open().Ok()) return fail(teSocket);

  std::optional<Ipv4Address> local;
  const std::string_view pc = Trim(sPcIP);
  local = pc.empty() ? LocalHostAddress() : ParseDottedAddress(pc);
  if (!local || !sc44001.Bind({*local, 0}).Ok()) return fail(teBind);

  const auto host = ParseDottedAddress(Trim(sHostIP));
  if (!host) return fail(teConnect);
  Sin44001 = {*host, wkmp::kDevicePort};
  if (!sc44001.Connect(Sin44001).Ok()) return fail(teConnect);
  (void)sc44001.SetReceiveBufferSize(kCommandRcvBuf);

  if (!scCli.Open().Ok()) return fail(teSocket);
  if (!scCli.Bind({*local, 0}).Ok()) return fail(teBind);
  const auto bound = scCli.LocalEndpoint();
  if (!bound) return fail(teBind);
  MyPortAcq_.store(bound->Port, std::memory_order_release);
  (void)scCli.SetReceiveBufferSize(kAcqRcvBuf);
  // Linux reports double what it keeps (the rest is its bookkeeping).
  if (const auto kept = scCli.ReceiveBufferSize()) {
    acqRcvBuf_.store(*kept / 2, std::memory_order_release);
  }

  fConnect_.store(true, std::memory_order_release);
  RxCliThread = std::make_unique<TRxCliThread>(scCli, &TUdpThread::RxCliComplete, this,
                                               &TUdpThread::RxBatchEnd);
  return true;
}

void TUdpThread::Execute() {
  OpenLinks();  // a failed open leaves closed sockets: every request then fails
  LocState.store(kStateIdle, std::memory_order_release);
  LocStateCli.store(kStateIdle, std::memory_order_release);
  while (!TerminateAsked()) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wake_.wait_for(lock, kLoopPeriod, [this] { return TerminateAsked(); });
    }
    if (TerminateAsked()) break;
    std::uint16_t s = LocState.load(std::memory_order_acquire);
    if (s == kStateSendAwait || s == kStateSendOnly) SendCmd();
    s = LocStateCli.load(std::memory_order_acquire);
    if (s == kStateSendAwait || s == kStateSendOnly) SendCli();
    RecvCmd();
    CountDown(LocState, nTimeouts);
    CountDown(LocStateCli, nTmoutCli);
    KeepAlive();
    Acq.ArmCaptureStart();
  }
  CloseLinks();
}

// One pass of a mailbox's countdown: a request waiting too long becomes 7, a
// final state nobody collected returns to idle.
void TUdpThread::CountDown(std::atomic<std::uint16_t>& state, int& countdown) {
  std::uint16_t s = state.load(std::memory_order_acquire);
  if (s == kStateWaiting && --countdown < 1) {
    if (state.compare_exchange_strong(s, kStateNoReply, std::memory_order_acq_rel)) {
      countdown = kNoReplyHoldPasses;
    }
    s = state.load(std::memory_order_acquire);
  }
  if (IsFinalState(s) && --countdown < 1) {
    state.compare_exchange_strong(s, kStateIdle, std::memory_order_acq_rel);
  }
}

void TUdpThread::SendCmd() {
  nTimeouts = kSendTimeoutPasses;
  std::uint16_t s = LocState.load(std::memory_order_acquire);
  // Claim the request: a driver that gave up on it meanwhile has taken it back.
  if (!LocState.compare_exchange_strong(s, kStateSending, std::memory_order_acq_rel)) return;
  const auto size = static_cast<std::size_t>(std::clamp<int>(LocTxBufSize, 0, wkmp::kMsgSize));
  const bool sent = sc44001.Send(std::span<const std::uint8_t>(LocTxBuf.data(), size)).Ok();
  const std::uint16_t next = !sent                 ? kStateSendFailed
                             : s == kStateSendOnly ? kStateDone
                                                   : kStateWaiting;
  FinishSend(LocState, next);
}

void TUdpThread::SendCli() {
  nTmoutCli = kSendTimeoutPasses;
  std::uint16_t s = LocStateCli.load(std::memory_order_acquire);
  if (!LocStateCli.compare_exchange_strong(s, kStateSending, std::memory_order_acq_rel)) return;
  const auto size = static_cast<std::size_t>(std::clamp<int>(LocTxBCliSize, 0, wkmp::kMsgSize));
  const std::span<const std::uint8_t> msg(LocTxBufCli.data(), size);
  const bool sent = UseSin44001.load(std::memory_order_acquire) ? scCli.SendTo(msg, Sin44001).Ok()
                                                                : SendSession(msg);
  const std::uint16_t next = !sent                 ? kStateSendFailed
                             : s == kStateSendOnly ? kStateDone
                                                   : kStateWaiting;
  FinishSend(LocStateCli, next);
}

void TUdpThread::RecvCmd() {
  const int attempts = MaxPackTick_.load(std::memory_order_relaxed);
  for (int i = 0; i < attempts && !TerminateAsked(); ++i) {
    const SocketResult r = sc44001.TryReceive(szBuf);
    if (r.Status == SocketStatus::Timeout || r.Status == SocketStatus::NotOpen) return;
    if (r.Status == SocketStatus::Error || r.Status == SocketStatus::ShutDown) {
      FThreadError.store(teRecv, std::memory_order_relaxed);
      return;
    }
    if (r.Bytes == 0) {
      FThreadError.store(teRecvClosed, std::memory_order_relaxed);
      return;
    }
    CompleteMailbox(LocState, LocPackCode, LocCommandTag,
                    std::span<const std::uint8_t>(szBuf.data(), r.Bytes), LocRxBuf, LocRxBufSize);
  }
}

void TUdpThread::RxCliComplete(void* self, std::span<const std::uint8_t> Buffer,
                               const UdpEndpoint& from, bool& fClearRxBuf) {
  auto* t = static_cast<TUdpThread*>(self);
  fClearRxBuf = false;
  // Once the session is connected, only its endpoint is heard.
  if (t->fConnCli() && SessionKey(from) != t->sinCli_.load(std::memory_order_acquire)) return;
  t->nBytesRxCli_.store(static_cast<std::int32_t>(Buffer.size()), std::memory_order_relaxed);
  if (Buffer.size() < wkmp::kMinAcqDatagram) return;
  const std::uint16_t code = le::LoadU16(Buffer, wkmp::hdr::kPacketCode);
  // The frame reaches the reader with the rest of its batch (RxBatchEnd).
  if (code == wkmp::kCodeDataFrame && t->Acq.DecodeFrame(Buffer, TAcqStream::Publish::Later)) {
    return;
  }
  bool clear = false;
  CompleteMailbox(t->LocStateCli, t->LocPCodeCli, t->LocCmdTagCli, Buffer, t->LocRxBufCli,
                  t->LocRxBCliSize, {&t->LocClearRCV, &t->LocStartAck, &clear});
  fClearRxBuf = clear;
}

void TUdpThread::RxBatchEnd(void* self) {
  static_cast<TUdpThread*>(self)->Acq.PublishFrames();
}

std::chrono::nanoseconds TUdpThread::RxCpuTime() const {
  return RxCliThread ? RxCliThread->CpuTime() : std::chrono::nanoseconds{0};
}

void TUdpThread::ConnectCli(std::int16_t /*AHost*/, std::uint16_t APortNo, std::uint16_t AConnKey) {
  ConnKey_.store(AConnKey, std::memory_order_release);
  LastTick.store(NowMs(), std::memory_order_relaxed);
  const auto host = ParseDottedAddress(Trim(sHostIP));
  const bool ok = host && scCli.IsOpen() && APortNo != 0;
  if (ok) sinCli_.store(SessionKey({*host, APortNo}), std::memory_order_release);
  // Pairs with the acquire loads in KeepAlive, SendSession, CloseLinks and
  // RxCliComplete: the session endpoint is set before the link counts as connected.
  fConnCli_.store(ok, std::memory_order_release);
}

void TUdpThread::KeepAlive() {
  if (!fConnCli() || !scCli.IsOpen()) return;
  const std::int64_t now = NowMs();
  std::int64_t elapsed = now - LastTick.load(std::memory_order_relaxed);
  if (elapsed < 0 || elapsed > 3'600'000) elapsed = 0;
  if (elapsed > kKeepAlivePeriod.count()) {
    LastTick.store(now, std::memory_order_relaxed);
    TpWKMP_BufMsg msg{};
    const std::size_t n = EncodeKeepAlive(msg, NextGlobalTag(), ConnKey());
    (void)SendSession(std::span<const std::uint8_t>(msg.data(), n));
  }
}

bool TUdpThread::SendSession(std::span<const std::uint8_t> msg) {
  // An unconnected acquisition link has nowhere to send: the send fails as a
  // send on an unconnected socket does.
  if (!fConnCli()) return false;
  return scCli.SendTo(msg, SessionEndpoint(sinCli_.load(std::memory_order_acquire))).Ok();
}

void TUdpThread::CloseLinks() {
  if (RxCliThread) RxCliThread->Terminate();
  if (fConnCli()) {
    TpWKMP_BufMsg msg{};
    const std::size_t n = EncodeSessionClose(msg, NextGlobalTag(), ConnKey());
    (void)SendSession(std::span<const std::uint8_t>(msg.data(), n));
    fConnCli_.store(false, std::memory_order_release);
  }
  fConnect_.store(false, std::memory_order_release);
  // Wake the receive thread, join it, and only then close the descriptors, so
  // that no thread ever holds a descriptor number the system may reuse.
  scCli.Shutdown();
  RxCliThread.reset();
  scCli.Close();
  sc44001.Close();
}

bool TUdpThread::SendDirect(std::span<const std::uint8_t> Buf) {
  return sc44001.IsOpen() && sc44001.Send(Buf).Ok();
}

void TUdpThread::CalcMaxPackTick(float SampFreq) {
  const int burst = std::max(1, Acq.geometry().nBurstFrame);
  MaxPackTick_.store(static_cast<std::int32_t>(std::ceil(SampFreq * 10.0 / burst / 100.0)),
                     std::memory_order_relaxed);
}

}  // namespace qmx
