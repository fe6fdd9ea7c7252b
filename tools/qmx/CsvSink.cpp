/*
 * CsvRecord writes each unit's rows as text into that unit's own buffer, and Write hands the
 * buffer to the unit's file, or to standard output for all units. Begin opens the files. Header
 * writes the '#' lines and the column row once, at the unit's first Rows or at End, so the start
 * time is the one from the last Update before that. Without MarkFilled, Rows formats rows at once.
 * With it, Rows holds rows and Filled collects ranges; Update releases rows below RowsMarked with
 * their marks, and End releases the rest and appends the loss summary.
 */
#include "tools/qmx/CsvSink.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qmx::tool {
namespace {

// Whole numbers (counts, and any value that happens to be whole) as integers,
// the rest in the shortest form that reads back as the same double.
void AppendNumber(std::string& out, double v) {
  // NaN fails the equality test and infinity fails the bound, so both go to the general form. The
  // 1e15 bound keeps the cast inside int64 and inside the doubles that hold every integer exactly:
  // 3.0 prints "3", while 2.5 prints "2.5".
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    char whole[24];
    const auto [end, ec] = std::to_chars(whole, whole + sizeof whole, static_cast<std::int64_t>(v));
    // On a conversion error nothing is appended, which leaves an empty field. 24 chars hold any
    // int64.
    out.append(whole, ec == std::errc() ? end : whole);
    return;
  }
  // 32 chars are enough for the shortest round-trip form of any double.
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

// A metadata line such as "# frames_lost: 4".
std::string Line(const char* key, std::int64_t value) {
  std::string out = std::string("# ") + key + ": ";
  AppendInt(out, value);
  return out + "\n";
}

}  // namespace

// Embedded quotes are doubled inside the quotes: a"b becomes "a""b".
std::string CsvField(const std::string& AText) {
  if (AText.find_first_of(",\"\r\n") == std::string::npos) return AText;
  std::string out = "\"";
  for (char c : AText) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

CsvRecord::CsvRecord(const RecordOptions& AOptions) : options_(AOptions) {}

// Only files this record opened are closed; stdout stays open. End sets File to null after
// closing, so nothing is closed twice.
CsvRecord::~CsvRecord() {
  for (Unit& u : units_) {
    if (u.Owned && u.File != nullptr) std::fclose(u.File);
  }
}

void CsvRecord::Begin(const std::vector<CaptureInfo>& AUnits, const std::vector<std::string>&) {
  // When writing to standard output, every unit shares stdout, and each unit's header and rows
  // follow one another on the same stream.
  const bool toStdout = options_.Path.empty() || options_.Path == "-";
  units_.resize(AUnits.size());
  for (std::size_t i = 0; i < AUnits.size(); ++i) {
    Unit& u = units_[i];
    u.Info = AUnits[i];
    u.NDi = u.Info.Count(SignalGroup::Di);
    // The row's double values are every signal that is not DI: the A/D and counter columns that
    // come first in Signals.
    u.NValues = u.Info.Signals.size() - u.NDi;
    if (toStdout) {
      u.File = stdout;
      u.Path = "standard output";
      continue;
    }
    u.Path = UnitPath(options_.Path, u.Info.Serial);
    u.File = std::fopen(u.Path.c_str(), "wb");
    if (u.File == nullptr) {
      // Files opened for earlier units already have Owned set, so the destructor closes them after
      // this throw.
      throw std::runtime_error("cannot create " + u.Path + ": " + std::strerror(errno));
    }
    u.Owned = true;
  }
}

// The header only goes into Buf here; it reaches the stream with the first Write.
void CsvRecord::Header(Unit& u) {
  if (u.HeaderDone) return;
  u.HeaderDone = true;
  const CaptureInfo& info = u.Info;
  std::string& o = u.Buf;
  o += "# qmx acquire: " + info.Model + " serial " + info.Serial + " tag " + info.Tag + " at " +
       info.Host + "\n";
  char rates[96];
  std::snprintf(rates, sizeof rates, "# rate_hz: %.10g\n# requested_rate_hz: %.10g\n", info.Rate,
                info.RequestedRate);
  o += rates;
  o += "# start_time: " + u.Loss.StartTime + "\n";
  o += "# format: " + info.Format + "\n";
  o += Line("requested_samples", info.SamplesRequested);
  o += Line("samples_per_frame", info.SamplesPerFrame);
  // The part and first_sample lines appear only in a split record.
  if (info.Part > 0) {
    o += Line("part", info.Part);
    o += Line("first_sample", info.FirstSample);
  }
  o += "sample";
  for (const Signal& s : info.Signals) {
    o += ',';
    o += CsvField(s.Unit.empty() ? s.Name : s.Name + " [" + s.Unit + "]");
  }
  if (options_.MarkFilled) o += ",filled";
  o += '\n';
}

void CsvRecord::Format(Unit& u, std::int64_t AFirst, std::size_t ARows, const double* AValues,
                       const std::uint32_t* ADi, bool AMarks) {
  // The single forward pass assumes FilledRanges are ascending. With range [10,13), rows 10 to 12
  // get 1; at row 13 the iterator moves past the range and the row gets 0.
  auto range = u.FilledRanges.begin();
  for (std::size_t r = 0; r < ARows; ++r) {
    const std::int64_t row = AFirst + static_cast<std::int64_t>(r);
    AppendInt(u.Buf, row);
    for (std::size_t i = 0; i < u.NValues; ++i) {
      u.Buf += ',';
      AppendNumber(u.Buf, AValues[r * u.NValues + i]);
    }
    for (std::size_t j = 0; j < u.NDi; ++j) {
      u.Buf += ',';
      AppendInt(u.Buf, ADi[r * u.NDi + j]);
    }
    if (AMarks) {
      while (range != u.FilledRanges.end() && range->second <= row) ++range;
      const bool filled = range != u.FilledRanges.end() && range->first <= row;
      u.Buf += filled ? ",1" : ",0";
    }
    u.Buf += '\n';
    // Writing at every 1 MiB keeps the buffer bounded when a batch is large.
    if (u.Buf.size() >= (1u << 20)) Write(u);
  }
  Write(u);
}

void CsvRecord::Rows(std::size_t AUnit, std::int64_t AFirst, std::size_t ARows,
                     const double* AValues, const std::uint32_t* ADi) {
  Unit& u = units_[AUnit];
  Header(u);
  if (!options_.MarkFilled) {
    Format(u, AFirst, ARows, AValues, ADi, false);
    return;
  }
  // PendingFirst is set only when nothing is held, so held rows are taken as contiguous from it;
  // each later AFirst is assumed to follow on.
  if (u.PendingValues.empty() && u.PendingDi.empty()) u.PendingFirst = AFirst;
  u.PendingValues.insert(u.PendingValues.end(), AValues, AValues + ARows * u.NValues);
  u.PendingDi.insert(u.PendingDi.end(), ADi, ADi + ARows * u.NDi);
}

void CsvRecord::Filled(std::size_t AUnit, std::int64_t AFrom, std::int64_t ATo) {
  // Empty or reversed ranges, and any range while marks are off, are dropped.
  if (options_.MarkFilled && ATo > AFrom) units_[AUnit].FilledRanges.emplace_back(AFrom, ATo);
}

void CsvRecord::Release(Unit& u, std::int64_t AUpTo) {
  // The count of held rows comes from the values array, or from the DI words when the unit has no
  // values.
  const std::size_t pendingRows =
      u.NValues > 0 ? u.PendingValues.size() / u.NValues : u.PendingDi.size() / u.NDi;
  const std::int64_t n =
      std::clamp<std::int64_t>(AUpTo - u.PendingFirst, 0, static_cast<std::int64_t>(pendingRows));
  if (n == 0) return;
  Format(u, u.PendingFirst, static_cast<std::size_t>(n), u.PendingValues.data(), u.PendingDi.data(),
         true);
  u.PendingValues.erase(u.PendingValues.begin(),
                        u.PendingValues.begin() +
                            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * u.NValues));
  u.PendingDi.erase(
      u.PendingDi.begin(),
      u.PendingDi.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * u.NDi));
  u.PendingFirst += n;
  // Ranges that end at or before the first row still held can mark nothing more. A range that
  // overlaps is kept.
  std::erase_if(u.FilledRanges, [&](const auto& r) { return r.second <= u.PendingFirst; });
}

void CsvRecord::Update(std::size_t AUnit, const LossSummary& ALoss) {
  Unit& u = units_[AUnit];
  u.Loss = ALoss;
  // Before the first Rows nothing is held, so the header check also keeps rows from going out
  // ahead of it.
  if (options_.MarkFilled && u.HeaderDone) Release(u, ALoss.RowsMarked);
}

void CsvRecord::End(const std::vector<LossSummary>& ALosses, bool, const std::string& ANext) {
  for (std::size_t i = 0; i < units_.size(); ++i) {
    Unit& u = units_[i];
    u.Loss = ALosses[i];
    // A unit that never got a row still gets its header and summary.
    Header(u);
    Release(u, INT64_MAX);
    const LossSummary& l = u.Loss;
    std::string& o = u.Buf;
    o += Line("rows_written", l.SamplesWritten);
    o += Line("rows_requested", u.Info.SamplesRequested);
    o += Line("samples_filled", l.SamplesFilled);
    o += Line("frames_lost", l.FramesLost);
    o += Line("first_frame", l.FirstFrame);
    o += std::string("# overrun: ") + (l.Overrun ? "yes" : "no") + "\n";
    if (l.ThreadError != 0) o += Line("thread_error", l.ThreadError);
    if (!l.StopReason.empty()) o += "# stopped: " + l.StopTime + " " + l.StopReason + "\n";
    if (!ANext.empty()) {
      // Only the next part's file name is given, without its folder.
      o += "# continued in " +
           std::filesystem::path(UnitPath(ANext, u.Info.Serial)).filename().string() + "\n";
    }
    o += std::string("# record: ") +
         (l.Complete(u.Info.SamplesRequested) ? "complete" : "incomplete") +
         (l.Interrupted ? ", interrupted" : "") +
         (l.Lost() ? ", samples lost (filled rows are interpolated)" : ", nothing lost") + "\n";
    Write(u);
    // This checks that the stream took the data. Standard output is flushed but not closed.
    if (std::fflush(u.File) != 0) {
      throw std::runtime_error("cannot write " + u.Path + ": " + std::strerror(errno));
    }
    if (u.Owned) {
      // fclose can report a write failure of data still buffered, so its result is checked too.
      const int rc = std::fclose(u.File);
      u.File = nullptr;
      if (rc != 0) throw std::runtime_error("cannot write " + u.Path + ": " + std::strerror(errno));
    }
  }
}

void CsvRecord::Write(Unit& u) {
  if (u.Buf.empty()) return;
  // errno is read only right after the call that failed: a successful call may
  // leave any value there (the C library's own probes of the stream leave ENOTTY).
  errno = 0;
  const std::size_t n = std::fwrite(u.Buf.data(), 1, u.Buf.size(), u.File);
  bool ok = n == u.Buf.size();
  int err = ok ? 0 : errno;
  if (ok && std::fflush(u.File) != 0) {
    ok = false;
    err = errno;
  }
  // The buffer is cleared even on failure, so the exception does not leave text to be written
  // again.
  u.Buf.clear();
  if (!ok) {
    throw std::runtime_error("cannot write " + u.Path + ": " + std::strerror(err != 0 ? err : EIO));
  }
}

}  // namespace qmx::tool
