/*
 * Holds one constant table of the driver's status codes, each with its enumeration name, help text
 * and error text, and answers lookups against it. StatusCodeTable hands out the whole table
 * read-only. FindStatusCode searches it by code, and StatusCodeText builds on that search with a
 * fallback text. No state beyond the constant table, so the functions may be called in any order.
 */
#include "driver/StatusCodes.h"

#include <array>

namespace qmx {

namespace {

// The extent must equal the number of entries. Entries follow the type-library order rather than
// numeric order, so ecInvSFormat (151) sits last although its value falls between 106 and 201.
constexpr std::array<StatusCodeInfo, 24> kStatusCodes{{
    {ieNoError, "ieNoError", "No error", "No error"},
    {ieBufOverrun, "ieBufOverrun", "Data acquisition buffer overrun", "Acquisition buffer overrun"},
    {ieAcqOff, "ieAcqOff", "Data acquisition is not active", "Data acquisiton is off"},
    {ieWinsock, "ieWinsock", "Winsock error", "Winsock error"},
    {ieHostClosed, "ieHostClosed", "Conecttion was closed by server", "Host device is closed"},
    {ieNotConnected, "ieNotConnected", "It is not connected to host", "Not connected"},
    {ieInvSafearray, "ieInvSafearray", "Invalid safearray", "Invalid safearray"},
    {ieStopNotif, "ieStopNotif", "Device notified a stop service", "Stop notification received"},
    {ieAbortNotif, "ieAbortNotif", "Device notified an abort connection by client inactivity",
     "Abort connection received"},
    {ieAcqDone, "ieAcqDone", "Programmed samples was acquired", "Data acquisition is finalized"},
    {ecInvChannel, "ecInvChannel", "Invalid channel", "Invalid channel"},
    {ecInvChanType, "ecInvChanType", "Invalid channel type", "Invalid channel type"},
    {ecICMfull, "ecICMfull", "Input channel memory is full", "Inpput channel memory is full"},
    {ecInvCtrMode, "ecInvCtrMode", "Invalid counter mode", "Invalid counter mode"},
    {ecInvAcqMode, "ecInvAcqMode", "Invalid acquisition mode", "Invalid data acquisiton mode"},
    {ecNoSignal, "ecNoSignal", "No enabled signal", "No channel is enabled"},
    {ecInvAddrIP, "ecInvAddrIP", "Invalid IP address", "Invalid IP address"},
    {ecWSAbind, "ecWSAbind", "Winsock bind error", "Winsock bind error"},
    {ecWSAconnect, "ecWSAconnect", "Winsock connect error", "Winsock connect error"},
    {ecWSArecv, "ecWSArecv", "Winsock revc error", "Winsock receive error"},
    {ecWSAsend, "ecWSAsend", "Winsock send error", "Winsock send error"},
    {ecNoResponse, "ecNoResponse", "No response from host", "No response from device"},
    {ecThreadTmout, "ecThreadTmout", "Thread timeout", "Thread timeout"},
    {ecInvSFormat, "ecInvSFormat", "", "Invalid sample format"},
}};

}  // namespace

std::span<const StatusCodeInfo> StatusCodeTable() {
  return kStatusCodes;
}

// A linear scan over the 24 entries that returns a copy of the first entry whose code equals the
// argument. Codes are distinct, so at most one entry matches; for example, 151 finds ecInvSFormat
// and 150 gives nullopt. The copy's views point at string literals, so they outlive the call.
std::optional<StatusCodeInfo> FindStatusCode(std::int16_t code) {
  for (const auto& s : kStatusCodes) {
    if (s.Code == code) return s;
  }
  return std::nullopt;
}

std::string_view StatusCodeText(std::int16_t code) {
  const auto s = FindStatusCode(code);
  // For example, 103 gives the channel-memory-full text, while -1 or 300 give the fixed fallback.
  return s ? s->Text : std::string_view("Unknow error");
}

}  // namespace qmx
