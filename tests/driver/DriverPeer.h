/*
 * Each accessor and method forwards to the matching private member of one wrapped driver and keeps
 * no state of its own. Accessors that return non-const references let a test plant state before an
 * operation, such as a running-scan flag before Disconnect or a DO image before Connect. The
 * forwarding methods run the driver's own mailbox exchanges and parameter transfers with the
 * budgets the test chooses. The peer must not outlive the driver it wraps.
 */
#pragma once
// Test access to TVornDriver's fields and internal operations. The driver
// declares this struct its friend; tests read the state an operation left and
// call the internal exchanges with budgets of their own.

#include "driver/VornDriver.h"

namespace qmx {

struct TVornDriverPeer {
  explicit TVornDriverPeer(TVornDriver& d) : d_(d) {}

  std::int16_t iHost() const { return d_.iHost; }
  std::int16_t& FLastErrorCode() { return d_.FLastErrorCode; }
  bool FConnected() const { return d_.FConnected; }
  bool fThreadOn() const { return d_.fThreadOn; }
  bool& FAcqOn() { return d_.FAcqOn; }
  bool fNewParID() const { return d_.fNewParID; }
  std::uint16_t VersionFw() const { return d_.VersionFw; }
  double FSampleFreq() const { return d_.FSampleFreq; }
  std::uint16_t& FAoRangeIndex() { return d_.FAoRangeIndex; }
  TpVetValueDo& VetValueDo() { return d_.VetValueDo; }
  const TpVetPolNorm& VetPolNorm() const { return d_.VetPolNorm; }
  const TpVetPolDi& VetPolDi() const { return d_.VetPolDi; }
  const TpTabConv& ConvChAi() const { return d_.ConvChAi; }
  const TpTabConv& ConvChCtr() const { return d_.ConvChCtr; }
  TpParamQMX4800& ParamQMX4800() { return d_.ParamQMX4800; }
  TpSetupDriver& SetupDriver() { return d_.SetupDriver; }
  const TpChMap& MapChAiToSn() const { return d_.MapChAiToSn; }
  const TpChMap& MapChCtrToSn() const { return d_.MapChCtrToSn; }
  const TpChMap& MapChDiToSn() const { return d_.MapChDiToSn; }
  std::int16_t& FICM_AiCount() { return d_.FICM_AiCount; }
  std::int16_t& FICM_CtrCount() { return d_.FICM_CtrCount; }
  std::int16_t& FICM_DiCount() { return d_.FICM_DiCount; }
  std::int16_t& nSignals() { return d_.nSignals; }
  const TpSnMap& ICM_Ai() const { return d_.ICM_Ai; }
  const TpSnMap& ICM_Ctr() const { return d_.ICM_Ctr; }
  const TpSnMap& ICM_Di() const { return d_.ICM_Di; }
  const TpSnMap& MapSn() const { return d_.MapSn; }
  const TpSnMap& MapSnAi() const { return d_.MapSnAi; }
  const TpSnMap& MapSnCtr() const { return d_.MapSnCtr; }
  const TpSnMap& MapSnDi() const { return d_.MapSnDi; }
  // Returns the driver's thread pointer without taking ownership; it is null after Disconnect or a
  // refused Connect, so a caller checks it before dereferencing.
  TUdpThread* UdpThread() { return d_.UdpThread.get(); }
  // Dereferences the driver's handler pointer with no check, so the handler must exist when this
  // is called.
  TParamHandler& objParam() { return *d_.objParam; }

  void BuildAiConv() { d_.BuildAiConv(); }
  void BuildCtrConv() { d_.BuildCtrConv(); }
  bool WaitCmdIdle(std::int16_t polls) { return d_.WaitCmdIdle(polls); }
  bool WaitAcqIdle(std::int16_t polls) { return d_.WaitAcqIdle(polls); }
  // The budget of polls covers the whole exchange; when it runs out, the call returns false, the
  // last error is left as a thread timeout and the mailbox returns to idle.
  bool ExchangeCmd(std::uint16_t state, std::int16_t polls) { return d_.ExchangeCmd(state, polls); }
  bool ExchangeAcq(std::uint16_t state, std::int16_t polls, bool to44001) {
    return d_.ExchangeAcq(state, polls, to44001);
  }
  // Sends the prepared message at most tries times with one tag; a refusal ends the attempts at
  // once, so a refused first try sends only once.
  bool ExchangeAcqAck(std::int16_t polls, int tries) { return d_.ExchangeAcqAck(polls, tries); }
  void QueryParams(std::int16_t& error, std::int16_t& ok) { d_.QueryParams(error, ok); }
  void SendParams(std::int16_t& error, std::int16_t& ok) { d_.SendParams(error, ok); }
  bool SendDoOutputs() { return d_.SendDoOutputs(); }
  void SendAiSetup() { d_.SendAiSetup(); }
  void SendAoSetup() { d_.SendAoSetup(); }
  void SendCtrSetup() { d_.SendCtrSetup(); }
  void SendDiSetup() { d_.SendDiSetup(); }
  void SendDoSetup() { d_.SendDoSetup(); }
  double NearestSampleFreq(double x) const { return d_.NearestSampleFreq(x); }
  // Static, so a test can check an array's shape without constructing a driver.
  static bool CheckVector(const SAFEARRAY* psa, std::int64_t& count, std::uint32_t size) {
    return TVornDriver::CheckVector(psa, count, size);
  }
  static bool CheckArray(const SAFEARRAY* psa, std::int64_t perRow, std::int64_t& count,
                         std::uint32_t size) {
    return TVornDriver::CheckArray(psa, perRow, count, size);
  }
  const TpWKMP_BufMsg& RxBuf() const { return d_.RxBuf; }
  std::int32_t nBytesRx() const { return d_.nBytesRx; }

 private:
  // A reference, so the peer sees every later change to the driver and cannot be rebound to
  // another one.
  TVornDriver& d_;
};

}  // namespace qmx
