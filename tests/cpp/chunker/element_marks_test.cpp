/*
 * Checks that append_marked puts the right marks around a text longer than three copy slices,
 * keeps what the output already held, and can be interrupted while copying.
 */
#include "sorvane/chunker/structured_element/element_marks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/stop_request.hpp"

namespace sorvane::chunker::structured_element {
namespace {

model::Element element(std::string text, std::string structure) {
  return model::Element(std::move(text), std::move(structure), model::ElementMetadata("s", "txt", "2024-01-01 00:00:00"));
}

// A text of several slices goes in whole behind its marks, and a stop request ends its copy
// between slices.
TEST(AppendMarked, CopiesALongTextWholeAndStopsBetweenItsSlices) {
  std::string text(3 * MARKED_COPY_SLICE + 5, 'a');
  // Varied letters at intervals of 4099 make a slice that is lost, repeated or misplaced change
  // the result.
  for (size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char>('b' + i % 20);
  for (const auto& [structure, before, after] :
       {std::tuple{"title", "# ", "\n"}, {"heading 2", "### ", "\n"}, {"paragraph", "", "\n\n"}}) {
    SCOPED_TRACE(structure);
    const model::Element marked = element(text, structure);
    std::string out = "kept";
    append_marked(out, marked);
    // Compared inside EXPECT_TRUE so that a failure does not print the long texts.
    EXPECT_TRUE(out == "kept" + std::string(before) + text + after);

    const testing::StopOutcome outcome = testing::run_asked_to_stop([&] {
      std::string stopped;
      append_marked(stopped, marked);
    });
    EXPECT_EQ(outcome.other_failure, "");
    EXPECT_TRUE(outcome.interrupted);
    // The copy must end at the first ask instead of running on through later slices.
    EXPECT_EQ(outcome.asks, 1);
  }
}

}  // namespace
}  // namespace sorvane::chunker::structured_element
