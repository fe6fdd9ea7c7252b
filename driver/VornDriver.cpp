/*
 * Builds and tears down a TVornDriver, answers the status-code queries, and derives the A/D and
 * counter conversion pairs from the parameter set's limits. Construction claims a host slot and
 * resets the fields to defaults. Destruction disconnects first, then frees the handler and setup
 * file, and releases the slot last. The pairs are computed copies, so they reflect the limits only
 * as of the last Build call.
 */
#include "driver/VornDriver.h"

#include "driver/HostSlots.h"
#include "driver/StatusCodes.h"
#include "params/DriverSetupFile.h"

namespace qmx {

namespace {
// 2^32: the counter range that a counter's limits span.
constexpr double kCtrRange = 4294967296.0;
}  // namespace

TVornDriver::TVornDriver() {
  Initialize();
}

TVornDriver::~TVornDriver() {
  Destroy();
}

void TVornDriver::Initialize() {
  iHost = ClaimHostSlot();
  FLastErrorCode = ieNoError;
  FConnected = false;
  FDeviceModel.clear();
  FDeviceSN.clear();
  FDeviceTag.clear();
  FAiRangeIndex = 0;
  FAoRangeIndex = 0;
  FFResolIndex = 0;
  FTResolIndex = 0;
  FAcqOn = false;
  FSampleFreq = kSampleFreqDefault;
  fThreadOn = false;
  poSetup.reset();
  InitSetupDriver(SetupDriver);
  // The parameter set is still all zero here, so every pair is (0, 0) until
  // Connect reads the device's limits.
  BuildAiConv();
  BuildCtrConv();
  VetPolNorm.fill(0.0);
  VetPolDi.fill(0);
  VetValueDo.fill(0);
  ClearICM();
  objParam = std::make_unique<TParamHandler>();
  VersionFw = kVersionFwDefault;
  fNewParID = true;
}

void TVornDriver::Destroy() {
  // Disconnect runs while the parameter handler and parameter set are still in place.
  DoDisconnect();
  objParam.reset();
  poSetup.reset();
  // Slot 15 is released even when another object shares it.
  ReleaseHostSlot(iHost);
}

HRESULT TVornDriver::InitDriver(BSTR* /*sSetupFIle*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::SetupHwDlg(VARIANT_BOOL /*fEdit*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::SetupAiDlg(VARIANT_BOOL /*fEdit*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::SetupCtrDlg(VARIANT_BOOL /*fEdit*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::SetupDiDlg(VARIANT_BOOL /*fEdit*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::SetupAoDlg(VARIANT_BOOL /*fEdit*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::SetupDoDlg(VARIANT_BOOL /*fEdit*/, VARIANT_BOOL* /*RetVal*/) {
  return S_OK;
}

HRESULT TVornDriver::ErrorCodeToString(std::int16_t ErrorCode, BSTR* Value) {
  // The output is nulled before the conversion, so if the conversion throws, the caller holds no
  // string rather than its own old pointer.
  if (Value == nullptr) return E_POINTER;
  *Value = nullptr;
  *Value = BstrFromUtf8(StatusCodeText(ErrorCode)).release();
  return S_OK;
}

HRESULT TVornDriver::get_LastErrorCode(std::int16_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = FLastErrorCode;
  // Reading clears the code, so each error is reported once and a second read gives 0.
  FLastErrorCode = ieNoError;
  return S_OK;
}

// Each pair is {half span, midpoint}, so -1 and +1 scaled by the first and shifted by the second
// land on LoLim and HiLim. For example, limits 5 and 0 give {2.5, 2.5}.
void TVornDriver::BuildAiConv() {
  for (std::size_t k = 0; k < kAiChannels; ++k) {
    const double H = ParamQMX4800.AiHiLim[k];
    const double L = ParamQMX4800.AiLoLim[k];
    const double m = (H - L) / 2.0;
    ConvChAi[k] = {m, m + L};
  }
}

void TVornDriver::BuildCtrConv() {
  for (std::size_t k = 0; k < kCtrChannels; ++k) {
    const double H = ParamQMX4800.CtrHiLim[k];
    const double L = ParamQMX4800.CtrLoLim[k];
    const double m = (H - L) / 2.0;
    ConvChCtr[k] = {m, m + L};
    // Counts per unit of the 2^32 counter span. For example, limits 1000 and 0 give about 2.33e-7,
    // narrowed to float. With all-zero limits the factor is 0.
    ParamQMX4800.CtrFactor[k] = static_cast<float>((H - L) / kCtrRange);
  }
}

}  // namespace qmx
