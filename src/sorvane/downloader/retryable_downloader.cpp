/*
 * Turns a retry record into an executor and supplies the tests that executor asks after a failed
 * attempt. The constructor resolves and validates the record and builds the executor at once; an
 * object open to the host does both again at first use, which is why the header's accessors pass
 * through settle_host_config. A failure reaches should_retry through the step table, where a
 * concrete class may look at the HTTP status before the exception classes. The logger has its own
 * mutex, since it can be renamed while attempts run.
 */
#include "sorvane/downloader/retryable_downloader.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/http/http_client.hpp"
#include "sorvane/downloader/partial_file.hpp"

namespace sorvane::downloader {

const std::vector<long>& RetryableDownloader::RETRYABLE_HTTP_STATUS_CODES() {
  static const std::vector<long> codes = {429, 500, 502, 503, 504};
  return codes;
}

RetryConfig RetryableDownloader::default_config(ExceptionClasses network_exceptions) {
  RetryConfig config;
  config.max_retries = DEFAULT_MAX_RETRIES;
  config.base_delay = 1.0;
  config.max_delay = 10.0;
  config.jitter = true;
  config.timeout = std::nullopt;
  config.retry_on_exceptions = std::move(network_exceptions);
  return config;
}

RetryableDownloader::RetryableDownloader(std::optional<RetryConfig> config, ExceptionClasses network_exceptions,
                                         std::string logger_name)
    : logger_(platform::logging::LoggerManager().get_logger(logger_name)),
      requested_config_(std::move(config)),
      network_exceptions_(std::move(network_exceptions)) {
  // Resolved natively now, so a record refused is refused by the constructor.
  retry_config_ = resolve_retry_config(requested_config_, network_exceptions_);
  executor_ = executor_for(retry_config_);
}

// call_once lets concurrent first users wait for one resolution. If the step or validate throws,
// the flag stays unset: the caller gets the error, the constructor's record stays in place, and
// the next use asks again. Inside the lambda the members are used directly, because retry_config()
// would enter the same call_once and block for ever.
void RetryableDownloader::settle_host_config() const {
  if (!open_to_host()) return;
  std::call_once(host_config_settled_, [this] {
    RetryConfig resolved = common::call_step<&RetryableDownloader::resolve_retry_config_step>(*this, requested_config_);
    resolved.validate();
    retry_config_ = std::move(resolved);
    executor_ = executor_for(retry_config_);
  });
}

// The executor's callbacks hold a plain pointer to this downloader, so the caller must drop the
// returned object before the downloader is destroyed.
std::unique_ptr<platform::retry::Retrying> RetryableDownloader::build_retry_executor() const {
  return executor_for(retry_config());
}

std::unique_ptr<platform::retry::Retrying> RetryableDownloader::executor_for(const RetryConfig& built) const {
  // The attempt limit, the waits and the total in the warning are fixed here; the retry test
  // reads the current configuration at every decision.
  platform::retry::RetryPolicy policy;
  // max_retries counts the repetitions after the first try: the default 3 gives 4 attempts, and
  // the warnings read "1/4", "2/4", "3/4".
  policy.max_attempts = built.max_retries + 1;
  if (built.jitter)
    policy.wait = [built](int attempt) {
      // The jitter spans one base delay, so it stays in scale with the configured waits.
      return platform::retry::exponential_jitter_wait(attempt, built.base_delay, built.max_delay, built.base_delay);
    };
  else
    policy.wait = [built](int attempt) {
      return platform::retry::exponential_wait(attempt, built.base_delay, built.max_delay);
    };
  policy.retry = [this](const std::exception_ptr& error) {
    return common::call_step<&RetryableDownloader::should_retry>(*this, error);
  };
  const int total = built.max_retries + 1;
  policy.before_sleep = [this, total](const platform::retry::RetryState& state) {
    char wait[64];
    std::snprintf(wait, sizeof wait, "%.2f", state.sleep);
    logger().warning("Request failed on attempt %s/%s. Retrying in %ss. Error: %s", std::to_string(state.attempt_number),
                    std::to_string(total), std::string(wait), platform::retry::error_text(state.error));
  };
  return std::make_unique<platform::retry::Retrying>(std::move(policy));
}

// Hands out a copy taken under the lock, so writing a record neither holds the mutex nor meets a
// half-replaced logger.
platform::logging::Logger RetryableDownloader::logger() const {
  std::lock_guard lock(logger_mutex_);
  return logger_;
}

void RetryableDownloader::set_logger_name(const std::string& name) {
  std::lock_guard lock(logger_mutex_);
  logger_ = platform::logging::LoggerManager().get_logger(name);
}

bool RetryableDownloader::should_retry(const std::exception_ptr& error) const {
  return retry_config().should_retry_exception(error);
}

RetryConfig RetryableDownloader::resolve_retry_config(std::optional<RetryConfig> config,
                                                      ExceptionClasses network_exceptions) {
  RetryConfig resolved;
  if (config) {
    resolved = std::move(*config);
    resolved.retry_on_exceptions = std::move(network_exceptions);
  } else {
    resolved = default_config(std::move(network_exceptions));
  }
  // Checked after both branches, so the defaults and a caller's record pass the same validation.
  resolved.validate();
  return resolved;
}

bool RetryableDownloader::is_retryable_status(long status) {
  const auto& codes = RETRYABLE_HTTP_STATUS_CODES();
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

bool RetryableDownloader::status_retry_decision(std::optional<long> answered_status,
                                                const std::function<bool()>& of_retry_classes) {
  // With a status, the class test is not even run: 503 is repeated, while 404 ends the attempts
  // whatever the exception set holds.
  if (answered_status) return is_retryable_status(*answered_status);
  return of_retry_classes();
}

bool RetryableDownloader::should_retry_with_status(const std::exception_ptr& error) const {
  std::optional<long> status;
  try {
    std::rethrow_exception(error);
  } catch (const platform::http::HTTPError& status_error) {
    status = status_error.status();
  } catch (...) {
    // Without the host's hook the status stays empty, and the decision falls to the exception
    // classes.
    if (host_error_status) status = host_error_status(error);
  }
  // The qualified name bypasses virtual dispatch. A subclass's should_retry calls this method, so
  // a virtual call here would recurse without end.
  return status_retry_decision(status, [&] { return RetryableDownloader::should_retry(error); });
}

void RetryableDownloader::cleanup_file_on_error(const std::string& output_file) const {
  // A write that failed before it created anything leaves no entry, and returning here keeps that
  // case from logging a warning.
  if (!path_exists(output_file)) return;
  if (const auto failure = unlink_file(output_file)) logger().warning("Failed to clean up file %s: %s", output_file, failure->what());
}

}  // namespace sorvane::downloader
