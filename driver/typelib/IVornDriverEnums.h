#pragma once
// The meanings of the numbers IVornDriver passes, beside the status codes of
// ieStatus: the channel types of InsertICM, the modes of AcqSetup, the sample
// formats of the Ex reads and writes, and the connection thread's error word
// that GetSamples returns as its Status. Each is an enumeration of the type
// library, after ieStatus, IVornDriver and VornDriver (indices 3 to 6), and of
// the generated C header and IDL; the driver itself (link/ included) takes its
// values from here, so no client and no part of the driver spells them again.
//
// This file only lists: it includes nothing of the driver, so the link layer
// below the driver can read it too.
//
// E(name, C++ type of the parameter that carries it, GUID, help text, members)
// M(name, value, help text)
//
// The GUIDs were chosen once and never change.

#include <cstdint>

// clang-format off
#define QMX_IECHANTYPE_MEMBERS(M) \
  M(ctAi, 0, "A/D input, channels 1 to 16") \
  M(ctCtr, 1, "Counter input, channels 1 to 2") \
  M(ctDi, 2, "Digital input port, port 1")

#define QMX_IEACQMODE_MEMBERS(M) \
  M(amStop, 0, "Stop the scan") \
  M(amAllChannels, 1, "Scan every channel at 500 Hz") \
  M(amIcmOnePerFrame, 2, "Scan the input channel memory, one sample per frame") \
  M(amIcm, 3, "Scan the input channel memory")

#define QMX_IESAMPLEFORMAT_MEMBERS(M) \
  M(sfNormalised, 0, "Normalised values, -1 to +1 over the full scale") \
  M(sfVoltsOrCounts, 1, "Volts for A/D inputs, counts for counters") \
  M(sfEngineering, 2, "Engineering units, through each channel's limits")

#define QMX_IETHREADERROR_MEMBERS(M) \
  M(teRingOverrun, 0x2102, "The acquisition buffer overran: samples were lost") \
  M(teSocket, 0x7002, "Creating a socket failed") \
  M(teBind, 0x7003, "Binding a socket, or reading the acquisition link's address, failed") \
  M(teConnect, 0x7005, "Connecting the command link to the device failed") \
  M(teRecv, 0x7008, "Querying or reading the command link failed") \
  M(teRecvClosed, 0x700B, "Reading the command link returned no data")

#define QMX_IVORNDRIVER_ENUMS(E) \
  E(ieChanType, std::uint16_t, "{C7E6FF3A-2C67-447B-A042-D09DA7076C6D}", \
    "Channel types of InsertICM", QMX_IECHANTYPE_MEMBERS) \
  E(ieAcqMode, std::uint16_t, "{94B50112-7045-429D-8E2B-4508ED46308C}", \
    "Acquisition modes of AcqSetup", QMX_IEACQMODE_MEMBERS) \
  E(ieSampleFormat, std::int16_t, "{B00D1690-8D2A-4CE8-9515-8975B11FDDD5}", \
    "Sample formats of the Ex reads and writes", QMX_IESAMPLEFORMAT_MEMBERS) \
  E(ieThreadError, std::uint16_t, "{45E5FC37-2666-4ABB-B413-8D3AB774E2A3}", \
    "Connection thread errors, returned as Status by GetSamples", QMX_IETHREADERROR_MEMBERS)
// clang-format on

namespace qmx {

// The same enumerations for the driver's own code, each with the type of the
// parameter that carries it.
#define QMX_ENUM_MEMBER(name, value, help) name = value,
#define QMX_ENUM_TYPE(name, type, guid, help, members) \
  enum name : type { members(QMX_ENUM_MEMBER) };
QMX_IVORNDRIVER_ENUMS(QMX_ENUM_TYPE)
#undef QMX_ENUM_TYPE
#undef QMX_ENUM_MEMBER

}  // namespace qmx
