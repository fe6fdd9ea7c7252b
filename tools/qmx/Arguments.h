#pragma once
// The values qmx reads from its command line beyond what CLI11 checks itself:
// channel lists, output values with their unit, DO bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::tool {

// "1,3-5" -> 1, 3, 4, 5 in the order given; every number within lo..hi, no
// channel twice (its columns would carry the same name). The reason otherwise.
struct ChannelList {
  std::vector<int> Channels;
  std::string Error;
};
ChannelList ParseChannelList(std::string_view AText, int ALo, int AHi);

// An analog output value: a bare number is normalised (-1..+1), "V" volts,
// "mA" milliamperes (the current output), "eng" engineering units through the
// output's limits.
enum class AoUnit { Normalised, Volts, MilliAmperes, Engineering };
struct AoValue {
  double Value = 0;
  AoUnit Unit = AoUnit::Normalised;
};
std::optional<AoValue> ParseAoValue(std::string_view AText);

// "B=0" or "B=1".
struct DoBit {
  int Bit = 0;
  bool Value = false;
};
std::optional<DoBit> ParseDoBit(std::string_view AText);

// Decimal, or hexadecimal after 0x.
std::optional<std::uint32_t> ParseWord(std::string_view AText);

// A numeric option's text, the whole of it: a finite decimal number (a sign,
// a fraction and an exponent allowed; no hex, inf or nan), or a whole number
// (digits after an optional sign only).
std::optional<double> ParseReal(std::string_view AText);
std::optional<long long> ParseWhole(std::string_view AText);

}  // namespace qmx::tool
