#include "tools/qmx/DriverClient.h"

#include <cstdio>

namespace qmx::tool {
namespace {

std::string StatusLine(const std::string& what, int code, const std::string& text) {
  return what + ": status " + std::to_string(code) + " (" + text + ")";
}

}  // namespace

QmxError::QmxError(const std::string& AWhat, int ACode, const std::string& AText)
    : std::runtime_error(StatusLine(AWhat, ACode, AText)), Code(ACode) {}

std::string StatusText(IVornDriver* ADriver, int ACode) {
  switch (ACode) {
    case 0x2102:
      return "acquisition ring overrun: the reader fell a whole ring behind";
    case 0x7002:
      return "socket error";
    case 0x7003:
      return "socket bind error";
    case 0x7005:
      return "socket connect error";
    case 0x7008:
      return "socket receive error";
    case 0x700B:
      return "socket closed";
    default:
      break;
  }
  OleString text;
  OleCheck(ADriver->ErrorCodeToString(static_cast<SHORT>(ACode), text.out()));
  return text.Utf8();
}

DriverClient::DriverClient() {
  const HRESULT hr =
      CoCreateInstance(CLSID_VornDriver, nullptr, CLSCTX_INPROC_SERVER, IID_IVornDriver, d_.out());
  if (hr < 0 || !d_) {
    d_.reset();
    throw std::runtime_error("QMX4800 driver is not installed: " + client::ResultText(hr));
  }
}

DriverClient::~DriverClient() {
  if (!d_) return;
  VARIANT_BOOL ok = 0;
  (void)d_->Disconnect(&ok);
}

void DriverClient::Connect(const std::string& AHost, const std::string& ALocal) {
  const OleString pc = OleString::FromUtf8(ALocal);
  const OleString host = OleString::FromUtf8(AHost);
  VARIANT_BOOL ok = 0;
  OleCheck(d_->Connect(pc.get(), host.get(), &ok));
  if (ok == 0) FailWithLastError("cannot connect to " + AHost);
}

void DriverClient::FailWithLastError(const std::string& AWhat) const {
  SHORT code = 0;
  OleCheck(d_->get_LastErrorCode(&code));
  Fail(AWhat, code);
}

void DriverClient::Fail(const std::string& AWhat, int ACode) const {
  throw QmxError(AWhat, ACode, StatusText(d_.get(), ACode));
}

std::string DriverClient::Text(HRESULT (IVornDriver::*AGet)(BSTR*)) const {
  OleString s;
  OleCheck((d_.get()->*AGet)(s.out()));
  return s.Utf8();
}

std::string DriverClient::Text(HRESULT (IVornDriver::*AGet)(SHORT, BSTR*),
                               std::int16_t AChannel) const {
  OleString s;
  OleCheck((d_.get()->*AGet)(AChannel, s.out()));
  return s.Utf8();
}

std::string DriverClient::Text(HRESULT (IVornDriver::*AGet)(USHORT, BSTR*),
                               std::uint16_t AIndex) const {
  OleString s;
  OleCheck((d_.get()->*AGet)(AIndex, s.out()));
  return s.Utf8();
}

std::string DriverClient::Text(HRESULT (IVornDriver::*AGet)(SHORT, SHORT, BSTR*),
                               std::int16_t AChannel, std::int16_t ABit) const {
  OleString s;
  OleCheck((d_.get()->*AGet)(AChannel, ABit, s.out()));
  return s.Utf8();
}

std::int16_t DriverClient::Short(HRESULT (IVornDriver::*AGet)(SHORT*)) const {
  SHORT v = 0;
  OleCheck((d_.get()->*AGet)(&v));
  return v;
}

double DriverClient::Real(HRESULT (IVornDriver::*AGet)(SHORT, double*),
                          std::int16_t AChannel) const {
  double v = 0;
  OleCheck((d_.get()->*AGet)(AChannel, &v));
  return v;
}

double DriverClient::Real(HRESULT (IVornDriver::*AGet)(USHORT, double*),
                          std::uint16_t AIndex) const {
  double v = 0;
  OleCheck((d_.get()->*AGet)(AIndex, &v));
  return v;
}

bool DriverClient::Bool(HRESULT (IVornDriver::*AGet)(VARIANT_BOOL*)) const {
  VARIANT_BOOL v = 0;
  OleCheck((d_.get()->*AGet)(&v));
  return v != 0;
}

void DriverClient::ClearICM() const {
  OleCheck(d_->ClearICM());
}

void DriverClient::InsertICM(std::uint16_t AChanType, std::int16_t AChannel) const {
  VARIANT_BOOL ok = 0;
  OleCheck(d_->InsertICM(AChanType, AChannel, &ok));
  if (ok == 0) {
    static constexpr const char* kType[] = {"A/D channel", "counter", "DI port"};
    FailWithLastError(std::string("cannot scan ") + (AChanType < 3 ? kType[AChanType] : "channel") +
                      " " + std::to_string(AChannel));
  }
}

double DriverClient::AcqSetup(std::uint16_t AMode, double ARate) const {
  double rate = ARate;
  VARIANT_BOOL ok = 0;
  OleCheck(d_->AcqSetup(AMode, &rate, &ok));
  if (ok == 0) FailWithLastError("cannot program the scan");
  return rate;
}

}  // namespace qmx::tool
