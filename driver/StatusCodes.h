#pragma once
// Status codes of the driver (ieStatus) and their two text sets: the help texts
// of the type library and the texts of ErrorCodeToString. Both are part of the
// external interface and stay exactly as they are, misspellings included.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qmx {

enum ieStatus : std::int16_t {
  ieNoError = 0,
  ieBufOverrun = 1,
  ieAcqOff = 2,
  ieWinsock = 3,
  ieHostClosed = 4,
  ieNotConnected = 5,
  ieInvSafearray = 6,
  ieStopNotif = 7,
  ieAbortNotif = 8,
  ieAcqDone = 9,
  ecInvChannel = 101,
  ecInvChanType = 102,
  ecICMfull = 103,
  ecInvCtrMode = 104,
  ecInvAcqMode = 105,
  ecNoSignal = 106,
  ecInvSFormat = 151,
  ecInvAddrIP = 201,
  ecWSAbind = 202,
  ecWSAconnect = 203,
  ecWSArecv = 204,
  ecWSAsend = 205,
  ecNoResponse = 206,
  ecThreadTmout = 207,
};

struct StatusCodeInfo {
  ieStatus Code;
  std::string_view Name;      // enumeration member name
  std::string_view HelpText;  // type-library help text; empty for ecInvSFormat
  std::string_view Text;      // ErrorCodeToString text
};

// Every member in the order the type library lists them (ecInvSFormat last).
std::span<const StatusCodeInfo> StatusCodeTable();

// ErrorCodeToString's text: "Unknow error" for any code not in the table.
std::string_view StatusCodeText(std::int16_t code);

std::optional<StatusCodeInfo> FindStatusCode(std::int16_t code);

}  // namespace qmx
