#include "platform/progress/progress_line.hpp"

#include <cstdio>

namespace sorvane::platform::progress {

ProgressLine::ProgressLine(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), start_(std::chrono::steady_clock::now()) {
  draw();
}

ProgressLine::~ProgressLine() {
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ProgressLine::advance() {
  ++done_;
  draw();
}

std::string ProgressLine::text() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  const unsigned percent = total_ ? static_cast<unsigned>(done_ * 100 / total_) : 100;
  return label_ + ": " + std::to_string(percent) + "%|" + std::to_string(done_) + "/" + std::to_string(total_) +
         " [" + elapsed + "]";
}

void ProgressLine::draw() const {
  std::fputs(("\r" + text()).c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace sorvane::platform::progress
