/*
 * DriverClient wraps IVornDriver. OleCheck checks every call's HRESULT, and a false RetVal goes
 * through Check, FailWithLastError and Fail to a QmxError whose code is LastErrorCode. StatusText
 * turns that code into text. It first looks for a member of the type library's ieThreadError
 * enumeration with that value and takes its help text; otherwise it asks ErrorCodeToString.
 * GetSamples and GetLast take their code from their own status word instead.
 */
#include "tools/qmx/DriverClient.h"

#include <cstdio>

namespace qmx::tool {
namespace {

std::string StatusLine(const std::string& what, int code, const std::string& text) {
  return what + ": status " + std::to_string(code) + " (" + text + ")";
}

// "A/D channel 3": an entry InsertICM refused, for its message.
std::string EntryText(ieChanType AType, std::int16_t AChannel) {
  // Any other channel type is named just "channel".
  const char* type = "channel";
  switch (AType) {
    case ctAi:
      type = "A/D channel";
      break;
    case ctCtr:
      type = "counter";
      break;
    case ctDi:
      type = "DI port";
      break;
  }
  return std::string(type) + " " + std::to_string(AChannel);
}

}  // namespace

QmxError::QmxError(const std::string& AWhat, int ACode, const std::string& AText)
    : std::runtime_error(StatusLine(AWhat, ACode, AText)), Code(ACode) {}

DriverClient::DriverClient() {
  // CLSCTX_INPROC_SERVER loads the driver into this process.
  const HRESULT hr =
      CoCreateInstance(CLSID_VornDriver, nullptr, CLSCTX_INPROC_SERVER, IID_IVornDriver, d_.out());
  // A null pointer is treated as a failure even when the HRESULT reports success.
  if (hr < 0 || !d_) {
    d_.reset();
    throw std::runtime_error("QMX4800 driver is not installed: " + client::ResultText(hr));
  }
}

DriverClient::~DriverClient() {
  // A destructor must not throw, so Disconnect ignores both the HRESULT and the driver's answer.
  if (d_) Disconnect();
}

void DriverClient::Disconnect() const {
  VARIANT_BOOL ok = 0;
  (void)d_->Disconnect(&ok);
}

void DriverClient::Check(VARIANT_BOOL ARetVal, const std::string& AWhat) const {
  if (ARetVal == 0) FailWithLastError(AWhat);
}

void DriverClient::Connect(const std::string& AHost, const std::string& ALocal) {
  const OleString pc = OleString::FromUtf8(ALocal);
  const OleString host = OleString::FromUtf8(AHost);
  Check(Get(&IVornDriver::Connect, pc.get(), host.get()), "cannot connect to " + AHost);
}

std::string DriverClient::StatusText(int ACode) const {
  std::string text = ThreadErrorText(ACode);
  // A code that matches an ieThreadError member gets that member's help text even if the driver
  // also knows the code.
  return text.empty() ? Get(&IVornDriver::ErrorCodeToString, ACode) : text;
}

std::string DriverClient::ThreadErrorText(int ACode) const {
  client::InterfaceRef<ITypeInfo> dispatchInfo;
  client::InterfaceRef<ITypeLib> library;
  client::InterfaceRef<ITypeInfo> words;
  // The lookup goes from the object's type info to its type library and then to the enumeration by
  // GUID. Any failed step returns empty, which falls back to ErrorCodeToString.
  if (d_->GetTypeInfo(0, 0, dispatchInfo.put()) < 0 ||
      dispatchInfo->GetContainingTypeLib(library.put(), nullptr) < 0 ||
      library->GetTypeInfoOfGuid(GUID_ieThreadError, words.put()) < 0) {
    return {};
  }
  TYPEATTR* attr = nullptr;
  if (words->GetTypeAttr(&attr) < 0) return {};
  // Only the member count is needed, so the attributes are released before the loop.
  const UINT count = attr->cVars;
  words->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < count; ++i) {
    VARDESC* member = nullptr;
    if (words->GetVarDesc(i, &member) < 0) continue;
    // Each member's constant value is compared with the code. The VARDESC is released before
    // GetDocumentation, which needs only the member id.
    const bool found = member->lpvarValue != nullptr && member->lpvarValue->lVal == ACode;
    const MEMBERID id = member->memid;
    words->ReleaseVarDesc(member);
    if (!found) continue;
    OleString help;
    if (words->GetDocumentation(id, nullptr, help.out(), nullptr, nullptr) < 0) return {};
    return help.Utf8();
  }
  return {};
}

void DriverClient::FailWithLastError(const std::string& AWhat) const {
  // Reading LastErrorCode clears it, so a second read would not give the same code.
  Fail(AWhat, Get(&IVornDriver::get_LastErrorCode));
}

void DriverClient::Fail(const std::string& AWhat, int ACode) const {
  throw QmxError(AWhat, ACode, StatusText(ACode));
}

void DriverClient::InsertICM(ieChanType AType, std::int16_t AChannel) const {
  Check(Get(&IVornDriver::InsertICM, AType, AChannel), "cannot scan " + EntryText(AType, AChannel));
}

double DriverClient::AcqSetup(ieAcqMode AMode, double ARate) const {
  // AcqSetup takes the rate in and out, and the driver overwrites it with the rate it actually
  // programmed.
  double rate = ARate;
  VARIANT_BOOL ok = 0;
  OleCheck(d_->AcqSetup(static_cast<USHORT>(AMode), &rate, &ok));
  Check(ok, "cannot program the scan");
  return rate;
}

int DriverClient::SamplesPerFrame() const {
  using I = IVornDriver;
  // The scan's entries are its A/D, counter and DI signals as the driver reports them.
  const int entries = Get(&I::get_nAiSignals) + Get(&I::get_nCtrSignals) + Get(&I::get_nDiSignals);
  return tool::SamplesPerFrame(Get(&I::get_SampleFreq), entries);
}

void DriverClient::StartCapture(std::int64_t ASamples) const {
  Check(Get(&IVornDriver::StartCapture, ASamples), "cannot start the capture");
}

// GetSamples[Ex] leave LastErrorCode alone: their Status says why they refused.
SampleRead DriverClient::GetSamples(std::int16_t AFormat, SafeArrayRef& AValues,
                                    SafeArrayRef& AWords) const {
  USHORT status = 0;
  LONG received = 0, delivered = 0, got = 0;
  VARIANT_BOOL ok = 0;
  OleCheck(d_->GetSamplesEx(&status, AFormat, &received, &delivered, &got, AValues.ref(),
                            AWords.ref(), &ok));
  // When the read is refused, the status word becomes the code. The LONG counts are widened into
  // SampleRead's int64 fields.
  if (ok == 0) Fail("cannot read samples", status);
  return {status, received, delivered, got};
}

void DriverClient::GetLast(std::int16_t AFormat, SafeArrayRef& AValues,
                           SafeArrayRef& AWords) const {
  USHORT status = 0;
  VARIANT_BOOL ok = 0;
  OleCheck(d_->GetLastEx(&status, AFormat, AValues.ref(), AWords.ref(), &ok));
  if (ok == 0) Fail("cannot read the newest values", status);
}

}  // namespace qmx::tool
