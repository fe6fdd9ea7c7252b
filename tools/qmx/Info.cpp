// qmx info: what IVornDriver tells about the device and its channels.

#include <cstdio>

#include "platform/UdpSocket.h"
#include "tools/qmx/Commands.h"

namespace qmx::tool {
namespace {

std::string Range(double lo, double hi, const std::string& unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%g .. %g%s%s", lo, hi, unit.empty() ? "" : " ", unit.c_str());
  return text;
}

// The address the links are bound to: the one given, or when none was given
// (IVornDriver's sPcIP is blank then) the first address of this computer's
// host name, which the driver takes by the same rule.
std::string LocalAddress(const std::string& APcIP) {
  if (APcIP.find_first_not_of(" \t\r\n") != std::string::npos) return APcIP;
  const auto chosen = LocalHostAddress();
  return chosen ? chosen->ToString() + ", the address of its host name"
                : "none: its host name has no IPv4 address";
}

}  // namespace

int Info(const DriverClient& d, const std::string& AHost, const InfoRequest& ARequest) {
  using I = IVornDriver;
  std::printf("Device        %s  serial %s  tag %s\n", d.Get(&I::get_DeviceModel).c_str(),
              d.Get(&I::get_DeviceSN).c_str(), d.Get(&I::get_DeviceTag).c_str());
  std::printf("Address       %s (this computer %s)\n", AHost.c_str(),
              LocalAddress(d.Get(&I::get_sPcIP)).c_str());

  const int nAi = d.Get(&I::get_nAiChannels);
  const int nAiRange = d.Get(&I::get_nAiRange);
  std::printf("A/D           %d channels, ranges:", nAi);
  for (int r = 0; r < nAiRange; ++r) {
    std::printf(" ±%g %s", -d.Get(&I::get_AiRange, r), d.Get(&I::get_AiRangeUnit, r).c_str());
  }
  const int aoIndex = d.Get(&I::get_AoRangeIndex);
  const int nAo = d.Get(&I::get_nAoChannels);
  const int nAoRange = d.Get(&I::get_nAoRange);
  std::printf("\nD/A           %d channel, ranges:", nAo);
  for (int r = 0; r < nAoRange; ++r) {
    std::printf(" ±%g %s%s", -d.Get(&I::get_AoRange, r), d.Get(&I::get_AoRangeUnit, r).c_str(),
                r == aoIndex ? " (selected)" : "");
  }
  const int nCtr = d.Get(&I::get_nCtrChannels);
  std::printf("\nCounters      %d of %d bits\n", nCtr, d.Get(&I::get_nCtrBits));
  const int nDiBits = d.Get(&I::get_nDiBits);
  const int nDoBits = d.Get(&I::get_nDoBits);
  const ULONG doImage = d.Get(&I::ReadDo, 1);
  std::printf("DI            %d port of %d bits\n", d.Get(&I::get_nDiPorts), nDiBits);
  std::printf("DO            %d port of %d bits, now 0x%X\n", d.Get(&I::get_nDoPorts), nDoBits,
              static_cast<unsigned>(doImage));
  if (ARequest.ProbeRates) {
    // The interface snaps a rate to the device's table but does not list the
    // table: a scan of the DI port programmed at 0 Hz and at an unreachable
    // rate gives its two ends.
    ScanRequest scan;
    scan.Di = true;
    ProgramChannels(d, scan);
    const double low = d.AcqSetup(amIcm, 0.0);
    const double high = d.AcqSetup(amIcm, 1e12);
    d.AcqSetup(amStop, 0.0);
    std::printf("Sample rates  %g .. %g Hz (the ends of the device's table)\n", low, high);
  }

  std::printf("\nA/D channels  name                      unit     limits\n");
  for (int c = 1; c <= nAi; ++c) {
    std::printf("  %2d          %-25s %-8s %s\n", c, d.Get(&I::get_AiName, c).c_str(),
                d.Get(&I::get_AiUnit, c).c_str(),
                Range(d.Get(&I::get_AiLoLim, c), d.Get(&I::get_AiHiLim, c), "").c_str());
  }
  std::printf("Counters\n");
  for (int c = 1; c <= nCtr; ++c) {
    std::printf("  %2d          %-25s %-8s factor %g\n", c, d.Get(&I::get_CtrName, c).c_str(),
                d.Get(&I::get_CtrUnit, c).c_str(), d.Get(&I::get_CtrFactor, c));
  }
  std::printf("D/A\n");
  for (int c = 1; c <= nAo; ++c) {
    std::printf("  %2d          %-25s %-8s %s\n", c, d.Get(&I::get_AoName, c).c_str(),
                d.Get(&I::get_AoUnit, c).c_str(),
                Range(d.Get(&I::get_AoLoLim, c), d.Get(&I::get_AoHiLim, c), "").c_str());
  }
  std::printf("DI bits       name                      low / high\n");
  for (int b = 0; b < nDiBits; ++b) {
    std::printf("  %2d          %-25s %s / %s\n", b, d.Get(&I::get_DiBitName, 1, b).c_str(),
                d.Get(&I::get_DiBitLow, 1, b).c_str(), d.Get(&I::get_DiBitHigh, 1, b).c_str());
  }
  std::printf("DO bits\n");
  for (int b = 0; b < nDoBits; ++b) {
    std::printf("  %2d          %-25s %s / %s\n", b, d.Get(&I::get_DoBitName, 1, b).c_str(),
                d.Get(&I::get_DoBitLow, 1, b).c_str(), d.Get(&I::get_DoBitHigh, 1, b).c_str());
  }
  return 0;
}

}  // namespace qmx::tool
