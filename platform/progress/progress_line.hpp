#pragma once
// A console progress line over a known number of steps, redrawn in place:
// "<label>: 40%|3/7 [00:02]". Finishes with a newline when it goes out of scope.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sorvane::platform::progress {

// Where the line's text goes. A host with a console stream of its own (one a caller may
// redirect) hands one in; without one the text goes to the process's standard error.
using ProgressWriter = std::function<void(std::string_view text)>;

class ProgressLine {
 public:
  // Redraws come at most every `min_interval`, besides the first and the one that completes the
  // line, so a fast run of many steps does not flood the stream.
  ProgressLine(std::string label, std::size_t total, ProgressWriter writer = nullptr,
               std::chrono::milliseconds min_interval = std::chrono::milliseconds(100));
  // A writer's failure here is dropped: a progress line never ends a run.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void advance();
  // The line as it is drawn now, without the carriage return.
  std::string text() const;

 private:
  void draw();
  void write(std::string_view text) const;

  std::string label_;
  std::size_t total_;
  ProgressWriter writer_;
  std::chrono::milliseconds min_interval_;
  std::size_t done_ = 0;
  std::size_t drawn_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace sorvane::platform::progress
