/*
 * Builds the simulated device's command line on a CLI11 app and parses it into SimOptions. Nearly
 * every option is registered as a callback that runs the strict parsers below (ParseUnsigned,
 * ParseDouble, Split, SplitColon) and writes into out.Config or the fault fields. A bad value
 * throws a ValidationError through Bad. ParseSimOptions and SimUsage each build a fresh app
 * through AddSimOptions: the first to parse arguments, the second only for its help text.
 * ApplyFaults later copies the parsed faults onto a FaultPlan.
 */
#include "sim/SimOptions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <CLI/CLI.hpp>

namespace qmx::sim {
namespace {

// Decimal, or hexadecimal after 0x.
template <typename T>
std::optional<T> ParseUnsigned(std::string_view text) {
  // The 0x prefix needs at least one digit after it; "0x" alone is parsed as decimal and fails on
  // the x.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  // Parsing into 64 bits admits no sign or blanks, and from_chars reports out of range beyond 64
  // bits. The range of T is checked afterwards, so "65536" fails for a 16-bit value while "0x1000"
  // gives 4096.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Empty text fails here, and trailing characters such as "12ms" fail the end check.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      v > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(v);
}

std::optional<double> ParseDouble(std::string_view text) {
  // from_chars for floating point is in libstdc++ 12; strtod would accept
  // leading blanks and hex floats, which an option should not.
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The isfinite check turns away the "inf" and "nan" that from_chars accepts.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Always yields at least one part. Empty text gives one empty part, and "10,11" gives "10" and
// "11". "5,,6" or a trailing comma yields an empty part, which the number parsers then refuse.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// All or nothing: one bad entry rejects the whole list.
std::optional<std::vector<std::uint32_t>> ParseCounters(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::string_view part : Split(text, ',')) {
    const auto v = ParseUnsigned<std::uint32_t>(part);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// "A:B" into its two halves; the second empty when there is no colon.
std::pair<std::string_view, std::string_view> SplitColon(std::string_view text) {
  // Splits at the last colon, so "5,6:100" gives "5,6" and "100", while "1:2:3" leaves "1:2" as
  // the list, which ParseCounters then refuses.
  const std::size_t at = text.rfind(':');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

// Only options that were given change the plan, so a fault already set on it survives when its
// option is absent. The CODE pairs are applied in the order they appeared.
void SimOptions::ApplyFaults(FaultPlan& plan) const {
  if (!Drop.empty()) plan.DropFrames(Drop);
  if (DropFraction > 0) plan.SetDropFraction(DropFraction);
  if (!Duplicate.empty()) plan.DuplicateFrames(Duplicate);
  if (!Reorder.empty()) plan.DelayFrames(Reorder, ReorderBy);
  if (!Truncate.empty()) plan.TruncateFrames(Truncate, TruncateTo);
  if (Decoys) plan.SetDecoys(true);
  for (const auto& [code, ms] : Delays) plan.SetReplyDelay(code, ms);
  for (const auto& [code, n] : Withholds) plan.WithholdReplies(code, n);
  for (const auto& [code, status] : AckStatuses) plan.SetAckStatus(code, status);
  if (ParamsError != 0) plan.SetParamsError(ParamsError);
}

namespace {

// Every value is read by our own parsers (decimal or 0x hex, lists, CODE:ARG
// pairs) inside CLI11's callbacks; a bad value throws CLI11's validation error
// with the reason, so both programs report it the same way.
[[noreturn]] void Bad(const std::string& opt, std::string_view what) {
  throw CLI::ValidationError(opt, "bad value: " + std::string(what));
}

// Unsigned, Counters and Real either return the parsed value or throw, so a callback can assign
// the result directly.
template <typename T>
T Unsigned(const std::string& opt, std::string_view text) {
  const auto v = ParseUnsigned<T>(text);
  if (!v) Bad(opt, text);
  return *v;
}

std::vector<std::uint32_t> Counters(const std::string& opt, std::string_view text) {
  const auto list = ParseCounters(text);
  if (!list) Bad(opt, text);
  return *list;
}

double Real(const std::string& opt, std::string_view text) {
  const auto v = ParseDouble(text);
  if (!v) Bad(opt, text);
  return *v;
}

constexpr const char* kDescription =
    "A simulated QMX4800 data acquisition unit on a loopback address: it answers the\n"
    "driver on UDP port 44001 (identity, parameters, session) and streams data frames\n"
    "on its session port while a scan runs. It prints one line per session event and\n"
    "stops cleanly on SIGINT (Ctrl-C) or SIGTERM.";

constexpr const char* kFooter =
    R"(Frames are named by the 32-bit counter they carry; request codes are decimal
or 0x hex: 4 get-parameters, 6 session open, 12 identity, 0x1000 setup, 0x1002
start, 0x1004 stop.

Acknowledge statuses of the device: 0 accepted, 1 malformed, 2 wrong connection
key, 3 frequency not in the table, 4 channel list or frame size refused, 5 start
before a setup.

Sample values, a fixed function of the channel and the absolute sample number
s = frame number x samples per frame + k (the frame number counted on in 64 bits
from the first counter):
  A/D channel c (code c = 0..15)   (c - 8) x 200000000 + 100000 x (s mod 1000)
  counter 1 (code 1024)            s mod 2^32
  counter 2 (code 1025)            1000 x s mod 2^32
  DI port (code 2048)              s mod 2^di-bits

Example:
  qmx4800-sim --ip 127.0.0.5 --serial 291 --freqs 100,1000 --drop 10,11)";

}  // namespace

void AddSimOptions(CLI::App& app, SimOptions& out) {
  SimConfig& c = out.Config;
  // Set before parsing, so it stays the default when --ip is absent. "--ip auto" clears it, which
  // makes SimConfig pick a free address.
  c.Address = "127.0.0.1";
  app.description(kDescription);
  app.footer(kFooter);
  // A repeated option takes its last value, lists (--drop, --delay, ...) add up.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  using Strings = std::vector<std::string>;

  const char* device = "Device";
  app.add_option_function<std::string>(
         "--ip",
         [&c](const std::string& v) {
           if (v == "auto") {
             c.Address.clear();
             return;
           }
           const auto a = ParseDottedAddress(v);
           if (!a) Bad("--ip", v);
           if (!IsLoopback(*a))
             throw CLI::ValidationError("--ip", "refusing " + v + ": loopback (127.0.0.0/8) only");
           c.Address = v;
         },
         "loopback address to serve on, in 127.0.0.0/8 [127.0.0.1]; \"auto\" picks a free one "
         "from 127.100.0.1..127.199.255.254")
      ->type_name("ADDR")
      ->group(device);
  app.add_option_function<std::string>(
         "--serial",
         [&c](const std::string& v) { c.Serial = Unsigned<std::uint32_t>("--serial", v); },
         "identity serial field, 32 bits, decimal or 0x hex; the driver shows its low 24 bits "
         "[4800001]")
      ->type_name("N")
      ->group(device);
  // Both text options share one registration, and the lambda keeps opt, a string literal, to name
  // the option in its error.
  for (const char* opt : {"--model", "--tag"}) {
    const bool model = std::string_view(opt) == "--model";
    app.add_option_function<std::string>(
           opt,
           [&c, model, opt](const std::string& v) {
             // The length is checked before the text is stored, so a refused value leaves the
             // earlier text in place.
             if (v.size() > 16) Bad(opt, "at most 16 characters");
             (model ? c.Model : c.Tag) = v;
           },
           model ? "model text, up to 16 characters [QMX4800]"
                 : "tag text, up to 16 characters [SIM]")
        ->type_name("TEXT")
        ->group(device);
  }
  app.add_option_function<std::string>(
         "--firmware",
         [&c](const std::string& v) { c.Firmware = Unsigned<std::uint16_t>("--firmware", v); },
         "firmware version, 0..65535 [120]")
      ->type_name("N")
      ->group(device);
  app.add_flag("--long-identity", c.LongIdentity,
               "answer the identity request with the long layout (200 bytes) instead of the "
               "176-byte one")
      ->group(device);
  app.add_option_function<std::string>(
         "--freqs",
         [&c](const std::string& v) {
           std::vector<float> table;
           for (std::string_view part : Split(v, ',')) {
             table.push_back(static_cast<float>(Real("--freqs", part)));
           }
           // Each entry must parse as a finite number, and a valid list replaces the whole table.
           if (table.empty() || table.size() > 20) Bad("--freqs", "1 to 20 entries");
           c.Frequencies = std::move(table);
         },
         "frequency table in Hz, 1 to 20 comma-separated entries, as the device reports it "
         "[1,10,20,50,100,200,500,1000,2000,5000,10000]; a setup must ask for one of its "
         "entries")
      ->type_name("LIST")
      ->group(device);
  app.add_option_function<std::string>(
         "--di-bits",
         [&c](const std::string& v) {
           const auto n = ParseUnsigned<std::uint16_t>(v);
           // Values above 8 are refused. DI words are masked to these low bits, so 2 gives DI
           // values 0 to 3.
           if (!n || *n > 8) Bad("--di-bits", "0 to 8");
           c.DiBits = *n;
         },
         "DI bits the device reports, 0..8 [2]; DI words are masked to them")
      ->type_name("N")
      ->group(device);
  app.add_option_function<std::string>(
         "--conn-key",
         [&c](const std::string& v) {
           const auto n = ParseUnsigned<std::uint16_t>(v);
           // 0 is refused because a zero key in SimConfig means drawing a key from the seed for
           // each session.
           if (!n || *n == 0) Bad("--conn-key", "1 to 65535");
           c.ConnectionKey = *n;
         },
         "connection key of every session, 1..65535 [drawn from the seed]")
      ->type_name("N")
      ->group(device);

  const char* streaming = "Streaming";
  app.add_flag("--fast", c.Fast, "stream as fast as the socket takes frames (no pacing)")
      ->group(streaming);
  app.add_option_function<std::string>(
         "--frame-rate",
         [&c](const std::string& v) {
           const double r = Real("--frame-rate", v);
           // Only rates above 0 and up to 10,000,000 per second pass; a FrameRate of 0 in
           // SimConfig leaves pacing to the programmed rate.
           if (r <= 0 || r > 1e7) Bad("--frame-rate", v);
           c.FrameRate = r;
         },
         "pace frames at R per second whatever rate the setup programmed (benchmarks); the "
         "samples per frame stay as the setup asked")
      ->type_name("R")
      ->group(streaming);
  app.add_option_function<std::string>(
         "--first-frame",
         [&c](const std::string& v) {
           // Starting at 4294967290, the counter wraps to 0 on the seventh frame of the scan.
           c.FirstFrameCounter = Unsigned<std::uint32_t>("--first-frame", v);
         },
         "counter of the first frame of every scan [0]; for example 4294967290 shows the wrap "
         "of the counter")
      ->type_name("N")
      ->group(streaming);
  app.add_option_function<std::string>(
         "--seed", [&c](const std::string& v) { c.Seed = Unsigned<std::uint64_t>("--seed", v); },
         "seed of --drop-fraction and of connection keys [1]")
      ->type_name("N")
      ->group(streaming);

  const char* faults = "Faults";
  // These two take every occurrence, because TakeAll overrides the default TakeLast, and each
  // occurrence's list is appended. So "--drop 5,6 --drop 100" drops 5, 6 and 100.
  for (const char* opt : {"--drop", "--duplicate"}) {
    const bool drop = std::string_view(opt) == "--drop";
    app.add_option_function<Strings>(
           opt,
           [&out, drop, opt](const Strings& values) {
             auto& into = drop ? out.Drop : out.Duplicate;
             for (const std::string& v : values) {
               const auto list = Counters(opt, v);
               into.insert(into.end(), list.begin(), list.end());
             }
           },
           drop ? "frame counters not to send, e.g. 5,6,100" : "frame counters to send twice")
        ->type_name("LIST")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(faults);
  }
  app.add_option_function<std::string>(
         "--drop-fraction",
         [&out](const std::string& v) {
           const auto p = ParseDouble(v);
           // The range is 0 to 1 inclusive, and 0 leaves the plan untouched in ApplyFaults.
           if (!p || *p < 0 || *p > 1) Bad("--drop-fraction", "0 to 1");
           out.DropFraction = *p;
         },
         "leave out this fraction of frames, 0..1, chosen from the seed and the counter")
      ->type_name("P")
      ->group(faults);
  app.add_option_function<std::string>(
         "--reorder",
         [&out](const std::string& v) {
           // Without :K the delay is one frame, and a K of 0 is refused. This option keeps its
           // last value, so a repeated --reorder replaces the earlier list. For example, "10,11:3"
           // makes 10 and 11 go three frames late.
           const auto [list, by] = SplitColon(v);
           const auto counters = ParseCounters(list);
           const auto later =
               by.empty() ? std::optional<std::uint32_t>(1) : ParseUnsigned<std::uint32_t>(by);
           if (!counters || !later || *later == 0) Bad("--reorder", v);
           out.Reorder = *counters;
           out.ReorderBy = *later;
         },
         "frame counters to send K frames late [1]")
      ->type_name("LIST[:K]")
      ->group(faults);
  app.add_option_function<std::string>(
         "--truncate",
         [&out](const std::string& v) {
           // The byte count is required: "5,6" alone has an empty second half and is refused,
           // while "5,6:40" cuts frames 5 and 6 to 40 bytes.
           const auto [list, to] = SplitColon(v);
           const auto counters = ParseCounters(list);
           const auto bytes = ParseUnsigned<std::uint16_t>(to);
           if (!counters || !bytes) Bad("--truncate", v);
           out.Truncate = *counters;
           out.TruncateTo = *bytes;
         },
         "frame counters to cut to N bytes")
      ->type_name("LIST:N")
      ->group(faults);
  app.add_flag("--decoys", out.Decoys,
               "before every reply and frame, send the same datagram with its bytes from offset "
               "8 on inverted from a foreign port (not before the session-open acknowledge, "
               "whose port the host cannot know beforehand)")
      ->group(faults);
  app.add_option_function<Strings>(
         "--delay",
         [&out](const Strings& values) {
           for (const std::string& v : values) {
             const auto [codeText, arg] = SplitColon(v);
             // Both halves are required: "0x1000:250" delays the setup's answer by 250 ms, and "4"
             // alone is refused.
             const auto code = ParseUnsigned<std::uint16_t>(codeText);
             const auto ms = ParseUnsigned<std::uint32_t>(arg);
             if (!code || !ms) Bad("--delay", v);
             out.Delays.emplace_back(*code, std::chrono::milliseconds(*ms));
           }
         },
         "answer request CODE after MS milliseconds")
      ->type_name("CODE:MS")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(faults);
  app.add_option_function<Strings>(
         "--withhold",
         [&out](const Strings& values) {
           for (const std::string& v : values) {
             const auto [codeText, arg] = SplitColon(v);
             const auto code = ParseUnsigned<std::uint16_t>(codeText);
             // Without :N the count is stored as -1 for the help's default of all replies. N is
             // capped at 1,000,000 so the cast to int holds it. "12:3" gives (12, 3) and "12"
             // gives (12, -1).
             const auto n =
                 arg.empty() ? std::optional<std::uint32_t>() : ParseUnsigned<std::uint32_t>(arg);
             if (!code || (!arg.empty() && (!n || *n > 1'000'000))) Bad("--withhold", v);
             out.Withholds.emplace_back(*code, n ? static_cast<int>(*n) : -1);
           }
         },
         "leave the next N replies to CODE out [all of them]; the request still takes effect")
      ->type_name("CODE[:N]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(faults);
  app.add_option_function<Strings>(
         "--ack-status",
         [&out](const Strings& values) {
           for (const std::string& v : values) {
             const auto [codeText, arg] = SplitColon(v);
             const auto code = ParseUnsigned<std::uint16_t>(codeText);
             // A status of 0 parses and is kept; an empty status is refused.
             const auto status = ParseUnsigned<std::uint16_t>(arg);
             if (!code || !status) Bad("--ack-status", v);
             out.AckStatuses.emplace_back(*code, *status);
           }
         },
         "acknowledge request CODE with status S; nonzero refuses it (the request takes no "
         "effect)")
      ->type_name("CODE:S")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(faults);
  app.add_option_function<std::string>(
         "--param-error",
         [&out](const std::string& v) {
           const auto n = ParseUnsigned<std::uint16_t>(v);
           // The cap of 32767 keeps the value positive after the cast to the signed 16-bit field.
           // 0 is refused because ApplyFaults reads 0 as no error.
           if (!n || *n == 0 || *n > 32767) Bad("--param-error", "1 to 32767");
           out.ParamsError = static_cast<std::int16_t>(*n);
         },
         "answer every get-parameters with error code E (1..32767) and no block")
      ->type_name("E")
      ->group(faults);

  app.add_flag("--quiet", out.Quiet, "print no session events")->group("Other");
}

std::optional<std::string> ParseSimOptions(const std::vector<std::string>& args, SimOptions& out) {
  CLI::App app;
  app.name("qmx4800-sim");
  AddSimOptions(app, out);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CLI::CallForHelp derives from CLI::ParseError, so it must be caught first. --help then returns
  // no error, with out.Help set.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out.Help = true;
  } catch (const CLI::ParseError& e) {
    // Any other parse or validation error, including those thrown by Bad, comes back as its
    // message.
    return std::string(e.what());
  }
  return std::nullopt;
}

std::string SimUsage() {
  CLI::App app;
  app.name("qmx4800-sim");
  // The options land in a throwaway SimOptions; only the help text built from them is kept.
  SimOptions ignored;
  AddSimOptions(app, ignored);
  return app.help();
}

}  // namespace qmx::sim
