#include "sim/SimOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qmx::sim {
namespace {

// Decimal, or hexadecimal after 0x.
template <typename T>
std::optional<T> ParseUnsigned(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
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
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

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
  const std::size_t at = text.rfind(':');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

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

std::optional<std::string> ParseSimOptions(const std::vector<std::string>& args, SimOptions& out) {
  SimConfig& c = out.Config;
  c.Address = "127.0.0.1";
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& opt = args[k];
    auto value = [&]() -> std::optional<std::string_view> {
      if (k + 1 >= args.size()) return std::nullopt;
      return std::string_view(args[++k]);
    };
    auto bad = [&](std::string_view what) {
      return "bad value for " + opt + ": " + std::string(what);
    };

    if (opt == "-h" || opt == "--help") {
      out.Help = true;
    } else if (opt == "--quiet") {
      out.Quiet = true;
    } else if (opt == "--long-identity") {
      c.LongIdentity = true;
    } else if (opt == "--fast") {
      c.Fast = true;
    } else if (opt == "--decoys") {
      out.Decoys = true;
    } else {
      const auto v = value();
      if (!v) return "missing value after " + opt;
      if (opt == "--ip") {
        if (*v == "auto") {
          c.Address.clear();
        } else {
          const auto a = ParseDottedAddress(*v);
          if (!a) return bad(*v);
          if (!IsLoopback(*a))
            return "refusing " + std::string(*v) + ": loopback (127.0.0.0/8) only";
          c.Address = std::string(*v);
        }
      } else if (opt == "--serial") {
        const auto n = ParseUnsigned<std::uint32_t>(*v);
        if (!n) return bad(*v);
        c.Serial = *n;
      } else if (opt == "--model" || opt == "--tag") {
        if (v->size() > 16) return bad("at most 16 characters");
        (opt == "--model" ? c.Model : c.Tag) = std::string(*v);
      } else if (opt == "--firmware") {
        const auto n = ParseUnsigned<std::uint16_t>(*v);
        if (!n) return bad(*v);
        c.Firmware = *n;
      } else if (opt == "--freqs") {
        std::vector<float> table;
        for (std::string_view part : Split(*v, ',')) {
          const auto f = ParseDouble(part);
          if (!f) return bad(part);
          table.push_back(static_cast<float>(*f));
        }
        if (table.empty() || table.size() > 20) return bad("1 to 20 entries");
        c.Frequencies = std::move(table);
      } else if (opt == "--di-bits") {
        const auto n = ParseUnsigned<std::uint16_t>(*v);
        if (!n || *n > 8) return bad("0 to 8");
        c.DiBits = *n;
      } else if (opt == "--conn-key") {
        const auto n = ParseUnsigned<std::uint16_t>(*v);
        if (!n || *n == 0) return bad("1 to 65535");
        c.ConnectionKey = *n;
      } else if (opt == "--frame-rate") {
        const auto r = ParseDouble(*v);
        if (!r || *r <= 0 || *r > 1e7) return bad(*v);
        c.FrameRate = *r;
      } else if (opt == "--first-frame") {
        const auto n = ParseUnsigned<std::uint32_t>(*v);
        if (!n) return bad(*v);
        c.FirstFrameCounter = *n;
      } else if (opt == "--seed") {
        const auto n = ParseUnsigned<std::uint64_t>(*v);
        if (!n) return bad(*v);
        c.Seed = *n;
      } else if (opt == "--drop" || opt == "--duplicate") {
        const auto list = ParseCounters(*v);
        if (!list) return bad(*v);
        auto& into = opt == "--drop" ? out.Drop : out.Duplicate;
        into.insert(into.end(), list->begin(), list->end());
      } else if (opt == "--drop-fraction") {
        const auto p = ParseDouble(*v);
        if (!p || *p < 0 || *p > 1) return bad("0 to 1");
        out.DropFraction = *p;
      } else if (opt == "--reorder") {
        const auto [list, by] = SplitColon(*v);
        const auto counters = ParseCounters(list);
        const auto later =
            by.empty() ? std::optional<std::uint32_t>(1) : ParseUnsigned<std::uint32_t>(by);
        if (!counters || !later || *later == 0) return bad(*v);
        out.Reorder = *counters;
        out.ReorderBy = *later;
      } else if (opt == "--truncate") {
        const auto [list, to] = SplitColon(*v);
        const auto counters = ParseCounters(list);
        const auto bytes = ParseUnsigned<std::uint16_t>(to);
        if (!counters || !bytes) return bad(*v);
        out.Truncate = *counters;
        out.TruncateTo = *bytes;
      } else if (opt == "--delay" || opt == "--withhold" || opt == "--ack-status") {
        const auto [codeText, arg] = SplitColon(*v);
        const auto code = ParseUnsigned<std::uint16_t>(codeText);
        if (!code) return bad(*v);
        if (opt == "--delay") {
          const auto ms = ParseUnsigned<std::uint32_t>(arg);
          if (!ms) return bad(*v);
          out.Delays.emplace_back(*code, std::chrono::milliseconds(*ms));
        } else if (opt == "--withhold") {
          const auto n =
              arg.empty() ? std::optional<std::uint32_t>() : ParseUnsigned<std::uint32_t>(arg);
          if (!arg.empty() && (!n || *n > 1'000'000)) return bad(*v);
          out.Withholds.emplace_back(*code, n ? static_cast<int>(*n) : -1);
        } else {
          const auto status = ParseUnsigned<std::uint16_t>(arg);
          if (!status) return bad(*v);
          out.AckStatuses.emplace_back(*code, *status);
        }
      } else if (opt == "--param-error") {
        const auto n = ParseUnsigned<std::uint16_t>(*v);
        if (!n || *n == 0 || *n > 32767) return bad("1 to 32767");
        out.ParamsError = static_cast<std::int16_t>(*n);
      } else {
        return "unknown option " + opt + " (see --help)";
      }
    }
  }
  return std::nullopt;
}

std::string SimUsage() {
  return R"(usage: qmx4800-sim [options]

A simulated QMX4800 data acquisition unit on a loopback address: it answers the
driver on UDP port 44001 (identity, parameters, session) and streams data frames
on its session port while a scan runs. It prints one line per session event and
stops cleanly on SIGINT (Ctrl-C) or SIGTERM.

Device:
  --ip ADDR            loopback address to serve on, in 127.0.0.0/8 [127.0.0.1];
                       "auto" picks a free one from 127.100.0.1..127.199.255.254
  --serial N           identity serial field, 32 bits, decimal or 0x hex; the
                       driver shows its low 24 bits [4800001]
  --model TEXT         model text, up to 16 characters [QMX4800]
  --tag TEXT           tag text, up to 16 characters [SIM]
  --firmware N         firmware version, 0..65535 [120]
  --long-identity      answer the identity request with the long layout
                       (200 bytes) instead of the 176-byte one
  --freqs LIST         frequency table in Hz, 1 to 20 comma-separated entries, as
                       the device reports it [1,10,20,50,100,200,500,1000,2000,
                       5000,10000]; a setup must ask for one of its entries
  --di-bits N          DI bits the device reports, 0..8 [2]; DI words are masked
                       to them
  --conn-key N         connection key of every session, 1..65535 [drawn from
                       the seed]

Streaming:
  --fast               stream as fast as the socket takes frames (no pacing)
  --frame-rate R       pace frames at R per second whatever rate the setup
                       programmed (benchmarks); the samples per frame stay as
                       the setup asked
  --first-frame N      counter of the first frame of every scan [0]; for
                       example 4294967290 shows the wrap of the counter
  --seed N             seed of --drop-fraction and of connection keys [1]

Faults (frames are named by the 32-bit counter they carry; request codes are
decimal or 0x hex: 4 get-parameters, 6 session open, 12 identity, 0x1000 setup,
0x1002 start, 0x1004 stop):
  --drop LIST          frame counters not to send, e.g. 5,6,100
  --drop-fraction P    leave out this fraction of frames, 0..1, chosen from
                       the seed and the counter
  --duplicate LIST     frame counters to send twice
  --reorder LIST[:K]   frame counters to send K frames late [1]
  --truncate LIST:N    frame counters to cut to N bytes
  --decoys             before every reply and frame, send the same datagram with
                       its bytes from offset 8 on inverted from a foreign port
                       (not before the session-open acknowledge, whose port the
                       host cannot know beforehand)
  --delay CODE:MS      answer request CODE after MS milliseconds
  --withhold CODE[:N]  leave the next N replies to CODE out [all of them]; the
                       request still takes effect
  --ack-status CODE:S  acknowledge request CODE with status S; nonzero refuses
                       it (the request takes no effect)
  --param-error E      answer every get-parameters with error code E (1..32767)
                       and no block

Other:
  --quiet              print no session events
  -h, --help           this text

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
  qmx4800-sim --ip 127.0.0.5 --serial 291 --freqs 100,1000 --drop 10,11
)";
}

}  // namespace qmx::sim
