// The forms of step a table row may take beyond a member function: a static step, which its
// class's operations still reach through the host, and a step taking the caller's options.

#include "sorvane/common/step_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "sorvane/model/call_options.hpp"

namespace sorvane {
namespace {

// Two static steps and one member step. The static ones take their object as a pointer, null when
// called through the class. `run` reaches `measure`, and `measure` reaches `unit`, through
// `call_step`, so a host's adapter can answer at either level once the object is opened.
class Measurer : public common::StepOwner {
 public:
  // Doubles each length; asks `self`'s own `unit` step for the unit when there is an object.
  static std::vector<std::string> measure(const Measurer* self, const std::vector<int>& lengths);
  static std::string unit(const Measurer*) { return "pt"; }
  std::string label(int length, const model::CallOptions& options) const {
    return std::to_string(length) + options.json().value("suffix", std::string());
  }

  std::vector<std::string> run(const std::vector<int>& lengths) const;
};

}  // namespace
}  // namespace sorvane

namespace sorvane::common {
// Stands between the class and the bodies of `run` and `measure` because a specialization must be
// declared before a use that would instantiate the primary template, and those bodies call steps
// of Measurer.
template <>
inline constexpr auto kStepTable<Measurer> =
    step_table(static_step<&Measurer::measure>("_measure", {"lengths"}), static_step<&Measurer::unit>("_unit"),
               step<&Measurer::label>("_label", {"length", keyword_options("kwargs")}));
}  // namespace sorvane::common

namespace sorvane {
namespace {

std::vector<std::string> Measurer::run(const std::vector<int>& lengths) const {
  return common::call_step<&Measurer::measure>(*this, lengths);
}

std::vector<std::string> Measurer::measure(const Measurer* self, const std::vector<int>& lengths) {
  // The unit is fetched once, before the loop, so a host's `unit` runs once however many lengths
  // there are. With a null `self` there is no object to dispatch on, and the native step is called
  // directly.
  const std::string unit = self ? common::call_step<&Measurer::unit>(*self) : Measurer::unit(nullptr);
  std::vector<std::string> out;
  for (int length : lengths) out.push_back(std::to_string(length * 2) + unit);
  return out;
}

// The host's replacements, counted.
struct Host {
  static inline int unit_calls = 0;
  static inline int measure_calls = 0;
  static inline std::string label_options;
};

// The adapters are globals, one per step, and outlive a test. TearDown therefore clears all three,
// including the one for `label` that a single test sets, or a replacement would leak into the next
// test.
class StaticSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::unit_calls = Host::measure_calls = 0;
    Host::label_options.clear();
    // An adapter here leaves its result in `answer` and returns true. "in" differs from the native
    // "pt", so the output shows which side ran.
    common::step_adapter<&Measurer::unit> = [](const Measurer&, common::StepAnswer<std::string>& answer) {
      ++Host::unit_calls;
      answer.emplace("in");
      return true;
    };
    common::step_adapter<&Measurer::measure> = nullptr;
  }
  void TearDown() override {
    common::step_adapter<&Measurer::unit> = nullptr;
    common::step_adapter<&Measurer::measure> = nullptr;
    common::step_adapter<&Measurer::label> = nullptr;
  }
};

TEST_F(StaticSteps, OursCalledThroughTheObjectReachesTheHostsOtherSteps) {
  Measurer opened;
  // Without this call the object runs its native steps even while an adapter is set.
  opened.open_steps_to_host();
  EXPECT_EQ(opened.run({1, 3}), (std::vector<std::string>{"2in", "6in"}));
  EXPECT_EQ(Host::unit_calls, 1);
  // Without an object (the host calling it through the class) and for an object the host never
  // opened, ours runs with ours.
  EXPECT_EQ(Measurer::measure(nullptr, {1}), (std::vector<std::string>{"2pt"}));
  EXPECT_EQ(Measurer().run({1}), (std::vector<std::string>{"2pt"}));
  EXPECT_EQ(Host::unit_calls, 1);
}

TEST_F(StaticSteps, TheHostsReplacementOfAStaticStepIsCalledWithItsObject) {
  // Static so that the lambda below can write it without a capture.
  static const Measurer* seen = nullptr;
  common::step_adapter<&Measurer::measure> = [](const Measurer& self, common::StepAnswer<std::vector<std::string>>& answer,
                                                 const std::vector<int>& lengths) {
    ++Host::measure_calls;
    seen = &self;
    answer.emplace(std::vector<std::string>(lengths.size(), "x"));
    return true;
  };
  Measurer opened;
  opened.open_steps_to_host();
  EXPECT_EQ(opened.run({1, 2, 3}), (std::vector<std::string>{"x", "x", "x"}));
  EXPECT_EQ(Host::measure_calls, 1);
  EXPECT_EQ(seen, &opened);
  // The replacement stands in for the whole of `measure`, so the nested request for the unit is
  // never made.
  EXPECT_EQ(Host::unit_calls, 0);
}

TEST_F(StaticSteps, KeywordOptionsAreMarkedOnTheirParameterAndReachTheHost) {
  constexpr const auto& row = common::step_row<&Measurer::label>();
  static_assert(!row.parameters[0].keyword_options && row.parameters[1].keyword_options);
  common::step_adapter<&Measurer::label> = [](const Measurer&, common::StepAnswer<std::string>& answer, const int&,
                                               const model::CallOptions& options) {
    Host::label_options = options.json().dump();
    answer.emplace("host");
    return true;
  };
  Measurer opened;
  opened.open_steps_to_host();
  const Json options = {{"suffix", "mm"}};
  EXPECT_EQ(common::call_step<&Measurer::label>(opened, 4, model::CallOptions(options)), "host");
  EXPECT_EQ(Host::label_options, options.dump());
  // The adapter for `label` is still set here; this object was never opened, so the native step
  // joins 4 and the suffix "mm".
  const Measurer closed;
  EXPECT_EQ(common::call_step<&Measurer::label>(closed, 4, model::CallOptions(options)), "4mm");
}

}  // namespace
}  // namespace sorvane
