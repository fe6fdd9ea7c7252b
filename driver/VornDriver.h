#pragma once
// TVornDriver: the automation object that drives one QMX4800 over one
// connection. It holds the device's identity, the input channel memory, the
// signal maps and conversion pairs, the device parameter set, the copies of
// the last replies and the connection thread of the current session.
//
// Operations are grouped as the interface groups them; each group lives in its
// own source file:
//   VornDriver.cpp       lifecycle, status codes, conversion pairs
//   DeviceSession.cpp    Connect, Disconnect, QueryDeviceID and their properties
//   CommandExchange.cpp  the mailbox exchanges and the parameter exchanges
//   Acquisition.cpp      the input channel memory and acquisition control
//
// Interface operations have the automation shape: they return S_OK (or
// E_POINTER for a missing out pointer) and report their own outcome through
// RetVal and the stored status code. Exceptions (a parameter handler
// registration error, memory exhaustion) are left to the binding's guard.
//
// Threads. Every operation runs on the thread that owns the object (the
// apartment); it is never re-entered. The connection thread and the receive
// thread of a session meet this object only in the TUdpThread's mailboxes and
// acquisition state, which are atomics with their own hand-over rules.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "automation/Bstr.h"
#include "automation/Hresult.h"
#include "automation/VariantBool.h"
#include "link/UdpThread.h"
#include "link/WkmpRecords.h"
#include "params/ParamHandler.h"
#include "params/ParamSet.h"
#include "params/SetupDriver.h"

namespace qmx {

class TDriverSetupFile;

// Error outputs of QueryParams and SendParams, apart from the status codes.
enum : std::int16_t {
  kParamExchNoThread = 6164,
  kParamExchNotIdle = 6165,
  kParamExchNoReply = 6170,
};

// Mailbox budgets, in polls of kPollPeriod.
inline constexpr std::chrono::milliseconds kPollPeriod{50};
inline constexpr std::int16_t kIdentityIdlePolls = 20;
inline constexpr std::int16_t kIdentityPolls = 100;
inline constexpr int kIdentityTries = 2;
inline constexpr std::int16_t kParamsIdlePolls = 100;
inline constexpr std::int16_t kParamsPolls = 100;
inline constexpr std::int16_t kSessionIdlePolls = 20;
inline constexpr std::int16_t kSessionPolls = 40;
inline constexpr std::int16_t kStopIdlePolls = 20;
inline constexpr std::int16_t kStopPolls = 40;
inline constexpr int kAcqTries = 2;
// How long Connect waits for the new connection thread to open its links.
inline constexpr std::chrono::milliseconds kThreadStartWait{1000};
inline constexpr std::chrono::milliseconds kThreadStartPoll{10};

inline constexpr std::uint16_t kVersionFwDefault = 0x2103;
inline constexpr double kSampleFreqDefault = 100.0;

class TVornDriver {
 public:
  // Runs Initialize: claims a host slot and sets the defaults.
  TVornDriver();
  // Runs Destroy: disconnects, frees the handler and releases the host slot.
  ~TVornDriver();
  TVornDriver(const TVornDriver&) = delete;
  TVornDriver& operator=(const TVornDriver&) = delete;

  // ---- Driver object -----------------------------------------------------
  // Accepts a setup file name and does nothing; writes neither argument.
  HRESULT InitDriver(BSTR* sSetupFIle, VARIANT_BOOL* RetVal);
  HRESULT ErrorCodeToString(std::int16_t ErrorCode, BSTR* Value);
  // Returns the stored status code and clears it.
  HRESULT get_LastErrorCode(std::int16_t* Value);

  // ---- Device session ----------------------------------------------------
  HRESULT Connect(BSTR sPclIP, BSTR sHostIP, VARIANT_BOOL* RetVal);
  HRESULT Disconnect(VARIANT_BOOL* RetVal);
  HRESULT QueryDeviceID(VARIANT_BOOL* RetVal);
  HRESULT get_IsConnected(VARIANT_BOOL* Value);
  HRESULT get_sPcIP(BSTR* Value);
  HRESULT get_sHostIP(BSTR* Value);
  HRESULT get_DeviceModel(BSTR* Value);
  HRESULT get_DeviceSN(BSTR* Value);
  HRESULT get_DeviceTag(BSTR* Value);

  // ---- Acquisition control -----------------------------------------------
  // Empties the input channel memory unless acquisition is on.
  HRESULT ClearICM();

 private:
  friend struct TVornDriverPeer;  // tests look at the fields through it

  void Initialize();
  void Destroy();

  // ---- Conversion pairs from the parameter set's limits -------------------
  void BuildAiConv();
  // Also rewrites the parameter set's CtrFactor from the limits.
  void BuildCtrConv();

  // ---- Device session (internal) -------------------------------------------
  bool DoQueryDeviceID();
  bool OpenAcqLink();
  void ReadFrequencyTable();
  void ReadDoImage();
  void ReadAoMode();
  void ReadChannelSetup();
  void DoDisconnect();

  // ---- Command exchange ------------------------------------------------------
  // Wait until the mailbox is idle; false without a thread, or 207 when the
  // budget runs out.
  bool WaitCmdIdle(std::int16_t APolls);
  bool WaitAcqIdle(std::int16_t APolls);
  // Publish the prepared request with AState and wait for its final state:
  // 205 send failed, 206 no reply, 207 budget exhausted. The mailbox is idle
  // again afterwards whatever happened.
  bool ExchangeCmd(std::uint16_t AState, std::int16_t APolls);
  bool ExchangeAcq(std::uint16_t AState, std::int16_t APolls, bool ASendTo44001);
  // Exchanges the prepared acquisition request up to ATries times, the same
  // request (same tag) again only when no reply came; true when the
  // acknowledge carries status 0.
  bool ExchangeAcqAck(std::int16_t APolls, int ATries);
  // Reads the values of the registered parameters from the device (ok -1) or
  // sends them (ok -1 when handed to the socket). error: 6164 no thread, 6165
  // mailbox not idle, 6170 no reply, else the device's or the handler's code.
  void QueryParams(std::int16_t& AError, std::int16_t& AOk);
  void SendParams(std::int16_t& AError, std::int16_t& AOk);
  bool SendDoOutputs();
  bool ThreadRuns() const { return fThreadOn && UdpThread != nullptr; }

  // ---- Acquisition control (internal) ---------------------------------------
  void StopAcq();

  // ---- Fields ------------------------------------------------------------------
  std::int16_t iHost = -1;  // host slot, 0..15: the command-tag range
  TpWKMP_BufMsg RxBuf{};    // last reply of the command link
  std::int32_t nBytesRx = 0;
  TpWKMP_BufMsg RxBufCli{};  // last reply of the acquisition link
  std::int32_t nBytesRxCli = 0;
  std::uint16_t VersionFw = 0;
  std::int16_t FLastErrorCode = 0;
  bool FConnected = false;
  std::u16string FDeviceModel;
  std::u16string FDeviceSN;
  std::u16string FDeviceTag;
  std::uint16_t FAiRangeIndex = 0;
  std::uint16_t FAoRangeIndex = 0;
  std::uint16_t FFResolIndex = 0;
  std::uint16_t FTResolIndex = 0;
  bool FAcqOn = false;
  double FSampleFreq = 0.0;
  // No operation creates one; released at destruction when present.
  std::unique_ptr<TDriverSetupFile> poSetup;
  TpSetupDriver SetupDriver{};
  std::int16_t FICM_AiCount = 0;
  std::int16_t FICM_DiCount = 0;
  std::int16_t FICM_CtrCount = 0;
  TpSnMap ICM_Ai{};
  TpSnMap ICM_Ctr{};
  TpSnMap ICM_Di{};
  std::int16_t nSignals = 0;
  TpSnMap MapSnAi{};
  TpSnMap MapSnCtr{};
  TpSnMap MapSnDi{};
  TpSnMap MapSn{};
  TpChMap MapChAiToSn{};
  TpChMap MapChCtrToSn{};
  TpChMap MapChDiToSn{};
  TpTabConv ConvChAi{};
  TpTabConv ConvChCtr{};
  TpVetPolNorm VetPolNorm{};
  TpVetPolDi VetPolDi{};
  TpVetValueDo VetValueDo{};
  bool fThreadOn = false;
  // Owned and joined by Disconnect; nothing else frees it.
  std::unique_ptr<TUdpThread> UdpThread;
  std::unique_ptr<TParamHandler> objParam;
  bool fNewParID = false;
  // The handler keeps addresses into this record: the object never moves.
  TpParamQMX4800 ParamQMX4800{};
  TpWKMP_SetParam LocSetParam{};
};

}  // namespace qmx
