/*
 * Checks, on an enum of two steps, the table that names each step and the object that picks
 * between a host's replacement and the native callable. The fake host holds its replacements as
 * ints keyed by step name and records the names it is asked for in `looked_up`, so the tests pin
 * down when the host is asked as well as which side runs. A "no" is remembered per object, while a
 * replaced step is looked up again on each call.
 */
#include "sorvane/common/host_overrides.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_host.hpp"

namespace sorvane::common {
namespace {

// `kCount` stands last so that its value, 2, is the number of real steps; a table that names it is
// refused.
enum class FilterStep { kKeep, kScore, kCount };

// The rows run against the enum's order, so a lookup by row position instead of by step would give
// the wrong name.
constexpr StepNames<FilterStep> step_names(FilterStep) {
  return {{FilterStep::kScore, "_score"}, {FilterStep::kKeep, "_keep"}};
}

using FakeHost = sorvane::testing::FakeHost<int>;

TEST(StepNames, NamesEachStepWhateverTheOrderOfTheTable) {
  constexpr StepNames<FilterStep> names = step_names(FilterStep{});
  static_assert(std::string_view(names[FilterStep::kKeep]) == "_keep");
  EXPECT_STREQ(names[FilterStep::kScore], "_score");
}

TEST(StepNames, RefusesATableThatDoesNotNameEveryStepOnceByItsOwnName) {
  using Names = StepNames<FilterStep>;
  // Each table is built inside a lambda, so it throws within EXPECT_THROW below and not while this
  // list is being filled.
  const std::vector<std::pair<const char*, std::function<Names()>>> cases = {
      {"a step left out", [] { return Names{{FilterStep::kKeep, "_keep"}}; }},
      {"a step named twice",
       [] { return Names{{FilterStep::kKeep, "_keep"}, {FilterStep::kKeep, "_keep2"}, {FilterStep::kScore, "_s"}}; }},
      {"two steps under one name", [] { return Names{{FilterStep::kKeep, "_same"}, {FilterStep::kScore, "_same"}}; }},
      {"an empty name", [] { return Names{{FilterStep::kKeep, "_keep"}, {FilterStep::kScore, ""}}; }},
      {"a null name", [] { return Names{{FilterStep::kKeep, "_keep"}, {FilterStep::kScore, nullptr}}; }},
      {"the count named as a step",
       [] { return Names{{FilterStep::kKeep, "_keep"}, {FilterStep::kScore, "_score"}, {FilterStep::kCount, "_n"}}; }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW(make(), std::invalid_argument);
  }
}

TEST(ReplaceableSteps, RunsTheReplacementWhereTheHostHasOneAndTheNativeStepElsewhere) {
  ReplaceableSteps<FilterStep> steps;
  FakeHost host({{"_score", 7}});
  int native_runs = 0;
  auto native = [&] {
    ++native_runs;
    return -1;
  };
  EXPECT_EQ(steps.call(host, FilterStep::kScore, [](int& replacement) { return replacement * 2; }, native), 14);
  EXPECT_EQ(steps.call(host, FilterStep::kKeep, [](int&) { return 0; }, native), -1);
  EXPECT_EQ(native_runs, 1);
  // Compared before the `replaced` calls below, since those can ask the host too.
  EXPECT_EQ(host.looked_up, (std::vector<std::string>{"_score", "_keep"}));
  EXPECT_TRUE(steps.replaced(host, FilterStep::kScore));
  EXPECT_FALSE(steps.replaced(host, FilterStep::kKeep));
}

TEST(ReplaceableSteps, AsksTheHostOnceForAStepItLeavesAloneAndOnEveryCallForAReplacedOne) {
  ReplaceableSteps<FilterStep> steps;
  FakeHost host({{"_score", 1}});
  std::vector<std::string> ran;
  for (int i = 0; i < 3; ++i) {
    steps.call(host, FilterStep::kKeep, [&](int&) { ran.push_back("keep by host"); }, [&] { ran.push_back("keep"); });
    steps.call(
        host, FilterStep::kScore, [&](int&) { ran.push_back("score by host"); }, [&] { ran.push_back("score"); });
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"keep", "score by host", "keep", "score by host", "keep", "score by host"}));
  // Six calls make four lookups: one for `_keep`, whose "no" is remembered, and three for
  // `_score`.
  EXPECT_EQ(host.looked_up, (std::vector<std::string>{"_keep", "_score", "_score", "_score"}));
}

TEST(ReplaceableSteps, ACopyAsksTheHostForItself) {
  ReplaceableSteps<FilterStep> steps;
  FakeHost host({});
  EXPECT_FALSE(steps.replaced(host, FilterStep::kKeep));
  // Copied after the original has stored its "no", which the copy must not inherit.
  ReplaceableSteps<FilterStep> copy = steps;
  FakeHost replacing({{"_keep", 0}});
  EXPECT_TRUE(copy.replaced(replacing, FilterStep::kKeep));
  // The original remembers its own answer and no longer asks.
  EXPECT_FALSE(steps.replaced(replacing, FilterStep::kKeep));
  EXPECT_EQ(replacing.looked_up, std::vector<std::string>{"_keep"});
}

TEST(ReplaceableSteps, AnErrorOfTheReplacementReachesTheCallerAndTheStepStaysReplaced) {
  ReplaceableSteps<FilterStep> steps;
  FakeHost host({{"_keep", 0}});
  // The return type is spelled out because a body that only throws would deduce void, unlike the
  // native step's bool.
  auto failing = [](int&) -> bool { throw std::runtime_error("the host's step failed"); };
  EXPECT_THROW(steps.call(host, FilterStep::kKeep, failing, [] { return true; }), std::runtime_error);
  EXPECT_THROW(steps.call(host, FilterStep::kKeep, failing, [] { return true; }), std::runtime_error);
  EXPECT_EQ(host.looked_up.size(), 2u);
}

}  // namespace
}  // namespace sorvane::common
