// The driver's side of the connection thread's two mailboxes, and the parameter
// exchanges built on them. The driver never touches a socket while it waits: it
// fills the request fields while the mailbox is idle, publishes them with the
// state (PostMailbox, release), looks at the state every 50 ms and takes the
// reply only through CollectMailbox, which returns the mailbox to idle.

#include <algorithm>
#include <cstdint>
#include <thread>

#include "driver/StatusCodes.h"
#include "driver/VornDriver.h"
#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "params/ParamGroups.h"

namespace qmx {

namespace {

// Looks at the state until it is final or the budget is spent.
void PollUntilFinal(const std::atomic<std::uint16_t>& state, std::int16_t APolls) {
  // Acquire pairs with the connection thread's release store of the final state.
  for (std::int16_t polls = APolls;
       !IsFinalState(state.load(std::memory_order_acquire)) && polls > 0; --polls) {
    std::this_thread::sleep_for(kPollPeriod);
  }
}

bool PollUntilIdle(const std::atomic<std::uint16_t>& state, std::int16_t APolls) {
  for (std::int16_t polls = APolls;
       state.load(std::memory_order_acquire) != kStateIdle && polls > 0; --polls) {
    std::this_thread::sleep_for(kPollPeriod);
  }
  return state.load(std::memory_order_acquire) == kStateIdle;
}

// Publishes the prepared request with AState, waits for its end within the
// budget and, when it ended with a reply, copies the reply out. Returns the
// state the exchange ended in; the mailbox is idle again either way. A reply
// that lands during the last sleep is still taken.
std::uint16_t Exchange(std::atomic<std::uint16_t>& state, std::uint16_t AState, std::int16_t APolls,
                       const TpWKMP_BufMsg& reply, const std::int16_t& replySize,
                       TpWKMP_BufMsg& dst, std::int32_t& dstSize) {
  PostMailbox(state, AState);
  PollUntilFinal(state, APolls);
  const std::uint16_t s = CollectMailbox(state);
  if (s == kStateDone) {
    dst = reply;
    dstSize = std::clamp<std::int32_t>(replySize, 0, wkmp::kMsgSize);
  }
  return s;
}

// The status code of an exchange that ended in state s; 0 for a reply.
std::int16_t ExchangeStatus(std::uint16_t s) {
  switch (s) {
    case kStateDone:
      return ieNoError;
    case kStateSendFailed:
      return ecWSAsend;
    case kStateNoReply:
      return ecNoResponse;
    default:
      return ecThreadTmout;  // the budget ran out before a final state
  }
}

}  // namespace

bool TVornDriver::WaitCmdIdle(std::int16_t APolls) {
  if (!ThreadRuns()) return false;
  if (PollUntilIdle(UdpThread->LocState, APolls)) return true;
  FLastErrorCode = ecThreadTmout;
  return false;
}

bool TVornDriver::WaitAcqIdle(std::int16_t APolls) {
  if (!ThreadRuns()) return false;
  if (PollUntilIdle(UdpThread->LocStateCli, APolls)) return true;
  FLastErrorCode = ecThreadTmout;
  return false;
}

bool TVornDriver::ExchangeCmd(std::uint16_t AState, std::int16_t APolls) {
  if (!ThreadRuns()) return false;
  TUdpThread& t = *UdpThread;
  const std::uint16_t s =
      Exchange(t.LocState, AState, APolls, t.LocRxBuf, t.LocRxBufSize, RxBuf, nBytesRx);
  if (s == kStateDone) return true;
  FLastErrorCode = ExchangeStatus(s);
  return false;
}

bool TVornDriver::ExchangeAcq(std::uint16_t AState, std::int16_t APolls, bool ASendTo44001) {
  if (!ThreadRuns()) return false;
  TUdpThread& t = *UdpThread;
  t.UseSin44001.store(ASendTo44001, std::memory_order_relaxed);  // published by the post
  const std::uint16_t s = Exchange(t.LocStateCli, AState, APolls, t.LocRxBufCli, t.LocRxBCliSize,
                                   RxBufCli, nBytesRxCli);
  if (s == kStateDone) return true;
  FLastErrorCode = ExchangeStatus(s);
  return false;
}

bool TVornDriver::ExchangeAcqAck(std::int16_t APolls, int ATries) {
  for (int attempt = 0; attempt < ATries; ++attempt) {
    if (ExchangeAcq(kStateSendAwait, APolls, false)) {
      const auto ack = DecodeAck(
          std::span<const std::uint8_t>(RxBufCli.data(), static_cast<std::size_t>(nBytesRxCli)));
      // A refusal ends the command: the device has answered it.
      return ack && ack->Status == wkmp::ack::kStatusOk;
    }
  }
  return false;
}

void TVornDriver::QueryParams(std::int16_t& AError, std::int16_t& AOk) {
  if (!ThreadRuns()) {
    AOk = 0;
    AError = kParamExchNoThread;
    return;
  }
  TpWKMP_ParamDesc descs{};
  const std::int16_t n = objParam->BuildParamDesc(descs);
  if (n <= 0) {
    AOk = VARIANT_TRUE;  // nothing to ask
    AError = 0;
    return;
  }
  AError = 0;
  AOk = 0;
  if (!WaitCmdIdle(kParamsIdlePolls)) {
    AError = kParamExchNotIdle;
    return;
  }
  TUdpThread& t = *UdpThread;
  const std::uint16_t tag = NextHostTag(iHost);
  const std::size_t size = EncodeGetParams(t.LocTxBuf, tag, descs, n);
  t.LocTxBufSize = static_cast<std::int16_t>(size);
  t.LocPackCode.store(wkmp::kCodeParamReply, std::memory_order_relaxed);
  t.LocCommandTag.store(tag, std::memory_order_relaxed);
  if (!ExchangeCmd(kStateSendAwait, kParamsPolls)) {
    AError = kParamExchNoReply;
    return;
  }
  TpWKMP_ParamDesc blocks{};
  const auto reply = DecodeParamReply(
      std::span<const std::uint8_t>(RxBuf.data(), static_cast<std::size_t>(nBytesRx)), blocks);
  if (!reply) {
    // Too short to carry its error code: as good as no reply.
    AError = kParamExchNoReply;
    return;
  }
  AError = reply->ErrorCode;
  if (AError > 0) return;
  AOk = VARIANT_TRUE;
  const auto nBlocks =
      static_cast<std::int16_t>(std::min<std::uint16_t>(reply->nBlocks, INT16_MAX));
  std::uint16_t paramError = 0;
  (void)objParam->SetParameters(nBlocks, blocks, paramError, AError, reply->nValidCells);
}

void TVornDriver::SendParams(std::int16_t& AError, std::int16_t& AOk) {
  if (!ThreadRuns()) {
    AOk = 0;
    AError = kParamExchNoThread;
    return;
  }
  TpWKMP_ParamDesc descs{};
  const std::int16_t n = objParam->BuildParamDesc(descs);
  if (n <= 0) {
    AOk = VARIANT_TRUE;
    AError = 0;
    return;
  }
  AError = 0;
  std::uint16_t paramError = 0;
  std::int16_t nOut = 0;
  std::int16_t length = 0;
  TpWKMP_ParamDesc blocks{};
  (void)objParam->RequestParameters(n, descs, paramError, AError, nOut, length, blocks);
  const std::size_t size =
      EncodeSetParams(LocSetParam, NextHostTag(iHost), nOut, blocks,
                      static_cast<std::size_t>(std::max<std::int16_t>(length, 0)));
  const bool sent =
      size > 0 && UdpThread->SendDirect(std::span<const std::uint8_t>(LocSetParam.data(), size));
  AOk = sent ? VARIANT_TRUE : std::int16_t{0};
}

bool TVornDriver::SendDoOutputs() {
  objParam->FreeParamList();
  RegisterDoValueParams(fNewParID, *objParam, ParamQMX4800, false);
  for (std::size_t b = 0; b < kDoBits; ++b) {
    ParamQMX4800.ValBitDoSrc[b] = 0;
    ParamQMX4800.ValBitDo[b] = static_cast<std::uint8_t>((VetValueDo[1] >> b) & 1u);
  }
  std::int16_t error = 0;
  std::int16_t ok = 0;
  SendParams(error, ok);
  return ok != 0;
}

}  // namespace qmx
