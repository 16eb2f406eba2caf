/*
 * Checks two parts of the retry settings: which JSON objects from_json accepts, with defaults kept
 * for absent keys and ValueError for the rest, and how should_retry_exception holds a thrown
 * exception against the configured classes.
 */
#include "platform/core/retry_config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/errors.hpp"

namespace sorvane::platform::core {
namespace {

TEST(RetryConfig, FromJsonTakesKnownFieldsAndRefusesTheRest) {
  const RetryConfig config = RetryConfig::from_json(Json::parse(R"({"max_retries": 0, "timeout": 2.5, "jitter": false})"));
  EXPECT_EQ(config.max_retries, 0);
  EXPECT_EQ(config.timeout, 2.5);
  EXPECT_FALSE(config.jitter);
  // The JSON leaves max_delay out, so this shows the default surviving a partial object.
  EXPECT_EQ(config.max_delay, 60.0);
  for (const char* bad : {R"({"retries": 1})", R"({"max_retries": -1})", R"({"max_retries": 1.5})", R"({"base_delay": "1"})",
                          R"({"timeout": 0})", R"({"jitter": 1})", R"([])"})
    EXPECT_THROW(RetryConfig::from_json(Json::parse(bad)), ValueError) << bad;
}

TEST(RetryConfig, ExceptionClassesMatchDerivedTypes) {
  RetryConfig config;
  config.retry_on_exceptions = {std::make_shared<NativeExceptionClass<std::runtime_error>>("RuntimeError")};
  // range_error derives from runtime_error and so matches, while logic_error is outside that
  // branch and does not.
  EXPECT_TRUE(config.should_retry_exception(std::make_exception_ptr(std::range_error("r"))));
  EXPECT_FALSE(config.should_retry_exception(std::make_exception_ptr(std::logic_error("l"))));
  EXPECT_FALSE(config.should_retry_exception(nullptr));
}

}  // namespace
}  // namespace sorvane::platform::core
