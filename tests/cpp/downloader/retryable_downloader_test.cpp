// The retry rules every service downloader shares: which configuration an instance uses and
// which answers are worth another attempt.

#include "sorvane/downloader/retryable_downloader.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "platform/http/http_client.hpp"
#include "sorvane/downloader/direct_file_url_downloader.hpp"

namespace sorvane::downloader {
namespace {

// Plays the part of the failures a downloader class itself retries. The tests tell this set from a
// caller's by its single name, OSError.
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

  // The caller's scalar fields pass through, 7 retries and a timeout of 2.5, while the exception
  // set is replaced: ValueError and KeyError go in, and only OSError comes out.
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

  // A negative retry count is refused with ValueError instead of being raised to zero.
  given.max_retries = -1;
  EXPECT_THROW(RetryableDownloader::resolve_retry_config(given, network()), ValueError);
}

TEST(RetryableDownloaderStatus, OnlyRateLimitsAndPassingServerFailuresAreRetried) {
  for (long status : {429L, 500L, 502L, 503L, 504L}) EXPECT_TRUE(RetryableDownloader::is_retryable_status(status));
  // 501 and 505 are server errors too but are not retried, so the rule is a choice of codes and
  // not a range from 500 upwards. 0 is not an HTTP status and counts as not retryable.
  for (long status : {200L, 301L, 400L, 401L, 403L, 404L, 416L, 501L, 505L, 0L})
    EXPECT_FALSE(RetryableDownloader::is_retryable_status(status)) << status;
}

TEST(RetryableDownloaderStatus, AnAnsweredStatusDecidesAloneOtherFailuresGoToTheClassTest) {
  int asked = 0;
  // Builds a class test with a fixed answer that counts its runs, so the checks can tell whether
  // it was consulted at all and not just what was decided.
  const auto of_classes = [&](bool answer) {
    return [&asked, answer] {
      ++asked;
      return answer;
    };
  };
  // Each callback would give the opposite answer: 503 is retried against a false, 404 is not
  // retried against a true. The counter stays at 0, so with a status present the callback is not
  // even run.
  EXPECT_TRUE(RetryableDownloader::status_retry_decision(503, of_classes(false)));
  EXPECT_FALSE(RetryableDownloader::status_retry_decision(404, of_classes(true)));
  EXPECT_EQ(asked, 0);
  // Without a status the callback's answer becomes the decision, and each decision runs it once,
  // which brings the counter to 2.
  EXPECT_TRUE(RetryableDownloader::status_retry_decision(std::nullopt, of_classes(true)));
  EXPECT_FALSE(RetryableDownloader::status_retry_decision(std::nullopt, of_classes(false)));
  EXPECT_EQ(asked, 2);
}

TEST(RetryableDownloaderStatus, ANativeStatusErrorIsNotRetriedThroughItsClass) {
  namespace http = platform::http;
  // Every request failure, status errors included, is in the exception set: a 404 must still
  // not be repeated, since only the status decides for an answered request.
  ExceptionClasses all_requests = {std::make_shared<platform::core::NativeExceptionClass<http::RequestError>>("RequestError")};
  DirectFileURLDownloader downloader(1024, std::nullopt, all_requests);
  // The error is packed in an exception_ptr because should_retry takes a stored exception, not a
  // live one.
  const auto status_error = [](long status) {
    http::Response response;
    response.status = status;
    return std::make_exception_ptr(http::HTTPError(response));
  };
  EXPECT_FALSE(downloader.should_retry(status_error(404)));
  EXPECT_FALSE(downloader.should_retry(status_error(400)));
  EXPECT_TRUE(downloader.should_retry(status_error(429)));
  // A failed handshake brings no status, so it goes to the class test and matches through
  // RequestError. The ValueError after it has no status either, but lies outside the set and is
  // not retried.
  EXPECT_TRUE(downloader.should_retry(std::make_exception_ptr(http::SSLError("handshake"))));
  EXPECT_FALSE(downloader.should_retry(std::make_exception_ptr(ValueError("x"))));
}

}  // namespace
}  // namespace sorvane::downloader
