// The retry rules every service downloader shares: which configuration an instance uses and
// which answers are worth another attempt.

#include "sorvane/downloader/retryable_downloader.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "platform/http/http_client.hpp"

namespace sorvane::downloader {
namespace {

ExceptionClasses network() {
  return {std::make_shared<platform::core::NativeExceptionClass<OSError>>("OSError")};
}

TEST(RetryableDownloaderConfig, DefaultsOrTheCallersRecordWithTheClassesOwnNetworkFailures) {
  const RetryConfig defaults = RetryableDownloader::resolve_retry_config(std::nullopt, network());
  EXPECT_EQ(defaults.max_retries, 3);
  EXPECT_EQ(defaults.base_delay, 1.0);
  EXPECT_EQ(defaults.max_delay, 10.0);
  EXPECT_TRUE(defaults.jitter);
  EXPECT_FALSE(defaults.timeout.has_value());
  ASSERT_EQ(defaults.retry_on_exceptions.size(), 1u);
  EXPECT_EQ(defaults.retry_on_exceptions[0]->name(), "OSError");

  RetryConfig given;
  given.max_retries = 7;
  given.timeout = 2.5;
  given.retry_on_exceptions = {std::make_shared<platform::core::NativeExceptionClass<ValueError>>("ValueError"),
                               std::make_shared<platform::core::NativeExceptionClass<KeyError>>("KeyError")};
  const RetryConfig resolved = RetryableDownloader::resolve_retry_config(given, network());
  EXPECT_EQ(resolved.max_retries, 7);
  EXPECT_EQ(resolved.timeout, 2.5);
  // The caller's classes never widen what is retried.
  ASSERT_EQ(resolved.retry_on_exceptions.size(), 1u);
  EXPECT_EQ(resolved.retry_on_exceptions[0]->name(), "OSError");
  EXPECT_EQ(given.retry_on_exceptions.size(), 2u);  // the caller's record is not changed

  given.max_retries = -1;
  EXPECT_THROW(RetryableDownloader::resolve_retry_config(given, network()), ValueError);
}

TEST(RetryableDownloaderStatus, OnlyRateLimitsAndPassingServerFailuresAreRetried) {
  for (long status : {429L, 500L, 502L, 503L, 504L}) EXPECT_TRUE(RetryableDownloader::is_retryable_status(status));
  for (long status : {200L, 301L, 400L, 401L, 403L, 404L, 416L, 501L, 505L, 0L})
    EXPECT_FALSE(RetryableDownloader::is_retryable_status(status)) << status;
}

}  // namespace
}  // namespace sorvane::downloader
