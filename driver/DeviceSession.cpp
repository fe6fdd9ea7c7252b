// One session with one device: Connect starts the connection thread, reads the
// identity and the four groups of device parameters on the command link (with
// one more query for the channel setup groups its reply had no room for) and
// opens the session on the acquisition link; Disconnect ends it all and
// returns only once both threads of the session have ended.

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "driver/StatusCodes.h"
#include "driver/VornDriver.h"
#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "params/ParamGroups.h"
#include "platform/CodePage.h"

namespace qmx {

namespace {

// Empty, or only spaces and control characters.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::u16string AsciiToUtf16(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

// Ascending, equal values in their order: for every i, each later entry that is
// smaller changes place with it.
void SortPairwise(std::span<float> tab) {
  for (std::size_t i = 0; i + 1 < tab.size(); ++i) {
    for (std::size_t j = i + 1; j < tab.size(); ++j) {
      if (tab[i] > tab[j]) std::swap(tab[i], tab[j]);
    }
  }
}

// Whether a parameters reply carries a block of parameter `number`, as far as
// its received cells hold whole blocks. Blocks are walked as the parameter
// handler walks them: two head cells, then the value cells its size and index
// selectors give.
bool ReplyCarries(const TpWKMP_ParamDesc& blocks, std::uint16_t nBlocks, std::size_t validCells,
                  std::uint16_t number) {
  const std::size_t cells = std::min(validCells, wkmp::kParamDescCells);
  std::size_t p = 0;
  for (std::uint16_t k = 0; k < nBlocks && cells - p >= 2; ++k) {
    const std::uint16_t type = wkmp::ParamType(blocks, p);
    const std::size_t a = (wkmp::ParamValueSize(type) + wkmp::kCellSize - 1) / wkmp::kCellSize;
    const std::size_t ni = wkmp::SelectorCount(wkmp::ParamIndexI(blocks, p + 1));
    const std::size_t nj = wkmp::SelectorCount(wkmp::ParamIndexJ(blocks, p + 1));
    const std::size_t values = (ni == 0 && nj == 0) ? a : (nj == 0 ? a * ni : a * ni * nj);
    if (cells - p - 2 < values) return false;  // a block cut short is not there
    if (wkmp::ParamID(blocks, p) == number) return true;
    p += 2 + values;
  }
  return false;
}

}  // namespace

HRESULT TVornDriver::Connect(BSTR sPclIP, BSTR sHostIP, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  if (fThreadOn) {
    *RetVal = VARIANT_TRUE;
    return S_OK;
  }
  const std::string pcIP = BstrToCodePage(sPclIP);
  const std::string hostIP = BstrToCodePage(sHostIP);
  TpHostDataRec& host = SetupDriver.HostData[0];
  if (!IsBlank(pcIP)) host.sPcIP.Assign(pcIP);
  if (!IsBlank(hostIP)) host.sHostIP.Assign(hostIP);

  // The thread gets the texts as given, never the stored ones: a blank PC
  // address means the first address of this computer's host name.
  UdpThread = std::make_unique<TUdpThread>(pcIP, hostIP);
  FAcqOn = false;
  fThreadOn = true;
  // The mailboxes take requests once the thread has opened its links.
  const auto deadline = std::chrono::steady_clock::now() + kThreadStartWait;
  while (!UdpThread->Started() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kThreadStartPoll);
  }
  FConnected = true;

  (void)DoQueryDeviceID();
  ReadFrequencyTable();
  ReadDoImage();
  ReadAoMode();
  ReadChannelSetup();
  BuildAiConv();
  BuildCtrConv();

  if (OpenAcqLink()) {
    *RetVal = VARIANT_TRUE;
  } else {
    DoDisconnect();
    *RetVal = VARIANT_FALSE;
  }
  return S_OK;
}

void TVornDriver::ReadFrequencyTable() {
  objParam->FreeParamList();
  RegisterSampleParams(fNewParID, *objParam, ParamQMX4800);
  std::int16_t error = 0;
  std::int16_t ok = 0;
  QueryParams(error, ok);

  TpHostDataRec& host = SetupDriver.HostData[0];
  TpTabSampFreq tab{};
  std::size_t count = 0;
  if (ok != 0) {
    host.nBitsDi = ParamQMX4800.nBitsDi;
    for (const float f : ParamQMX4800.TabFreq) {
      if (f > 0.0f) tab[count++] = f;
    }
    SortPairwise(std::span<float>(tab.data(), count));
  }
  // A device that answers without a single valid frequency leaves nothing to
  // program a scan with: it gets the default table like one that did not answer.
  if (count == 0) {
    tab = kDefaultTabFS;
    count = static_cast<std::size_t>(kDefaultNSampFreq);
  }
  host.nSampFreq = static_cast<std::int16_t>(count);
  host.TabFS.Store(tab);
}

void TVornDriver::ReadDoImage() {
  objParam->FreeParamList();
  RegisterDoValueParams(fNewParID, *objParam, ParamQMX4800, true);
  std::int16_t error = 0;
  std::int16_t ok = 0;
  QueryParams(error, ok);
  if (ok == 0) return;
  VetValueDo[1] = 0;
  for (std::size_t b = 0; b < kDoBits; ++b) {
    if (ParamQMX4800.ValBitDo[b] != 0) VetValueDo[1] |= 1u << b;
  }
}

void TVornDriver::ReadAoMode() {
  objParam->FreeParamList();
  RegisterAoModeParams(fNewParID, *objParam, ParamQMX4800, true);
  std::int16_t error = 0;
  std::int16_t ok = 0;
  QueryParams(error, ok);
  if (ok != 0) FAoRangeIndex = ParamQMX4800.AoMode != 0 ? 1 : 0;
}

void TVornDriver::RegisterSetupGroup(std::size_t group, bool fInit) {
  switch (group) {
    case 0:
      RegisterAiParams(fNewParID, *objParam, ParamQMX4800, 0, fInit);
      break;
    case 1:
      RegisterAoParams(fNewParID, *objParam, ParamQMX4800, 0, fInit);
      break;
    case 2:
      RegisterCtrParams(fNewParID, *objParam, ParamQMX4800, fInit);
      break;
    case 3: {
      // The registration sets the modes first; asked for again, they keep
      // what the device has delivered so far.
      const TpCtrUint8 mode = ParamQMX4800.CtrMode;
      const TpCtrUint8 mode2 = ParamQMX4800.CtrMode2;
      RegisterCtrModeParams(fNewParID, *objParam, ParamQMX4800, -1);
      if (!fInit) {
        ParamQMX4800.CtrMode = mode;
        ParamQMX4800.CtrMode2 = mode2;
      }
      break;
    }
    case 4:
      RegisterDiParams(fNewParID, *objParam, ParamQMX4800, 0, fInit);
      break;
    default:
      RegisterDoParams(fNewParID, *objParam, ParamQMX4800, 0, fInit);
      break;
  }
}

void TVornDriver::ReadChannelSetup() {
  // A/D, D/A, counters, counter modes, DI, DO; group g's registrations are
  // entries first[g] .. first[g + 1] - 1 of the list.
  std::array<std::int16_t, kSetupGroups + 1> first{};
  objParam->FreeParamList();
  for (std::size_t g = 0; g < kSetupGroups; ++g) {
    first[g] = objParam->Count();
    RegisterSetupGroup(g, true);
  }
  first[kSetupGroups] = objParam->Count();
  // Whatever the device delivers replaces the defaults; the rest keeps them.
  std::int16_t error = 0;
  std::int16_t ok = 0;
  QueryParams(error, ok);
  if (ok == 0) return;

  // The whole answer does not fit one reply (452 cells where a reply holds
  // 365): the device leaves the last groups out, DI and DO. Kept at their
  // defaults here, they would overwrite the device's names and level texts
  // with the next put of one bit's text, which sends its whole group. So the
  // groups left out are asked for once more, on their own.
  TpWKMP_ParamDesc blocks{};
  const auto reply = DecodeParamReply(
      std::span<const std::uint8_t>(RxBuf.data(), static_cast<std::size_t>(nBytesRx)), blocks);
  if (!reply) return;
  std::array<bool, kSetupGroups> missing{};
  bool anyMissing = false;
  for (std::size_t g = 0; g < kSetupGroups; ++g) {
    for (std::int16_t e = first[g]; e < first[g + 1] && !missing[g]; ++e) {
      missing[g] =
          !ReplyCarries(blocks, reply->nBlocks, reply->nValidCells, objParam->Entry(e).ParamNo);
    }
    anyMissing = anyMissing || missing[g];
  }
  if (!anyMissing) return;
  objParam->FreeParamList();
  for (std::size_t g = 0; g < kSetupGroups; ++g) {
    if (missing[g]) RegisterSetupGroup(g, false);
  }
  QueryParams(error, ok);
}

bool TVornDriver::OpenAcqLink() {
  if (!WaitAcqIdle(kSessionIdlePolls)) return false;
  TUdpThread& t = *UdpThread;
  const std::uint16_t tag = NextHostTag(iHost);
  t.LocPCodeCli.store(wkmp::kCodeAck, std::memory_order_relaxed);
  t.LocCmdTagCli.store(tag, std::memory_order_relaxed);
  t.LocTxBCliSize = static_cast<std::int16_t>(EncodeSessionOpen(t.LocTxBufCli, tag));
  // Sent from the acquisition socket to the device's port 44001.
  if (!ExchangeAcq(kStateSendAwait, kSessionPolls, true)) return false;
  const auto ack = DecodeSessionAck(
      std::span<const std::uint8_t>(RxBufCli.data(), static_cast<std::size_t>(nBytesRxCli)));
  if (!ack || ack->Status != wkmp::ack::kStatusOk) return false;
  // Whether the acquisition link could be connected is the thread's to report.
  t.ConnectCli(iHost, ack->SessionPort, ack->ConnKey);
  return true;
}

HRESULT TVornDriver::Disconnect(VARIANT_BOOL* RetVal) {
  DoDisconnect();
  if (RetVal != nullptr) *RetVal = VARIANT_TRUE;
  return S_OK;
}

void TVornDriver::DoDisconnect() {
  if (FAcqOn) StopAcq();
  if (fThreadOn && UdpThread) {
    // Returns once the session close is sent, the receive thread has ended and
    // the sockets are closed; only then is the thread object released.
    UdpThread->Terminate();
    UdpThread->WaitFor();
  }
  UdpThread.reset();
  FAcqOn = false;
  fThreadOn = false;
  FConnected = false;
}

HRESULT TVornDriver::QueryDeviceID(VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ToVariantBool(DoQueryDeviceID());
  return S_OK;
}

bool TVornDriver::DoQueryDeviceID() {
  if (!FConnected) {
    FLastErrorCode = ieNotConnected;
    return false;
  }
  if (!WaitCmdIdle(kIdentityIdlePolls)) return false;
  TUdpThread& t = *UdpThread;
  const std::uint16_t tag = NextHostTag(iHost);
  t.LocPackCode.store(wkmp::kCodeIdentityReply, std::memory_order_relaxed);
  t.LocCommandTag.store(tag, std::memory_order_relaxed);
  t.LocTxBufSize = static_cast<std::int16_t>(EncodeIdentityRequest(t.LocTxBuf, tag));
  // A second try repeats the very request, tag included.
  bool replied = false;
  for (int attempt = 0; attempt < kIdentityTries && !replied; ++attempt) {
    replied = ExchangeCmd(kStateSendAwait, kIdentityPolls);
  }
  if (!replied) return false;
  const auto id = DecodeIdentityReply(
      std::span<const std::uint8_t>(RxBuf.data(), static_cast<std::size_t>(nBytesRx)));
  if (!id) return false;
  FDeviceModel = CodePageToUtf16(id->Model);
  FDeviceSN = AsciiToUtf16(std::to_string(id->SerialNumber));
  FDeviceTag = CodePageToUtf16(id->Tag);
  // A reply too short for the version keeps the one known so far.
  if (id->FirmwareVersion) VersionFw = *id->FirmwareVersion;
  fNewParID = true;
  return true;
}

HRESULT TVornDriver::get_IsConnected(VARIANT_BOOL* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ToVariantBool(FConnected);
  return S_OK;
}

HRESULT TVornDriver::get_sPcIP(BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = BstrFromCodePage(SetupDriver.HostData[0].sPcIP.view()).release();
  return S_OK;
}

HRESULT TVornDriver::get_sHostIP(BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = BstrFromCodePage(SetupDriver.HostData[0].sHostIP.view()).release();
  return S_OK;
}

HRESULT TVornDriver::get_DeviceModel(BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = BstrFromUtf16(FDeviceModel).release();
  return S_OK;
}

HRESULT TVornDriver::get_DeviceSN(BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = BstrFromUtf16(FDeviceSN).release();
  return S_OK;
}

HRESULT TVornDriver::get_DeviceTag(BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = BstrFromUtf16(FDeviceTag).release();
  return S_OK;
}

}  // namespace qmx
