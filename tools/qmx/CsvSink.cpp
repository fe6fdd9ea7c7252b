#include "tools/qmx/CsvSink.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace qmx::tool {
namespace {

// Whole numbers (counts, and any value that happens to be whole) as integers,
// the rest in the shortest form that reads back as the same double.
void AppendNumber(std::string& out, double v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    char whole[24];
    const auto [end, ec] = std::to_chars(whole, whole + sizeof whole, static_cast<std::int64_t>(v));
    out.append(whole, ec == std::errc() ? end : whole);
    return;
  }
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  out.append(text, ec == std::errc() ? end : text);
}

template <class Int>
void AppendInt(std::string& out, Int v) {
  char text[24];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  out.append(text, ec == std::errc() ? end : text);
}

}  // namespace

std::string CsvField(const std::string& AText) {
  if (AText.find_first_of(",\"\r\n") == std::string::npos) return AText;
  std::string out = "\"";
  for (char c : AText) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

CsvSink::CsvSink(std::FILE* AFile, bool AOwned) : file_(AFile), owned_(AOwned) {}

CsvSink::~CsvSink() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void CsvSink::Begin(const CaptureInfo& AInfo) {
  nDi_ = AInfo.Count(SignalGroup::Di);
  nValues_ = AInfo.Signals.size() - nDi_;
  std::string& o = buf_;
  o += "# qmx acquire: " + AInfo.Model + " serial " + AInfo.Serial + " tag " + AInfo.Tag + " at " +
       AInfo.Host + "\n";
  char rates[96];
  std::snprintf(rates, sizeof rates, "# rate_hz: %.10g\n# requested_rate_hz: %.10g\n", AInfo.Rate,
                AInfo.RequestedRate);
  o += rates;
  o += "# start_time: " + AInfo.StartTime + "\n";
  o += "# format: " + AInfo.Format + "\n";
  o += "# samples: ";
  AppendInt(o, AInfo.SamplesRequested);
  o += "\nsample";
  for (const Signal& s : AInfo.Signals) {
    o += ',';
    o += CsvField(s.Unit.empty() ? s.Name : s.Name + " [" + s.Unit + "]");
  }
  o += '\n';
  Flush();
}

void CsvSink::Rows(std::int64_t AFirst, std::size_t ARows, const double* AValues,
                   const std::uint32_t* ADi) {
  for (std::size_t r = 0; r < ARows; ++r) {
    AppendInt(buf_, AFirst + static_cast<std::int64_t>(r));
    for (std::size_t i = 0; i < nValues_; ++i) {
      buf_ += ',';
      AppendNumber(buf_, AValues[r * nValues_ + i]);
    }
    for (std::size_t j = 0; j < nDi_; ++j) {
      buf_ += ',';
      AppendInt(buf_, ADi[r * nDi_ + j]);
    }
    buf_ += '\n';
    if (buf_.size() >= (1u << 20)) Flush();
  }
  Flush();
}

void CsvSink::End(const LossSummary&) {
  Flush();
  if (std::fflush(file_) != 0) throw std::runtime_error("cannot write the CSV record");
}

void CsvSink::Flush() {
  if (buf_.empty()) return;
  if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) {
    buf_.clear();
    throw std::runtime_error("cannot write the CSV record");
  }
  buf_.clear();
}

}  // namespace qmx::tool
