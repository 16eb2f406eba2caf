// The rules the validators apply to what a caller hands them: the order and stop of a
// pipeline run, the size a file-size check compares, the piece size of a character count.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/validator/base_validator.hpp"
#include "sorvane/validator/character_count_validator.hpp"
#include "sorvane/validator/file_size_validator.hpp"
#include "sorvane/validator/pipeline_validator.hpp"

namespace sorvane::validator {
namespace {

// Scripted validators: each index passes or fails and stops on failure or not; the log shows
// what the run asked.
class ScriptedRun : public PipelineRun {
 public:
  // What the validator at one index does: whether its check passes, and whether a failure there
  // ends the run.
  struct Step {
    bool passes;
    bool stops;
  };
  explicit ScriptedRun(std::vector<Step> steps) : steps_(std::move(steps)) {}
  bool validate(size_t index) override {
    log.push_back("validate " + std::to_string(index));
    // The call is logged before this throws, so the log also shows the check that could not run.
    if (index == throw_at) throw ValueError("check could not run");
    return steps_.at(index).passes;
  }
  bool stops_on_failure(size_t index) override {
    log.push_back("stops " + std::to_string(index));
    return steps_.at(index).stops;
  }
  std::vector<std::string> log;
  // An index no run here reaches, so nothing throws unless a test sets it.
  size_t throw_at = std::numeric_limits<size_t>::max();

 private:
  std::vector<Step> steps_;
};

TEST(PipelineRun, RunsInOrderAndStopsOnlyAfterAStoppingFailure) {
  struct Case {
    std::vector<ScriptedRun::Step> steps;
    std::vector<std::string> log;
  };
  // In the second case index 0 fails without stopping and index 1 fails and stops, so index 2
  // never appears in the log. In the third, the failure at index 1 does not stop the run and index
  // 2 is still checked.
  const Case cases[] = {
      {{{true, true}, {true, true}}, {"validate 0", "validate 1"}},
      // The stop setting is read only after a failed result.
      {{{false, false}, {false, true}, {true, true}}, {"validate 0", "stops 0", "validate 1", "stops 1"}},
      {{{true, true}, {false, false}, {true, false}}, {"validate 0", "validate 1", "stops 1", "validate 2"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    ScriptedRun run(c.steps);
    PipelineValidator::run(c.steps.size(), run);
    EXPECT_EQ(run.log, c.log);
  }
  ScriptedRun failing({{true, true}, {true, true}, {true, true}});
  failing.throw_at = 1;
  // An exception is not a failed result: it leaves the run at once, with no question about
  // stopping and no check at index 2.
  EXPECT_THROW(PipelineValidator::run(3, failing), ValueError);
  EXPECT_EQ(failing.log, (std::vector<std::string>{"validate 0", "validate 1"}));
}

// Removes every validator from its pipeline while it checks.
class EditingValidator : public FileSizeValidator {
 public:
  explicit EditingValidator(PipelineValidator& pipeline) : pipeline_(pipeline) {}
  model::ValidatorResult _validate(model::ValidatorInput& input) override {
    // This drops the pipeline's own reference to this very object. The next line still uses it, so
    // the run must hold its own references to the validators while it works.
    pipeline_.validators.clear();
    return FileSizeValidator::_validate(input);
  }

 private:
  PipelineValidator& pipeline_;
};

TEST(PipelineValidator, AValidatorThatEditsThePipelineDoesNotChangeTheRun) {
  PipelineValidator pipeline;
  // The temporary pointers end with this statement, leaving the pipeline as the owner. Two results
  // below show that the run worked on the list as it stood at the start, although the first check
  // emptied it.
  pipeline.add_validator(std::make_shared<EditingValidator>(pipeline))
      .add_validator(std::make_shared<FileSizeValidator>(100));
  model::ValidatorInput input;
  input.size = 5;
  const auto results = pipeline.validate(input);
  EXPECT_EQ(results.size(), 2u);
  EXPECT_TRUE(pipeline.validators.empty());
}

// Keeps every line written, at every level.
class CapturingSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string&, platform::logging::Level) const override { return true; }
  void write(const std::string& logger, platform::logging::Level level, const std::string& message) override {
    lines.push_back(logger + " " + std::to_string(static_cast<int>(level)) + " " + message);
  }
  std::vector<std::string> lines;
};

TEST(BaseValidatorSkip, SkipsOnlyInputsAnUnlistedExtensionAndAsksNoMoreThanNeeded) {
  auto sink = std::make_shared<CapturingSink>();
  // The sink is shared by the whole process, so the previous one is kept and put back at the end.
  auto previous = platform::logging::set_sink(sink);
  std::vector<std::string> asked;
  const auto skip = [&](bool restricted, bool listed) {
    // The comma operator records the question and then returns the answer, so the list shows which
    // callbacks ran and in what order. The text is needed only for the log line and must not be
    // asked for unless the input is skipped.
    return BaseValidator::skip([&] { return asked.push_back("restricted"), restricted; },
                               [&] { return asked.push_back("listed"), listed; },
                               [&] { return asked.push_back("text"), std::string("docx"); }, "PageCountValidator");
  };
  EXPECT_FALSE(skip(false, false).has_value());
  EXPECT_EQ(asked, std::vector<std::string>{"restricted"});
  asked.clear();
  EXPECT_FALSE(skip(true, true).has_value());
  EXPECT_EQ(asked, (std::vector<std::string>{"restricted", "listed"}));
  EXPECT_TRUE(sink->lines.empty());
  asked.clear();
  const auto skipped = skip(true, false);
  EXPECT_EQ(asked, (std::vector<std::string>{"restricted", "listed", "text"}));
  ASSERT_TRUE(skipped.has_value());
  // A skipped input counts as valid, under the validator's own name and with no message and empty
  // params.
  EXPECT_EQ(*skipped, (model::ValidatorResult{true, "PageCountValidator", "", Json::object()}));
  EXPECT_EQ(sink->lines,
            std::vector<std::string>{"PageCountValidator 10 Skipping validation for docx because it is not applicable."});

  // The native validators follow the same rule on their own lists.
  sink->lines.clear();
  FileSizeValidator only_pdf(1, true, std::vector<std::string>{"pdf"});
  model::ValidatorInput input;
  // The list is compared with case kept, so PDF is not listed: the check is skipped and passes
  // although 100 exceeds the limit of 1. In lower case the same size is refused.
  input.extension = "PDF";
  input.size = 100;
  EXPECT_TRUE(only_pdf.validate(input).is_valid);
  EXPECT_EQ(sink->lines.size(), 1u);
  input.extension = "pdf";
  EXPECT_FALSE(only_pdf.validate(input).is_valid);
  // An empty list restricts nothing, so the check applies to every extension and the size is
  // refused.
  FileSizeValidator every(1, true, std::vector<std::string>{});
  EXPECT_FALSE(every.validate(input).is_valid);
  platform::logging::set_sink(previous);
}

TEST(FileSizeValidator, ComparesIntegersOfAnySizeAndRefusesTheRest) {
  EXPECT_EQ(FileSizeValidator::comparable_size(Json(12)), 12);
  EXPECT_EQ(FileSizeValidator::comparable_size(Json(-3)), -3);
  EXPECT_EQ(FileSizeValidator::comparable_size(Json(true)), 1);
  // Integers beyond the signed 64-bit range are clamped to its nearest end instead of wrapping, so
  // a huge size still compares as larger than any smaller limit.
  EXPECT_EQ(FileSizeValidator::comparable_size(Json(std::numeric_limits<std::uint64_t>::max())),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(FileSizeValidator::comparable_size(big_integer("100000000000000000000000")),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(FileSizeValidator::comparable_size(big_integer("-100000000000000000000000")),
            std::numeric_limits<int64_t>::min());
  const struct {
    Json size;
    const char* message;
  } refused[] = {
      {Json(1.5), "'>' not supported between instances of 'float' and 'int'"},
      {Json("7"), "'>' not supported between instances of 'str' and 'int'"},
      {Json(), "'>' not supported between instances of 'NoneType' and 'int'"},
  };
  for (const auto& c : refused) {
    try {
      FileSizeValidator::comparable_size(c.size);
      ADD_FAILURE() << "no error for " << c.size.dump();
    } catch (const TypeError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(CharacterCountValidator, PieceSizeMustNotBeNegative) {
  // Zero is allowed; only values below it are refused, before the conversion to an unsigned size
  // could turn -1 into a huge number.
  EXPECT_EQ(CharacterCountValidator::checked_chunk_size_bytes(0), 0u);
  EXPECT_EQ(CharacterCountValidator::checked_chunk_size_bytes(4096), 4096u);
  try {
    CharacterCountValidator::checked_chunk_size_bytes(-1);
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "CHUNK_SIZE_BYTES must not be negative");
  }
}

}  // namespace
}  // namespace sorvane::validator
