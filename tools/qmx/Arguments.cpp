/*
 * Turns command-line text into channel lists, analog output values, DO bits, 32-bit words and
 * plain numbers. Each parser accepts a value only when the whole text is used up, and returns
 * nullopt otherwise; ParseChannelList instead returns an empty list with the reason. Integer is
 * the shared base for whole numbers, and WithoutPlus lets ParseReal and ParseWhole take a leading
 * '+'.
 */
#include "tools/qmx/Arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qmx::tool {
namespace {

// Rejects empty text, an out-of-range value and any trailing characters: "12a" fails because
// from_chars stops at 'a'. A leading '-' is accepted, so callers check the sign themselves.
std::optional<long long> Integer(std::string_view text, int base = 10) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A leading '+', which from_chars does not take, before a digit or a point.
std::string_view WithoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && (text[1] == '.' || (text[1] >= '0' && text[1] <= '9')))
    text.remove_prefix(1);
  return text;
}

}  // namespace

ChannelList ParseChannelList(std::string_view AText, int ALo, int AHi) {
  ChannelList out;
  // On the first error the channels gathered so far are cleared, so the caller gets either a whole
  // list or only Error.
  const auto fail = [&](const std::string& why) {
    out.Channels.clear();
    out.Error = why;
    return out;
  };
  std::size_t start = 0;
  // The test uses <= so that empty text or a trailing comma produces an empty part, which Integer
  // then rejects: "1," fails at "".
  while (start <= AText.size()) {
    const std::size_t comma = AText.find(',', start);
    const std::string_view part = AText.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Only the first dash splits a part. So "-3" fails on its empty left side, and "3-5-7" fails
    // because "5-7" has trailing text.
    const std::size_t dash = part.find('-');
    const auto first = Integer(part.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : Integer(part.substr(dash + 1));
    if (!first || !last)
      return fail("\"" + std::string(part) + "\" is not a channel or a range A-B");
    if (*first > *last) return fail("range " + std::string(part) + " runs backwards");
    if (*first < ALo || *last > AHi) {
      return fail("channel " + std::string(part) + " is outside " + std::to_string(ALo) + ".." +
                  std::to_string(AHi));
    }
    for (long long c = *first; c <= *last; ++c) {
      // Overlapping ranges are caught here: with "1-3,2", the check fails when it reaches channel
      // 2.
      if (std::find(out.Channels.begin(), out.Channels.end(), c) != out.Channels.end()) {
        return fail("channel " + std::to_string(c) + " is listed twice");
      }
      out.Channels.push_back(static_cast<int>(c));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::optional<AoValue> ParseAoValue(std::string_view AText) {
  AoValue out;
  std::string_view number = AText;
  const auto endsWith = [&](std::string_view suffix) {
    // The number must be longer than the suffix, so a bare "V" keeps its text and then fails as a
    // number. For example, "1.5V" gives Volts with the value 1.5.
    if (number.size() <= suffix.size() || number.substr(number.size() - suffix.size()) != suffix)
      return false;
    number.remove_suffix(suffix.size());
    return true;
  };
  if (endsWith("mA")) {
    out.Unit = AoUnit::MilliAmperes;
  } else if (endsWith("eng")) {
    out.Unit = AoUnit::Engineering;
  } else if (endsWith("V")) {
    out.Unit = AoUnit::Volts;
  }
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double v = 0;
  // The default format of from_chars also reads "inf" and "nan"; the isfinite test rejects them.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(v)) {
    return std::nullopt;
  }
  out.Value = v;
  return out;
}

std::optional<DoBit> ParseDoBit(std::string_view AText) {
  const std::size_t eq = AText.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto bit = Integer(AText.substr(0, eq));
  const std::string_view value = AText.substr(eq + 1);
  // The bit must be 0..31 and the value exactly "0" or "1", so "3=01" and "+3=1" are both refused.
  if (!bit || *bit < 0 || *bit > 31 || (value != "0" && value != "1")) return std::nullopt;
  return DoBit{static_cast<int>(*bit), value == "1"};
}

std::optional<std::uint32_t> ParseWord(std::string_view AText) {
  int base = 10;
  // The prefix counts only when digits follow it. So "0x" alone is read in base 10 and fails at
  // 'x', while "0xFF" gives 255.
  if (AText.size() > 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
    AText.remove_prefix(2);
    base = 16;
  }
  const auto v = Integer(AText, base);
  if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> ParseReal(std::string_view AText) {
  AText = WithoutPlus(AText);
  double v = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size() ||
      !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<long long> ParseWhole(std::string_view AText) {
  return Integer(WithoutPlus(AText));
}

}  // namespace qmx::tool
