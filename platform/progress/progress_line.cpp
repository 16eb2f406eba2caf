/*
 * Draws a counter line over itself by starting each drawing with a carriage return. advance counts
 * a step and draws only when enough time has passed or the last step is done; the destructor
 * catches up on a skipped step and ends the line.
 */
#include "platform/progress/progress_line.hpp"

#include <cstdio>

namespace sorvane::platform::progress {

ProgressLine::ProgressLine(std::string label, std::size_t total, ProgressWriter writer,
                           std::chrono::milliseconds min_interval)
    : label_(std::move(label)),
      total_(total),
      writer_(std::move(writer)),
      min_interval_(min_interval),
      start_(std::chrono::steady_clock::now()) {
  draw();
}

ProgressLine::~ProgressLine() {
  try {
    // A step skipped by the interval is shown before the line ends.
    if (drawn_ != done_) draw();
    write("\n");
  } catch (...) {
  }
}

void ProgressLine::advance() {
  ++done_;
  if (done_ == total_ || std::chrono::steady_clock::now() - last_draw_ >= min_interval_) draw();
}

std::string ProgressLine::text() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
  char elapsed[32];
  // Minutes are not turned into hours: 3725 seconds show as 62:05.
  std::snprintf(elapsed, sizeof elapsed, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  // Whole-number division rounds down, so 2 of 3 gives 66; a total of zero shows 100 and avoids
  // dividing by zero.
  const unsigned percent = total_ ? static_cast<unsigned>(done_ * 100 / total_) : 100;
  return label_ + ": " + std::to_string(percent) + "%|" + std::to_string(done_) + "/" + std::to_string(total_) +
         " [" + elapsed + "]";
}

void ProgressLine::draw() {
  drawn_ = done_;
  last_draw_ = std::chrono::steady_clock::now();
  write("\r" + text());
}

void ProgressLine::write(std::string_view text) const {
  if (writer_) {
    writer_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sorvane::platform::progress
