#pragma once
// qmx's hold on the driver: a VornDriver object created through the automation
// runtime by its class identifier and called only through IVornDriver, as any
// third-party client does. A failure the driver reports becomes QmxError with
// the status code and the driver's own text of it (ErrorCodeToString); an
// automation error result becomes EOleException (OleCheck).

#include <cstdint>
#include <stdexcept>
#include <string>

#include "VornQMX4800.h"
#include "automation/client/ClientOwners.h"

namespace qmx::tool {

using client::EOleException;
using client::OleCheck;
using client::OleString;
using client::SafeArrayRef;

// A failure the driver reported, as one line: "<what>: status <code> (<text>)".
class QmxError : public std::runtime_error {
 public:
  QmxError(const std::string& AWhat, int ACode, const std::string& AText);
  int Code;
};

// The text of a status: the driver's for its status codes, ours for the
// connection thread's error words that GetSamples reports in Status (which
// ErrorCodeToString does not know).
std::string StatusText(IVornDriver* ADriver, int ACode);

class DriverClient {
 public:
  // Creates the object; throws std::runtime_error when the server is not
  // registered or cannot be loaded.
  DriverClient();
  // Stops a running scan and closes the session.
  ~DriverClient();
  DriverClient(const DriverClient&) = delete;
  DriverClient& operator=(const DriverClient&) = delete;

  IVornDriver* operator->() const { return d_.get(); }
  IVornDriver* get() const { return d_.get(); }

  // Connects to the device at AHost, from the local address ALocal (blank: the
  // address of the machine's host name); throws QmxError.
  void Connect(const std::string& AHost, const std::string& ALocal);

  // Throws QmxError for the stored status code (LastErrorCode, which the read
  // clears); `what` names the operation that failed.
  [[noreturn]] void FailWithLastError(const std::string& AWhat) const;
  [[noreturn]] void Fail(const std::string& AWhat, int ACode) const;

  // Properties and calls that hand back a value (OleCheck on each).
  std::string Text(HRESULT (IVornDriver::*AGet)(BSTR*)) const;
  std::string Text(HRESULT (IVornDriver::*AGet)(SHORT, BSTR*), std::int16_t AChannel) const;
  std::string Text(HRESULT (IVornDriver::*AGet)(USHORT, BSTR*), std::uint16_t AIndex) const;
  std::string Text(HRESULT (IVornDriver::*AGet)(SHORT, SHORT, BSTR*), std::int16_t AChannel,
                   std::int16_t ABit) const;
  std::int16_t Short(HRESULT (IVornDriver::*AGet)(SHORT*)) const;
  double Real(HRESULT (IVornDriver::*AGet)(SHORT, double*), std::int16_t AChannel) const;
  double Real(HRESULT (IVornDriver::*AGet)(USHORT, double*), std::uint16_t AIndex) const;
  bool Bool(HRESULT (IVornDriver::*AGet)(VARIANT_BOOL*)) const;

  void ClearICM() const;
  void InsertICM(std::uint16_t AChanType, std::int16_t AChannel) const;
  // Programs and starts the scan at the table's rate nearest ARate; returns it.
  double AcqSetup(std::uint16_t AMode, double ARate) const;

 private:
  client::InterfaceRef<IVornDriver> d_;
};

}  // namespace qmx::tool
