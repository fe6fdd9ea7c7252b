// qmx write: the digital output port, one of its bits, or the analog output.

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tools/qmx/Commands.h"

namespace qmx::tool {
namespace {

// Formats a value with %g for the error messages, so 10.0 prints as "10" and 0.5 as "0.5".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

int Write(const DriverClient& d, const WriteRequest& ARequest) {
  using I = IVornDriver;
  // The driver ignores what it cannot do without a word: qmx checks first, so
  // nothing is written halfway.
  const int nDoBits = d.Get(&I::get_nDoBits);
  // Only the upper end is checked here: with 8 DO bits, bit 8 is refused with "bits 0..7".
  if (ARequest.Bit && ARequest.Bit->Bit >= nDoBits) {
    throw std::runtime_error("DO bit " + std::to_string(ARequest.Bit->Bit) +
                             " does not exist: the port has bits 0.." +
                             std::to_string(nDoBits - 1));
  }
  // The AO value is checked before anything is written, so a bad --ao also stops a valid DO or bit
  // write in the same request.
  if (ARequest.Ao) {
    const AoValue& ao = *ARequest.Ao;
    // Normalised values keep this default span of -1 to 1.
    double lo = -1, hi = 1;
    std::string unit;
    if (ao.Unit == AoUnit::Volts || ao.Unit == AoUnit::MilliAmperes) {
      const std::uint16_t range = ao.Unit == AoUnit::Volts ? 0 : 1;
      // The range index is 0 for volts and 1 for milliamperes, the same index selected before
      // writing; the bounds come out symmetric about zero.
      hi = -d.Get(&I::get_AoRange, range);
      lo = -hi;
      unit = d.Get(&I::get_AoRangeUnit, range);
    } else if (ao.Unit == AoUnit::Engineering) {
      lo = d.Get(&I::get_AoLoLim, 1);
      hi = d.Get(&I::get_AoHiLim, 1);
      unit = d.Get(&I::get_AoUnit, 1);
      // Limits stored in reverse order, such as 100 and 0, still give the span 0 .. 100.
      if (lo > hi) std::swap(lo, hi);
    }
    // Both bounds are inclusive.
    if (ao.Value < lo || ao.Value > hi) {
      throw std::runtime_error("--ao " + Number(ao.Value) + (unit.empty() ? "" : " " + unit) +
                               " is outside the output's " + Number(lo) + " .. " + Number(hi) +
                               (unit.empty() ? "" : " " + unit));
    }
  }

  if (ARequest.Do) {
    d.Call(&I::WriteDo, 1, *ARequest.Do);
    // The port is read back, so the printed value is what the driver now reports.
    std::printf("DO port 1 = 0x%X\n", static_cast<unsigned>(d.Get(&I::ReadDo, 1)));
  }
  if (ARequest.Bit) {
    const auto bit = static_cast<SHORT>(ARequest.Bit->Bit);
    // The bit is written after the whole port, so it overrides that bit of the port value.
    d.Call(&I::WriteBitDo, 1, bit, ARequest.Bit->Value ? -1 : 0);
    std::printf("DO bit %d = %d (%s)\n", ARequest.Bit->Bit, ARequest.Bit->Value ? 1 : 0,
                d.Get(ARequest.Bit->Value ? &I::get_DoBitHigh : &I::get_DoBitLow, 1, bit).c_str());
  }
  if (ARequest.Ao) {
    const AoValue& ao = *ARequest.Ao;
    switch (ao.Unit) {
      case AoUnit::Normalised:
        d.Call(&I::WriteAo, 1, ao.Value);
        std::printf("AO 1 = %g of full scale\n", ao.Value);
        break;
      case AoUnit::Volts:
      case AoUnit::MilliAmperes: {
        const std::uint16_t range = ao.Unit == AoUnit::Volts ? 0 : 1;
        // The range must be selected before WriteAoEx, which writes the value against the active
        // range.
        d.Call(&I::put_AoRangeIndex, range);
        d.Call(&I::WriteAoEx, 1, Format::Volts, ao.Value);
        std::printf("AO 1 = %g %s\n", ao.Value, d.Get(&I::get_AoRangeUnit, range).c_str());
        break;
      }
      case AoUnit::Engineering:
        d.Call(&I::WriteAoEx, 1, Format::Eng, ao.Value);
        std::printf("AO 1 = %g %s\n", ao.Value, d.Get(&I::get_AoUnit, 1).c_str());
        break;
    }
  }
  // Failures leave through exceptions, so a normal return is always 0.
  return 0;
}

}  // namespace qmx::tool
