#pragma once
// A console progress line over a known number of steps, redrawn in place on standard error:
// "<label>: 40%|3/7 [00:02]". Finishes with a newline when it goes out of scope.

#include <chrono>
#include <cstddef>
#include <string>

namespace sorvane::platform::progress {

class ProgressLine {
 public:
  ProgressLine(std::string label, std::size_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void advance();
  // The line as it is drawn now, without the carriage return.
  std::string text() const;

 private:
  void draw() const;

  std::string label_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace sorvane::platform::progress
