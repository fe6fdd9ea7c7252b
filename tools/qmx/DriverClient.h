#pragma once
// qmx's hold on the driver: a VornDriver object created through the automation
// runtime by its class identifier and called only through IVornDriver, as any
// third-party client does, and only through this class: every call's automation
// result goes through OleCheck (EOleException), and every failure the driver
// reports becomes QmxError with the status code and the driver's own text of it
// (ErrorCodeToString).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "VornQMX4800.h"
#include "automation/client/ClientOwners.h"
#include "tools/qmx/DriverRules.h"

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

// What one GetSamplesEx delivered (see Acquire.h for what the counts tell).
struct SampleRead {
  std::uint16_t Status = 0;   // the connection thread's error word (ieThreadError), or ecInvSFormat
  std::int64_t Received = 0;  // nSamples: from the device in this capture
  std::int64_t Delivered = 0;  // iLast: since the capture started, fills included
  std::int64_t Got = 0;        // nSampGot: rows in the arrays now
};

class DriverClient {
 public:
  // Creates the object; throws std::runtime_error when the server is not
  // registered or cannot be loaded.
  DriverClient();
  // Stops a running scan and closes the session.
  ~DriverClient();
  DriverClient(const DriverClient&) = delete;
  DriverClient& operator=(const DriverClient&) = delete;

  // Connects to the device at AHost, from the local address ALocal (blank: the
  // address of the machine's host name); throws QmxError.
  void Connect(const std::string& AHost, const std::string& ALocal);
  // Closes the session, stopping a running scan; what the driver answers
  // does not matter then.
  void Disconnect() const;

  // A property or an operation that hands back one value through its last
  // parameter: Get(&IVornDriver::get_AiName, 3) is AI 3's name. Strings come
  // as UTF-8; an automation boolean is a SHORT like any other (true is -1).
  template <class... AParams, class... AArgs>
  auto Get(HRESULT (IVornDriver::*AGet)(AParams...), AArgs... AIn) const;

  // An operation that hands back nothing (StopCapture, WriteDo, ...).
  template <class... AParams, class... AArgs>
  void Call(HRESULT (IVornDriver::*ACall)(AParams...), AArgs... AIn) const;

  void InsertICM(ieChanType AType, std::int16_t AChannel) const;
  // Programs and starts the scan at the table's rate nearest ARate; returns it.
  double AcqSetup(ieAcqMode AMode, double ARate) const;
  // Samples per frame of the scan in force: its entries and rate as the
  // driver reports them, through the driver's rule (DriverRules.h).
  int SamplesPerFrame() const;
  void StartCapture(std::int64_t ASamples) const;
  // The waiting samples into AValues and AWords (rows of A/D and counter
  // values, rows of DI words); throws QmxError when the driver refuses.
  SampleRead GetSamples(std::int16_t AFormat, SafeArrayRef& AValues, SafeArrayRef& AWords) const;
  // The newest value of every signal; throws QmxError when the driver refuses.
  void GetLast(std::int16_t AFormat, SafeArrayRef& AValues, SafeArrayRef& AWords) const;

  // Throws QmxError with AWhat and the status code: the one given, or the
  // stored one (LastErrorCode, which the read clears).
  [[noreturn]] void Fail(const std::string& AWhat, int ACode) const;
  [[noreturn]] void FailWithLastError(const std::string& AWhat) const;

  // The text of a status: the driver's for its status codes, the type
  // library's help text for the connection thread's error words (which
  // ErrorCodeToString does not know).
  std::string StatusText(int ACode) const;

 private:
  // An out parameter of type T, and what the caller gets from it.
  template <class T>
  struct Out {
    T Value{};
    T* Ptr() { return &Value; }
    T Take() const { return Value; }
  };

  // The one check after an operation that answers with RetVal: false (0)
  // fails with AWhat and the stored status code.
  void Check(VARIANT_BOOL ARetVal, const std::string& AWhat) const;
  // The help text of member ACode of the type library's ieThreadError, or
  // empty when it has none.
  std::string ThreadErrorText(int ACode) const;

  client::InterfaceRef<IVornDriver> d_;
};

template <>
struct DriverClient::Out<BSTR> {
  OleString Value;
  BSTR* Ptr() { return Value.out(); }
  std::string Take() const { return Value.Utf8(); }
};

template <class... AParams, class... AArgs>
auto DriverClient::Get(HRESULT (IVornDriver::*AGet)(AParams...), AArgs... AIn) const {
  static_assert(sizeof...(AParams) == sizeof...(AArgs) + 1, "the arguments, then one out value");
  using Params = std::tuple<AParams...>;
  using Last = std::tuple_element_t<sizeof...(AArgs), Params>;
  Out<std::remove_pointer_t<Last>> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    OleCheck((d_.get()->*AGet)(static_cast<std::tuple_element_t<I, Params>>(AIn)..., out.Ptr()));
  }
  (std::index_sequence_for<AArgs...>{});
  return out.Take();
}

template <class... AParams, class... AArgs>
void DriverClient::Call(HRESULT (IVornDriver::*ACall)(AParams...), AArgs... AIn) const {
  static_assert(sizeof...(AParams) == sizeof...(AArgs), "every argument");
  OleCheck((d_.get()->*ACall)(static_cast<AParams>(AIn)...));
}

}  // namespace qmx::tool
