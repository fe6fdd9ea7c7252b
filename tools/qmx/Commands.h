#pragma once
// qmx info, qmx monitor and qmx write: each connects, does its work through
// IVornDriver and returns the exit status (failures throw, see QmxMain.cpp).

#include <cstdint>
#include <optional>
#include <string>

#include "tools/qmx/Acquire.h"
#include "tools/qmx/Arguments.h"
#include "tools/qmx/DriverClient.h"

namespace qmx::tool {

struct InfoRequest {
  bool ProbeRates = false;
};
int Info(const DriverClient& ADriver, const std::string& AHost, const InfoRequest& ARequest);

struct MonitorRequest {
  ScanRequest Scan;
  double Interval = 0.2;   // seconds between refreshes
  std::int64_t Count = 0;  // refreshes; 0 until Ctrl-C
};
int Monitor(const DriverClient& ADriver, const MonitorRequest& ARequest);

struct WriteRequest {
  std::optional<std::uint32_t> Do;
  std::optional<DoBit> Bit;
  std::optional<AoValue> Ao;
};
int Write(const DriverClient& ADriver, const WriteRequest& ARequest);

}  // namespace qmx::tool
