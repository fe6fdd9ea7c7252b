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
//   Readout.cpp          samples, newest values and the signal map
//
// Interface operations have the automation shape: they return S_OK (or
// E_POINTER for a missing out pointer) and report their own outcome through
// RetVal and the stored status code. Safe arrays that the interface passes in
// and out (the client's sample and map arrays) arrive as SAFEARRAY**, the way
// an in/out automation array is passed; the driver fills the array the client
// made and never creates, resizes or frees one. A null SAFEARRAY** or a null
// array counts as a missing array. Exceptions (a parameter handler
// registration error, memory exhaustion) are left to the binding's guard.
//
// Threads. Every operation runs on the thread that owns the object (the
// apartment); it is never re-entered. The connection thread and the receive
// thread of a session meet this object only in the TUdpThread's mailboxes and
// acquisition state, which are atomics with their own hand-over rules.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "automation/Bstr.h"
#include "automation/Hresult.h"
#include "automation/SafeArray.h"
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
inline constexpr std::int16_t kSetupIdlePolls = 100;
inline constexpr std::int16_t kSetupPolls = 1000;
inline constexpr std::int16_t kStartIdlePolls = 20;
inline constexpr std::int16_t kStartPolls = 100;
inline constexpr int kAcqTries = 2;
// How long Connect waits for the new connection thread to open its links.
inline constexpr std::chrono::milliseconds kThreadStartWait{1000};
inline constexpr std::chrono::milliseconds kThreadStartPoll{10};

inline constexpr std::uint16_t kVersionFwDefault = 0x2103;
inline constexpr double kSampleFreqDefault = 100.0;

// Input channel memory: entry types, their channel ranges and its capacity.
enum : std::uint16_t { kChanTypeAi = 0, kChanTypeCtr = 1, kChanTypeDi = 2 };
inline constexpr std::int16_t kICMCapacity = 20;
inline constexpr std::int16_t kDiPorts = 1;

// AcqSetup modes.
enum : std::uint16_t {
  kAcqModeStop = 0,
  kAcqModeAll = 1,        // every channel at 500 Hz
  kAcqModeOneSample = 2,  // the client's entries, one sample per frame
  kAcqModeICM = 3,        // the client's entries
};
inline constexpr double kAcqModeAllFreq = 500.0;

// SampleFormat of the Ex readouts.
enum : std::int16_t { kFormatNormalised = 0, kFormatPhysical = 1, kFormatEngineering = 2 };

// What the receive side counted since the connection opened: frames missing
// in gaps that were filled, and frames that came too late and were dropped.
// Diagnostics for our own programs; the automation interface has no operation
// that reads them.
struct TStreamCounters {
  std::int32_t ContError = 0;
  std::int32_t LostFrames = 0;
  std::int32_t LateFrames = 0;
};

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
  // The input channel memory is frozen while acquisition is on: ClearICM then
  // does nothing and InsertICM fails without a status code.
  HRESULT ClearICM();
  // ChanType 0 A/D channel 1..16, 1 counter 1..2, 2 DI port 1. Status 102 for
  // another type, 103 when 20 entries are in, 101 for a channel out of range.
  HRESULT InsertICM(std::uint16_t ChanType, std::int16_t Channel, VARIANT_BOOL* RetVal);
  // Counter modes travel as device parameters: this only acknowledges.
  HRESULT ProgCtr(std::int16_t Channel, std::uint16_t Mode, std::uint16_t PreScaler,
                  VARIANT_BOOL* RetVal);
  // Mode 0 stops the scan; 1 scans every channel at 500 Hz; 2 and 3 scan the
  // channel memory at *FsUser snapped to the device's table (2 with one sample
  // per frame). *FsUser returns the frequency programmed. Status 5 without a
  // connection, 105 for another mode, 106 for an empty channel memory, 205..207
  // from the exchanges. Any call ends the capture in progress.
  HRESULT AcqSetup(std::uint16_t Mode, double* FsUser, VARIANT_BOOL* RetVal);
  // Arms a capture of nSampProg samples from the next frame on; needs a
  // running scan (false, no status code, otherwise).
  HRESULT StartCapture(std::int32_t nSampProg, VARIANT_BOOL* RetVal);
  HRESULT StopCapture();
  HRESULT get_IsAcqOn(VARIANT_BOOL* Value);
  HRESULT get_SampleFreq(double* Value);
  HRESULT get_nAiSignals(std::int16_t* Value);
  HRESULT get_nCtrSignals(std::int16_t* Value);
  HRESULT get_nDiSignals(std::int16_t* Value);
  // The next sample the ring will store (0 without a running scan).
  HRESULT get_tSample(std::int64_t* Value);
  HRESULT get_nSampProg(std::int32_t* Value);
  // While a capture runs: the low 32 bits of the first sample number of the
  // newest frame, counted from the start of the scan; else 0.
  HRESULT get_nSamples(std::int32_t* Value);

  // ---- Sample readout ----------------------------------------------------
  // Map (2-byte elements) receives the channel of each A/D and counter signal
  // in insertion order, DiMap the DI ports. Status 6 in FLastErrorCode for an
  // array of the wrong shape or too small (a too small one is filled as far as
  // it goes).
  HRESULT GetSignalMap(SAFEARRAY** Map, SAFEARRAY** DiMap, VARIANT_BOOL* RetVal);
  // Moves the captured samples waiting in the ring into pBuffer (8-byte
  // elements, rows of the A/D then counter signals) and pBufferDi (4-byte
  // elements, rows of the DI words), as many rows as both hold. An array is a
  // vector, a 2-D array with an extent of 1, or a 2-D array with one extent
  // equal to the row length; lower bounds are not used; rows are written in
  // memory order. Status: 5 not connected, 2 no scan, 6 wrong array (nothing
  // consumed), else the connection thread's error word (0x2102 after an
  // overrun). nSamples: samples received in this capture, held at 2^31 - 1
  // beyond it; iLast: samples delivered since it started, in 32 bits (wraps
  // past 2^31 - 1); nSampGot: rows written now. FLastErrorCode is
  // never touched. GetSamples delivers normalised values; GetSamplesEx the
  // SampleFormat's (0 normalised, 1 volts and counts, 2 engineering units; any
  // other as 0 with Status 151).
  HRESULT GetSamples(std::uint16_t* Status, std::int32_t* nSamples, std::int32_t* iLast,
                     std::int32_t* nSampGot, SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi,
                     VARIANT_BOOL* RetVal);
  HRESULT GetSamplesEx(std::uint16_t* Status, std::int16_t SampleFormat, std::int32_t* nSamples,
                       std::int32_t* iLast, std::int32_t* nSampGot, SAFEARRAY** pBuffer,
                       SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal);
  // The newest value of every signal (A/D: mean over the newest frame) and
  // the newest DI words, in vectors. Status 5, 2, 6 or 151 (values then as
  // format 0) also goes to FLastErrorCode, with RetVal false.
  HRESULT GetLast(std::uint16_t* Status, SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi,
                  VARIANT_BOOL* RetVal);
  HRESULT GetLastEx(std::uint16_t* Status, std::int16_t SampleFormat, SAFEARRAY** pBuffer,
                    SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal);

  // ---- Diagnostics (not part of the automation interface) ----------------
  TStreamCounters StreamCounters() const;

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
  bool DoInsertICM(std::uint16_t ChanType, std::int16_t Channel);
  bool ProgramAcquisition(std::uint16_t AMode, double& AFs);
  double NearestSampleFreq(double x) const;
  bool SendAcqSetup();
  bool StartAcq();
  void StopAcq();
  // Connected, with a running connection thread and a scan programmed.
  bool ScanRuns() const { return FConnected && ThreadRuns() && FAcqOn; }

  // ---- Sample readout (internal) ---------------------------------------------
  // Clears the counts; Status 5 or 2 and false when there is nothing to read.
  bool CheckAcqState(std::uint16_t& Status, std::int32_t& nSamples, std::int32_t& iLast,
                     std::int32_t& nSampGot) const;
  // A vector of elements of `size` bytes (or a 2-D array with an extent of 1):
  // count is its element count.
  static bool CheckVector(const SAFEARRAY* psa, std::int64_t& count, std::uint32_t size);
  static bool Check2D(const SAFEARRAY* psa, std::int64_t& dim1, std::int64_t& dim2,
                      std::uint32_t size);
  // An array for rows of `perRow` values: count is the elements it offers.
  // With perRow 0 or below the array is not looked at.
  static bool CheckArray(const SAFEARRAY* psa, std::int64_t perRow, std::int64_t& count,
                         std::uint32_t size);
  HRESULT ReadSamples(std::uint16_t* Status, std::int16_t SampleFormat, std::int32_t* nSamples,
                      std::int32_t* iLast, std::int32_t* nSampGot, SAFEARRAY** pBuffer,
                      SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal);
  HRESULT ReadLast(std::uint16_t* Status, std::int16_t SampleFormat, SAFEARRAY** pBuffer,
                   SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal);
  // Per signal of a sample row: value = raw / divisor x factor + offset.
  struct TSignalScale {
    double Divisor = 1.0;
    double Factor = 1.0;
    double Offset = 0.0;
  };
  // The scales of the nSignals signals for a format (0 for an unknown one).
  void SignalScales(std::int16_t SampleFormat, std::span<TSignalScale> out) const;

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
