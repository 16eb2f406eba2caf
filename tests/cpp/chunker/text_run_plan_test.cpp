#include "sorvane/chunker/structured_element/text_run_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sorvane::chunker::structured_element {
namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // (structure, text)

// The first separator of each run the records make.
std::vector<size_t> runs_of(const std::vector<std::string>& separators, const Records& records,
                            std::vector<std::string> excluded = {"header", "footer"}) {
  TextRunPlan plan(separators, std::move(excluded));
  for (const auto& [structure, text] : records) plan.add(structure, plan.needs_text(structure) ? text : "");
  std::vector<size_t> out;
  for (size_t run = 0; run < plan.runs(); ++run) out.push_back(plan.run_separator(run));
  return out;
}

TEST(TextRunPlan, FindsEachRunsFirstSeparatorInItsMarkedText) {
  const std::vector<std::string> manual = {"\n#", "\n\n", "\n", ". ", " ", ""};
  const size_t whole = TextRunPlan::WHOLE;
  struct Case {
    const char* what;
    std::vector<std::string> separators;
    Records records;
    std::vector<size_t> runs;
  };
  const std::vector<Case> cases = {
      // A heading after any element: the closing line break and its marks make "\n#".
      {"heading after text", manual, {{"paragraph", "a"}, {"heading 1", "H"}}, {0}},
      {"heading first", manual, {{"heading 1", "H"}, {"paragraph", "a b"}}, {1}},
      {"one title", manual, {{"title", "T"}}, {2}},
      {"one word", {"\n#", ". ", "x"}, {{"paragraph", "abc"}}, {2}},
      // A separator made of the end of one text and the start of the next.
      {"across texts", {"ab", "zz"}, {{"heading", "xa"}, {"paragraph", "b"}}, {1}},
      {"across text and mark", {"a\n", "zz"}, {{"title", "xa"}}, {0}},
      // An excluded element is no part of the run; a table or an image ends it.
      {"excluded inside run", manual, {{"paragraph", "a"}, {"header", "x"}, {"title", "T"}}, {0}},
      {"two runs", manual, {{"title", "T"}, {"table", ""}, {"paragraph", "a"}, {"heading 2", "H"}}, {2, 0}},
      {"image ends run", manual, {{"paragraph", "a b"}, {"image", "[i]"}, {"paragraph", "c"}}, {1, 1}},
      // Only the empty separator needs the whole text; with none found the last one stands.
      {"empty separator first", {"", "\n"}, {{"paragraph", "a\nb"}}, {whole}},
      {"empty separator reached", {"zz", ""}, {{"paragraph", "ab"}}, {whole}},
      {"nothing found", {"zz", "qq"}, {{"paragraph", "ab"}}, {1}},
      {"no text at all", manual, {{"table", ""}, {"header", "x"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(runs_of(c.separators, c.records), c.runs) << c.what;
}

TEST(TextRunPlan, ReadsNoMoreTextOnceTheFirstSeparatorIsFound) {
  TextRunPlan plan({"\n#", "\n\n"}, {"header"});
  EXPECT_TRUE(plan.needs_text("paragraph"));
  plan.add("paragraph", "a");
  EXPECT_TRUE(plan.needs_text("paragraph"));
  plan.add("title", "T");
  EXPECT_FALSE(plan.needs_text("paragraph"));
  EXPECT_FALSE(plan.needs_text("header"));
  EXPECT_FALSE(plan.needs_text("table"));
  plan.add("paragraph", "");
  plan.add("table", "");
  // A new run reads its texts again.
  EXPECT_TRUE(plan.needs_text("paragraph"));
  plan.add("paragraph", "x\n\ny");
  EXPECT_EQ(plan.run_separator(0), 0u);
  EXPECT_EQ(plan.run_separator(1), 1u);
  EXPECT_EQ(plan.run_separator(2), TextRunPlan::WHOLE);
}

}  // namespace
}  // namespace sorvane::chunker::structured_element
