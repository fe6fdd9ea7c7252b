#include "driver/VornDriver.h"

#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "link/WkmpTime.h"

namespace qmx {

HRESULT TVornDriver::ClearICM() {
  if (FAcqOn) return S_OK;  // the scan in force keeps its channel memory
  FICM_AiCount = 0;
  FICM_DiCount = 0;
  FICM_CtrCount = 0;
  nSignals = 0;
  // Element 20 is outside every channel range and keeps its value.
  for (std::size_t ch = 0; ch < 20; ++ch) {
    MapChAiToSn[ch] = -1;
    MapChCtrToSn[ch] = -1;
    MapChDiToSn[ch] = -1;
  }
  return S_OK;
}

void TVornDriver::StopAcq() {
  if (!FAcqOn || !ThreadRuns()) return;
  if (WaitAcqIdle(kStopIdlePolls)) {
    TUdpThread& t = *UdpThread;
    const std::uint16_t tag = NextHostTag(iHost);
    const std::size_t n = EncodeAcqStop(t.LocTxBufCli, tag, t.ConnKey(), WkmpTimeNow());
    t.LocTxBCliSize = static_cast<std::int16_t>(n);
    t.LocPCodeCli.store(wkmp::kCodeAck, std::memory_order_relaxed);
    t.LocCmdTagCli.store(tag, std::memory_order_relaxed);
    // The frames queued behind the acknowledge belong to the stopped scan.
    t.LocClearRCV.store(true, std::memory_order_relaxed);
    (void)ExchangeAcqAck(kStopPolls, kAcqTries);
  }
  FAcqOn = false;
}

}  // namespace qmx
