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
//   ImmediateIO.cpp      single reads of the newest values, the outputs
//   ChannelSetup.cpp     names, units, limits and level texts of the channels
//   Capabilities.cpp     channel counts, range and resolution tables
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

// Input channel memory: its capacity and the DI ports (the entry types are
// ieChanType's).
inline constexpr std::int16_t kICMCapacity = 20;
inline constexpr std::int16_t kDiPorts = 1;

// The sample frequency of AcqSetup's amAllChannels. The modes themselves
// (ieAcqMode), the channel types (ieChanType) and the sample formats
// (ieSampleFormat) are enumerations of the type library, listed once in
// IVornDriverEnums.h (included through UdpThread.h).
inline constexpr double kAcqModeAllFreq = 500.0;

// What the receive side counted since the connection opened: frames missing
// in gaps that were filled, and frames that came too late and were dropped.
// Diagnostics for our own programs; the automation interface has no operation
// that reads them.
struct TStreamCounters {
  std::int32_t ContError = 0;
  std::int32_t LostFrames = 0;
  std::int32_t LateFrames = 0;
};

// The acquisition link's receive buffer in bytes: what the driver asks the
// system for and what it granted (0 when not connected). A grant below the
// request means the system caps it (net.core.rmem_max on Linux): at high frame
// rates a short stall of the receive thread can then lose frames.
struct TReceiveBuffer {
  std::int32_t Asked = 0;
  std::int32_t Granted = 0;
  bool Capped() const { return Granted > 0 && Granted < Asked; }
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
  // The setup dialogues: they accept fEdit, show nothing, succeed and leave
  // RetVal as the caller set it.
  HRESULT SetupHwDlg(VARIANT_BOOL fEdit, VARIANT_BOOL* RetVal);
  HRESULT SetupAiDlg(VARIANT_BOOL fEdit, VARIANT_BOOL* RetVal);
  HRESULT SetupCtrDlg(VARIANT_BOOL fEdit, VARIANT_BOOL* RetVal);
  HRESULT SetupDiDlg(VARIANT_BOOL fEdit, VARIANT_BOOL* RetVal);
  HRESULT SetupAoDlg(VARIANT_BOOL fEdit, VARIANT_BOOL* RetVal);
  HRESULT SetupDoDlg(VARIANT_BOOL fEdit, VARIANT_BOOL* RetVal);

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

  // ---- Immediate I/O -----------------------------------------------------
  // Reads never send: a channel scanned by the running acquisition gives its
  // newest value (A/D the mean over the newest frame, counters and DI the
  // frame's last sample), any other the value it gave last (0 at first). An
  // invalid channel or bit gives 0, false or an empty text.
  HRESULT ReadAi(std::int16_t Channel, double* RetVal);
  HRESULT ReadCtr(std::int16_t Channel, double* RetVal);
  HRESULT ReadDi(std::int16_t Channel, std::uint32_t* RetVal);
  HRESULT ReadBitDi(std::int16_t Channel, std::int16_t Bit, VARIANT_BOOL* RetVal);
  // The driver's copy of the DO port, loaded at Connect; no device needed.
  HRESULT ReadDo(std::int16_t Channel, std::uint32_t* RetVal);
  HRESULT ReadBitDo(std::int16_t Channel, std::int16_t Bit, VARIANT_BOOL* RetVal);
  // Writes need a connection (else nothing happens) and are sent without a
  // reply; their failure is not reported. Only bits 0 and 1 reach the device.
  HRESULT WriteDo(std::int16_t Channel, std::uint32_t Value);
  // Clearing a bit also clears bits 16..31 of the copy (a 16-bit mask).
  HRESULT WriteBitDo(std::int16_t Channel, std::int16_t Bit, VARIANT_BOOL Value);
  // Value is -1..+1 of the D/A range in force (10 V or 20 mA), limited to it;
  // a value that is not a number writes nothing.
  HRESULT WriteAo(std::int16_t Channel, double Value);
  HRESULT ReadAiEx(std::int16_t Channel, std::int16_t SampleFormat, double* RetVal);
  HRESULT ReadCtrEx(std::int16_t Channel, std::int16_t SampleFormat, double* RetVal);
  // The bit's high or low level text.
  HRESULT ReadBitDiEx(std::int16_t Channel, std::int16_t Bit, BSTR* RetVal);
  HRESULT ReadBitDoEx(std::int16_t Channel, std::int16_t Bit, BSTR* RetVal);
  // SampleFormat 1: volts or milliamperes; 2: engineering units between the
  // channel's AoLoLim (-1) and AoHiLim (+1); any other: as WriteAo.
  HRESULT WriteAoEx(std::int16_t Channel, std::int16_t SampleFormat, double Value);

  // ---- Channel setup -----------------------------------------------------
  // Settings are kept in the parameter set; while connected a change sends the
  // channel's whole group at once. Names are cut to 24 characters, units and
  // level texts to 20, in the 8-bit code page. Invalid channels and bits: a
  // put does nothing, a get returns a fixed default.
  //
  // Name and unit of a signal of the scan, counted as in a sample row (A/D
  // signals, then counters); empty texts while not connected.
  HRESULT GetSnProp(std::int16_t Signal, BSTR* sName, BSTR* sUnit);
  HRESULT SetAiSetup(std::int16_t Channel, BSTR sName, BSTR sUnit, double HiLim, double LoLim);
  // Invalid channel: empty name, unit "V", limits 10 and -10.
  HRESULT GetAiSetup(std::int16_t Channel, BSTR* sName, BSTR* sUnit, double* HiLim, double* LoLim);
  HRESULT SetAoSetup(std::int16_t Channel, BSTR sName, BSTR sUnit, double HiLim, double LoLim);
  HRESULT GetAoSetup(std::int16_t Channel, BSTR* sName, BSTR* sUnit, double* HiLim, double* LoLim);
  // Stores name and unit only, sends nothing: the factor follows from the
  // counter's limits.
  HRESULT SetCtrSetup(std::int16_t Channel, BSTR sName, BSTR sUnit, double Factor);
  // Invalid channel: empty texts, Factor -10.
  HRESULT GetCtrSetup(std::int16_t Channel, BSTR* sName, BSTR* sUnit, double* Factor);
  HRESULT get_AiName(std::int16_t Channel, BSTR* Value);
  HRESULT put_AiName(std::int16_t Channel, BSTR Value);
  HRESULT get_AiUnit(std::int16_t Channel, BSTR* Value);
  HRESULT put_AiUnit(std::int16_t Channel, BSTR Value);
  HRESULT get_AiHiLim(std::int16_t Channel, double* Value);
  HRESULT put_AiHiLim(std::int16_t Channel, double Value);
  HRESULT get_AiLoLim(std::int16_t Channel, double* Value);
  HRESULT put_AiLoLim(std::int16_t Channel, double Value);
  HRESULT get_CtrName(std::int16_t Channel, BSTR* Value);
  HRESULT put_CtrName(std::int16_t Channel, BSTR Value);
  HRESULT get_CtrUnit(std::int16_t Channel, BSTR* Value);
  HRESULT put_CtrUnit(std::int16_t Channel, BSTR Value);
  // Invalid channel: 1.0.
  HRESULT get_CtrFactor(std::int16_t Channel, double* Value);
  // The factor is computed again from the limits right away: a put does not last.
  HRESULT put_CtrFactor(std::int16_t Channel, double Value);
  HRESULT get_DiBitName(std::int16_t Channel, std::int16_t Bit, BSTR* Value);
  HRESULT put_DiBitName(std::int16_t Channel, std::int16_t Bit, BSTR Value);
  HRESULT get_DiBitLow(std::int16_t Channel, std::int16_t Bit, BSTR* Value);
  HRESULT put_DiBitLow(std::int16_t Channel, std::int16_t Bit, BSTR Value);
  HRESULT get_DiBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR* Value);
  HRESULT put_DiBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR Value);
  HRESULT get_AoName(std::int16_t Channel, BSTR* Value);
  HRESULT put_AoName(std::int16_t Channel, BSTR Value);
  HRESULT get_AoUnit(std::int16_t Channel, BSTR* Value);
  HRESULT put_AoUnit(std::int16_t Channel, BSTR Value);
  HRESULT get_AoHiLim(std::int16_t Channel, double* Value);
  HRESULT put_AoHiLim(std::int16_t Channel, double Value);
  HRESULT get_AoLoLim(std::int16_t Channel, double* Value);
  HRESULT put_AoLoLim(std::int16_t Channel, double Value);
  HRESULT get_DoBitName(std::int16_t Channel, std::int16_t Bit, BSTR* Value);
  HRESULT put_DoBitName(std::int16_t Channel, std::int16_t Bit, BSTR Value);
  HRESULT get_DoBitLow(std::int16_t Channel, std::int16_t Bit, BSTR* Value);
  HRESULT put_DoBitLow(std::int16_t Channel, std::int16_t Bit, BSTR Value);
  HRESULT get_DoBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR* Value);
  HRESULT put_DoBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR Value);

  // ---- Capabilities ------------------------------------------------------
  // A table index past the last entry reads the last entry; an index put that
  // names no entry is ignored.
  HRESULT get_nAiChannels(std::int16_t* Value);
  HRESULT get_nAiRange(std::int16_t* Value);
  HRESULT get_AiRange(std::uint16_t Index, double* Value);
  HRESULT get_AiRangeUnit(std::uint16_t Index, BSTR* Value);
  HRESULT get_AiRangeIndex(std::uint16_t* Value);
  HRESULT put_AiRangeIndex(std::uint16_t Value);
  HRESULT get_nAoChannels(std::int16_t* Value);
  HRESULT get_nAoRange(std::int16_t* Value);
  HRESULT get_AoRange(std::uint16_t Index, double* Value);
  HRESULT get_AoRangeUnit(std::uint16_t Index, BSTR* Value);
  // 0 voltage output, 1 current output; Connect sets it from the device.
  HRESULT get_AoRangeIndex(std::uint16_t* Value);
  HRESULT put_AoRangeIndex(std::uint16_t Value);
  HRESULT get_nCtrChannels(std::int16_t* Value);
  HRESULT get_nCtrBits(std::int16_t* Value);
  HRESULT get_nFResol(std::int16_t* Value);
  HRESULT get_FResol(std::uint16_t Index, double* Value);
  HRESULT get_FResolIndex(std::uint16_t* Value);
  HRESULT put_FResolIndex(std::uint16_t Value);
  HRESULT get_nTResol(std::int16_t* Value);
  HRESULT get_TResol(std::uint16_t Index, double* Value);
  HRESULT get_TResolIndex(std::uint16_t* Value);
  HRESULT put_TResolIndex(std::uint16_t Value);
  HRESULT get_nDiPorts(std::int16_t* Value);
  // The device's DI bit count as Connect read it (2 before).
  HRESULT get_nDiBits(std::int16_t* Value);
  HRESULT get_nDoPorts(std::int16_t* Value);
  HRESULT get_nDoBits(std::int16_t* Value);
  // Channels are numbered from 1: always true.
  HRESULT get_EnumStart1(VARIANT_BOOL* Value);

  // ---- Diagnostics (not part of the automation interface) ----------------
  TStreamCounters StreamCounters() const;
  TReceiveBuffer ReceiveBuffer() const;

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
  // The channel setup groups, in the order Connect asks for them: A/D, D/A,
  // counters, counter modes, DI, DO.
  static constexpr std::size_t kSetupGroups = 6;
  void RegisterSetupGroup(std::size_t group, bool fInit);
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

  // ---- Immediate I/O and channel setup (internal) --------------------------------
  // Position of a scanned channel's value in the newest values (the sample
  // row: A/D signals, then counters), or -1 while it is not scanned.
  int AiRowOf(std::int16_t Channel) const;
  int CtrRowOf(std::int16_t Channel) const;
  // Refresh the remembered value from the stream when the channel is scanned.
  double PollAi(std::int16_t Channel);
  double PollCtr(std::int16_t Channel);
  std::uint32_t PollDi();
  bool ValidDiBit(std::int16_t Channel, std::int16_t Bit) const;
  bool ValidDoBit(std::int16_t Channel, std::int16_t Bit) const;
  // Send one channel group as it stands, when connected; the outcome is not used.
  void SendAiSetup();
  void SendAoSetup();
  void SendCtrSetup() {}  // counter settings are not sent
  void SendDiSetup();
  void SendDoSetup();
  void SendGroup(void (*ARegister)(bool, TParamHandler&, TpParamQMX4800&, std::int16_t, bool));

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
