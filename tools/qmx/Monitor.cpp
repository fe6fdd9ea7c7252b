// qmx monitor: the newest value of every scanned signal, a few times a second.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/qmx/Commands.h"
#include "tools/qmx/Interrupt.h"

namespace qmx::tool {

int Monitor(const DriverClient& d, const MonitorRequest& ARequest) {
  const std::vector<Signal> signals = ProgramChannels(d, ARequest.Scan);
  std::size_t nDi = 0;
  for (const Signal& s : signals) nDi += s.Group == SignalGroup::Di ? 1 : 0;
  const std::size_t nValues = signals.size() - nDi;
  const double rate = d.AcqSetup(amIcm, ARequest.Scan.Rate);
  SafeArrayRef values(SafeArrayCreateVector(VT_R8, 0, ULONG(std::max<std::size_t>(nValues, 1))));
  SafeArrayRef words(SafeArrayCreateVector(VT_UI4, 0, ULONG(std::max<std::size_t>(nDi, 1))));
  if (!values || !words) throw std::runtime_error("not enough memory");

  // On a terminal the line is redrawn in place; into a file or a pipe every
  // refresh is a line of its own.
  const bool inPlace = ::isatty(STDOUT_FILENO) == 1;
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%g", rate);
  std::string header = std::string("# ") + rateText + " Hz:";
  for (const Signal& s : signals) {
    header += "  " + s.Name + (s.Unit.empty() ? "" : " [" + s.Unit + "]");
  }
  std::printf("%s\n", header.c_str());
  CatchInterrupts();
  const auto interval = std::chrono::duration<double>(ARequest.Interval);
  for (std::int64_t n = 0; ARequest.Count == 0 || n < ARequest.Count; ++n) {
    if (n > 0) {
      // Sleep in short steps so Ctrl-C is answered at once.
      const auto until = std::chrono::steady_clock::now() + interval;
      while (!Interrupted() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (Interrupted()) break;
    d.GetLast(static_cast<std::int16_t>(ARequest.Scan.SampleFormat), values, words);
    std::string line;
    char text[48];
    for (std::size_t i = 0; i < nValues; ++i) {
      std::snprintf(text, sizeof text, "%s%12.6g", i ? "  " : "", values.At<double>(i));
      line += text;
    }
    for (std::size_t j = 0; j < nDi; ++j) {
      std::snprintf(text, sizeof text, "%s0x%.2X", line.empty() ? "" : "  ",
                    static_cast<unsigned>(words.At<std::uint32_t>(j)));
      line += text;
    }
    if (inPlace) {
      std::printf("\r\033[K%s", line.c_str());
    } else {
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  if (inPlace) std::printf("\n");
  d.AcqSetup(amStop, 0.0);
  return 0;
}

}  // namespace qmx::tool
