#pragma once
// The progress bar of a capture on standard error: samples, rate and the time
// left, redrawn in place at most ten times a second; nothing at all when
// standard error is not a terminal (a log or a pipe gets only the summary).

#include <chrono>
#include <cstdint>
#include <string>

namespace qmx::tool {

class Progress {
 public:
  // Shown when standard error is a terminal, or when AForce.
  explicit Progress(std::int64_t ATotal, bool AForce = false);
  ~Progress();  // clears the line

  bool Shown() const { return shown_; }
  void Update(std::int64_t ADone);
  void Clear();

  // The bar's text: [#####.....]  45%  450000/1000000  200.0 kS/s  ETA 2.7 s
  static std::string Line(std::int64_t ADone, std::int64_t ATotal, double ASeconds, int AWidth);

 private:
  std::int64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_{};
};

}  // namespace qmx::tool
