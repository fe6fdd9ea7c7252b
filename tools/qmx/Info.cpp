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
  std::printf("Device        %s  serial %s  tag %s\n", d.Text(&I::get_DeviceModel).c_str(),
              d.Text(&I::get_DeviceSN).c_str(), d.Text(&I::get_DeviceTag).c_str());
  std::printf("Address       %s (this computer %s)\n", AHost.c_str(),
              LocalAddress(d.Text(&I::get_sPcIP)).c_str());

  const int nAi = d.Short(&I::get_nAiChannels);
  const int nAiRange = d.Short(&I::get_nAiRange);
  std::printf("A/D           %d channels, ranges:", nAi);
  for (int r = 0; r < nAiRange; ++r) {
    std::printf(" ±%g %s", -d.Real(&I::get_AiRange, std::uint16_t(r)),
                d.Text(&I::get_AiRangeUnit, std::uint16_t(r)).c_str());
  }
  USHORT aoIndex = 0;
  OleCheck(d->get_AoRangeIndex(&aoIndex));
  const int nAo = d.Short(&I::get_nAoChannels);
  const int nAoRange = d.Short(&I::get_nAoRange);
  std::printf("\nD/A           %d channel, ranges:", nAo);
  for (int r = 0; r < nAoRange; ++r) {
    std::printf(" ±%g %s%s", -d.Real(&I::get_AoRange, std::uint16_t(r)),
                d.Text(&I::get_AoRangeUnit, std::uint16_t(r)).c_str(),
                r == aoIndex ? " (selected)" : "");
  }
  const int nCtr = d.Short(&I::get_nCtrChannels);
  std::printf("\nCounters      %d of %d bits\n", nCtr, d.Short(&I::get_nCtrBits));
  const int nDiBits = d.Short(&I::get_nDiBits);
  const int nDoBits = d.Short(&I::get_nDoBits);
  ULONG doImage = 0;
  OleCheck(d->ReadDo(1, &doImage));
  std::printf("DI            %d port of %d bits\n", d.Short(&I::get_nDiPorts), nDiBits);
  std::printf("DO            %d port of %d bits, now 0x%X\n", d.Short(&I::get_nDoPorts), nDoBits,
              static_cast<unsigned>(doImage));
  if (ARequest.ProbeRates) {
    // The interface snaps a rate to the device's table but does not list the
    // table: a scan of the DI port programmed at 0 Hz and at an unreachable
    // rate gives its two ends.
    ScanRequest scan;
    scan.Di = true;
    ProgramChannels(d, scan);
    const double low = d.AcqSetup(3, 0.0);
    const double high = d.AcqSetup(3, 1e12);
    d.AcqSetup(0, 0.0);
    std::printf("Sample rates  %g .. %g Hz (the ends of the device's table)\n", low, high);
  }

  std::printf("\nA/D channels  name                      unit     limits\n");
  for (int c = 1; c <= nAi; ++c) {
    const auto ch = static_cast<std::int16_t>(c);
    std::printf("  %2d          %-25s %-8s %s\n", c, d.Text(&I::get_AiName, ch).c_str(),
                d.Text(&I::get_AiUnit, ch).c_str(),
                Range(d.Real(&I::get_AiLoLim, ch), d.Real(&I::get_AiHiLim, ch), "").c_str());
  }
  std::printf("Counters\n");
  for (int c = 1; c <= nCtr; ++c) {
    const auto ch = static_cast<std::int16_t>(c);
    std::printf("  %2d          %-25s %-8s factor %g\n", c, d.Text(&I::get_CtrName, ch).c_str(),
                d.Text(&I::get_CtrUnit, ch).c_str(), d.Real(&I::get_CtrFactor, ch));
  }
  std::printf("D/A\n");
  for (int c = 1; c <= nAo; ++c) {
    const auto ch = static_cast<std::int16_t>(c);
    std::printf("  %2d          %-25s %-8s %s\n", c, d.Text(&I::get_AoName, ch).c_str(),
                d.Text(&I::get_AoUnit, ch).c_str(),
                Range(d.Real(&I::get_AoLoLim, ch), d.Real(&I::get_AoHiLim, ch), "").c_str());
  }
  std::printf("DI bits       name                      low / high\n");
  for (int b = 0; b < nDiBits; ++b) {
    const auto bit = static_cast<std::int16_t>(b);
    std::printf("  %2d          %-25s %s / %s\n", b, d.Text(&I::get_DiBitName, 1, bit).c_str(),
                d.Text(&I::get_DiBitLow, 1, bit).c_str(),
                d.Text(&I::get_DiBitHigh, 1, bit).c_str());
  }
  std::printf("DO bits\n");
  for (int b = 0; b < nDoBits; ++b) {
    const auto bit = static_cast<std::int16_t>(b);
    std::printf("  %2d          %-25s %s / %s\n", b, d.Text(&I::get_DoBitName, 1, bit).c_str(),
                d.Text(&I::get_DoBitLow, 1, bit).c_str(),
                d.Text(&I::get_DoBitHigh, 1, bit).c_str());
  }
  return 0;
}

}  // namespace qmx::tool
