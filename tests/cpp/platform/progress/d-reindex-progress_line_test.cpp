#include "platform/progress/progress_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::platform::progress {
namespace {

struct Drawn {
  std::vector<std::string> writes;
  ProgressWriter writer() {
    return [this](std::string_view text) { writes.emplace_back(text); };
  }
};

// The step counts of the line's redraws, in order.
std::vector<std::string> counts(const std::vector<std::string>& writes) {
  std::vector<std::string> out;
  for (const auto& text : writes) {
    const auto bar = text.find('|');
    out.push_back(bar == std::string::npos ? text : text.substr(bar + 1, text.find(' ', bar) - bar - 1));
  }
  return out;
}

TEST(ProgressLine, DrawsThroughItsWriterAtMostEachIntervalAndAlwaysTheEnd) {
  struct Case {
    std::size_t total, steps;
    std::chrono::milliseconds interval;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Every step when the interval is no bound.
      {3, 3, std::chrono::milliseconds(0), {"0/3", "1/3", "2/3", "3/3", "\n"}},
      // A long interval: the start and the completing step only.
      {1000, 1000, std::chrono::hours(1), {"0/1000", "1000/1000", "\n"}},
      // Cut short: the last step reached is shown before the line ends.
      {5, 2, std::chrono::hours(1), {"0/5", "2/5", "\n"}},
      {0, 0, std::chrono::hours(1), {"0/0", "\n"}},
  };
  for (const Case& c : cases) {
    Drawn drawn;
    {
      ProgressLine line("Indexing batches", c.total, drawn.writer(), c.interval);
      for (std::size_t i = 0; i < c.steps; ++i) line.advance();
    }
    EXPECT_EQ(counts(drawn.writes), c.expected) << c.total << "/" << c.steps;
    EXPECT_EQ(drawn.writes.front().rfind("\rIndexing batches: ", 0), 0u) << drawn.writes.front();
  }
}

TEST(ProgressLine, AWriterFailingAtTheEndIsDropped) {
  bool ending = false;
  {
    ProgressLine line("x", 1, [&](std::string_view text) {
      if (text == "\n") {
        ending = true;
        throw std::runtime_error("stream closed");
      }
    });
    line.advance();
  }
  EXPECT_TRUE(ending);
}

}  // namespace
}  // namespace sorvane::platform::progress
