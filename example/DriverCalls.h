/*
 * Wraps an IVornDriver pointer so the window can call the driver in one line each, with plain C++
 * and Qt values in and out. Each wrapper declares a local for every out parameter, makes one call
 * through the interface and passes its HRESULT to OleCheck. Only then does it read the locals, so
 * a failed call never returns a value. The private helpers Bool, Short, Text and Real take a
 * pointer to an IVornDriver member, so many property getters share one body each. Each wrapper is
 * const and stores nothing between calls; the only state is the interface pointer.
 */
#pragma once
// IVornDriver called the way the window calls it: each function hands back
// its out retval (strings as QString, automation booleans as bool) and an
// error result raises EOleException (OleCheck). Only the functions the window
// uses are here; every one is a single call through the interface.

#include <QString>
#include <cstdint>

#include "VornQMX4800.h"
#include "example/AutomationClient.h"

namespace qmx::window {

class DriverCalls {
 public:
  // The pointer is used as given, with no AddRef or Release here, so the caller must keep the
  // object alive as long as this wrapper is in use.
  explicit DriverCalls(IVornDriver* ADriver) : d_(ADriver) {}

  // The BSTR the driver returns is held by the OleString, which owns it, and is copied into a
  // QString before the owner goes out of scope.
  QString ErrorCodeToString(std::int16_t ACode) const {
    OleString s;
    OleCheck(d_->ErrorCodeToString(ACode, s.out()));
    return s.text();
  }
  // Both QStrings become BSTRs that live until this function returns, which is longer than the
  // call needs them.
  bool Connect(const QString& APcIP, const QString& AHostIP) const {
    OleString pc(APcIP);
    OleString host(AHostIP);
    VARIANT_BOOL r = 0;
    OleCheck(d_->Connect(pc.get(), host.get(), &r));
    return r != 0;
  }
  // No-argument operations that report their success in a VARIANT_BOOL share the Bool helper.
  bool Disconnect() const { return Bool(&IVornDriver::Disconnect); }
  bool QueryDeviceID() const { return Bool(&IVornDriver::QueryDeviceID); }
  void ClearICM() const { OleCheck(d_->ClearICM()); }
  bool InsertICM(std::uint16_t AChanType, std::int16_t AChannel) const {
    VARIANT_BOOL r = 0;
    OleCheck(d_->InsertICM(AChanType, AChannel, &r));
    return r != 0;
  }
  // The frequency is passed by pointer, so whatever the driver stores there is what the caller's
  // variable holds afterwards.
  bool AcqSetup(std::uint16_t AMode, double& AFsUser) const {
    VARIANT_BOOL r = 0;
    OleCheck(d_->AcqSetup(AMode, &AFsUser, &r));
    return r != 0;
  }
  bool StartCapture(std::int32_t AnSampProg) const {
    VARIANT_BOOL r = 0;
    OleCheck(d_->StartCapture(AnSampProg, &r));
    return r != 0;
  }
  void StopCapture() const { OleCheck(d_->StopCapture()); }
  // The caller's arrays go by reference, so the driver fills the arrays the caller made.
  bool GetSignalMap(SafeArrayRef& AMap, SafeArrayRef& ADiMap) const {
    VARIANT_BOOL r = 0;
    OleCheck(d_->GetSignalMap(AMap.ref(), ADiMap.ref(), &r));
    return r != 0;
  }
  std::uint32_t ReadDo(std::int16_t AChannel) const {
    ULONG v = 0;
    OleCheck(d_->ReadDo(AChannel, &v));
    return v;
  }
  void WriteDo(std::int16_t AChannel, std::uint32_t AValue) const {
    OleCheck(d_->WriteDo(AChannel, AValue));
  }
  void WriteAoEx(std::int16_t AChannel, std::int16_t AFormat, double AValue) const {
    OleCheck(d_->WriteAoEx(AChannel, AFormat, AValue));
  }

  // All outputs of GetSamplesEx in one value; each field keeps its default of zero or false until
  // the call writes it.
  struct SamplesResult {
    bool RetVal = false;
    std::uint16_t Status = 0;
    std::int32_t nSamples = 0;
    std::int32_t iLast = 0;
    std::int32_t nSampGot = 0;
  };
  // The three counts and the status are written straight into the result's fields, then RetVal is
  // set from the boolean.
  SamplesResult GetSamplesEx(std::int16_t AFormat, SafeArrayRef& ABuffer,
                             SafeArrayRef& ABufferDi) const {
    SamplesResult s;
    VARIANT_BOOL r = 0;
    OleCheck(d_->GetSamplesEx(&s.Status, AFormat, &s.nSamples, &s.iLast, &s.nSampGot, ABuffer.ref(),
                              ABufferDi.ref(), &r));
    s.RetVal = r != 0;
    return s;
  }
  // AStatus is written through the reference whether the operation reports success or not, so the
  // caller can show it on failure too.
  bool GetLastEx(std::uint16_t& AStatus, std::int16_t AFormat, SafeArrayRef& ABuffer,
                 SafeArrayRef& ABufferDi) const {
    VARIANT_BOOL r = 0;
    OleCheck(d_->GetLastEx(&AStatus, AFormat, ABuffer.ref(), ABufferDi.ref(), &r));
    return r != 0;
  }

  // Property getters: each is one get_ call routed through the helper that matches the getter's
  // out type.
  std::int16_t LastErrorCode() const { return Short(&IVornDriver::get_LastErrorCode); }
  bool IsConnected() const { return Bool(&IVornDriver::get_IsConnected); }
  bool IsAcqOn() const { return Bool(&IVornDriver::get_IsAcqOn); }
  QString sPcIP() const { return Text(&IVornDriver::get_sPcIP); }
  QString sHostIP() const { return Text(&IVornDriver::get_sHostIP); }
  QString DeviceModel() const { return Text(&IVornDriver::get_DeviceModel); }
  QString DeviceSN() const { return Text(&IVornDriver::get_DeviceSN); }
  QString DeviceTag() const { return Text(&IVornDriver::get_DeviceTag); }
  std::int16_t nAiChannels() const { return Short(&IVornDriver::get_nAiChannels); }
  std::int16_t nAiRange() const { return Short(&IVornDriver::get_nAiRange); }
  double AiRange(std::uint16_t AIndex) const { return Real(&IVornDriver::get_AiRange, AIndex); }
  QString AiRangeUnit(std::uint16_t AIndex) const {
    return Text(&IVornDriver::get_AiRangeUnit, AIndex);
  }
  std::int16_t nAoChannels() const { return Short(&IVornDriver::get_nAoChannels); }
  std::int16_t nAoRange() const { return Short(&IVornDriver::get_nAoRange); }
  double AoRange(std::uint16_t AIndex) const { return Real(&IVornDriver::get_AoRange, AIndex); }
  QString AoRangeUnit(std::uint16_t AIndex) const {
    return Text(&IVornDriver::get_AoRangeUnit, AIndex);
  }
  // The only put_ call the window makes; it returns nothing and raises on an error result.
  void SetAoRangeIndex(std::uint16_t AValue) const { OleCheck(d_->put_AoRangeIndex(AValue)); }
  std::int16_t nCtrChannels() const { return Short(&IVornDriver::get_nCtrChannels); }
  std::int16_t nDiPorts() const { return Short(&IVornDriver::get_nDiPorts); }
  std::int16_t nDiBits() const { return Short(&IVornDriver::get_nDiBits); }
  std::int16_t nDoPorts() const { return Short(&IVornDriver::get_nDoPorts); }
  std::int16_t nDoBits() const { return Short(&IVornDriver::get_nDoBits); }
  std::int16_t nAiSignals() const { return Short(&IVornDriver::get_nAiSignals); }
  std::int16_t nCtrSignals() const { return Short(&IVornDriver::get_nCtrSignals); }
  std::int16_t nDiSignals() const { return Short(&IVornDriver::get_nDiSignals); }
  std::int64_t tSample() const {
    LONGLONG v = 0;
    OleCheck(d_->get_tSample(&v));
    return v;
  }
  QString AiName(std::int16_t AChannel) const { return Text(&IVornDriver::get_AiName, AChannel); }
  QString AiUnit(std::int16_t AChannel) const { return Text(&IVornDriver::get_AiUnit, AChannel); }
  QString CtrName(std::int16_t AChannel) const { return Text(&IVornDriver::get_CtrName, AChannel); }
  QString CtrUnit(std::int16_t AChannel) const { return Text(&IVornDriver::get_CtrUnit, AChannel); }

 private:
  // A nonzero VARIANT_BOOL reads as true, so VARIANT_TRUE (-1) and any other nonzero value both
  // give true.
  bool Bool(HRESULT (IVornDriver::*AGet)(VARIANT_BOOL*)) const {
    VARIANT_BOOL v = 0;
    OleCheck((d_->*AGet)(&v));
    return v != 0;
  }
  std::int16_t Short(HRESULT (IVornDriver::*AGet)(SHORT*)) const {
    SHORT v = 0;
    OleCheck((d_->*AGet)(&v));
    return v;
  }
  QString Text(HRESULT (IVornDriver::*AGet)(BSTR*)) const {
    OleString s;
    OleCheck((d_->*AGet)(s.out()));
    return s.text();
  }
  // Index is deduced from both the member pointer and the argument, so the two must name the same
  // type; callers pass std::int16_t or std::uint16_t to match each getter.
  template <class Index>
  QString Text(HRESULT (IVornDriver::*AGet)(Index, BSTR*), Index AIndex) const {
    OleString s;
    OleCheck((d_->*AGet)(AIndex, s.out()));
    return s.text();
  }
  // Only for getters indexed by USHORT that return a double, such as the range tables.
  double Real(HRESULT (IVornDriver::*AGet)(USHORT, double*), std::uint16_t AIndex) const {
    double v = 0;
    OleCheck((d_->*AGet)(AIndex, &v));
    return v;
  }

  // Non-owning; never reset or changed after construction.
  IVornDriver* d_;
};

}  // namespace qmx::window
