/*
 * Draws a one-line progress bar on standard error. The constructor decides once whether it is
 * shown and records the start time; Update redraws the line at most every 100 ms except for the
 * final count, and Clear, also run by the destructor, erases a drawn line. Line only formats text
 * and is usable on its own.
 */
#include "tools/qmx/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qmx::tool {

Progress::Progress(std::int64_t ATotal, bool AForce)
    : total_(ATotal),
      shown_(AForce || ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  Clear();
}

std::string Progress::Line(std::int64_t ADone, std::int64_t ATotal, double ASeconds, int AWidth) {
  // A total of zero or less counts as done; the share is clamped to 0..1, so more done than the
  // total still shows 100%.
  const double part = ATotal > 0 ? std::clamp(double(ADone) / double(ATotal), 0.0, 1.0) : 1.0;
  // Truncated: 45% of 30 is 13.5, giving 13 marks and 17 dots.
  const int filled = static_cast<int>(part * AWidth);
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(AWidth - filled), '.') + "]";
  // Samples per second since the start; with no elapsed time or none done the ETA stays --.
  const double rate = ASeconds > 0 ? double(ADone) / ASeconds : 0.0;
  char eta[32] = "ETA --";
  if (rate > 0) std::snprintf(eta, sizeof eta, "ETA %.1f s", double(ATotal - ADone) / rate);
  char text[160];
  std::snprintf(text, sizeof text, "%s %3d%%  %lld/%lld  %.1f kS/s  %s", bar.c_str(),
                static_cast<int>(part * 100), static_cast<long long>(ADone),
                static_cast<long long>(ATotal), rate / 1000.0, eta);
  return text;
}

void Progress::Update(std::int64_t ADone) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws within 100 ms of the last are skipped unless done reached the total, so the final
  // count is drawn.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && ADone < total_) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r\033[K%s", Line(ADone, total_, seconds, 30).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  // Nothing drawn means nothing to erase, so a hidden bar never writes to standard error.
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace qmx::tool
