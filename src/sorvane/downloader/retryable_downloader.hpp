#pragma once
// Base of the downloaders that call unreliable network services: one retry policy per instance
// (resolved configuration, executor, retry test, a warning before every repetition) and the
// removal of a partly written output file after a failure.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/retry_config.hpp"
#include "platform/logging/logger_manager.hpp"
#include "platform/retry/retrying.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/downloader/base_downloader.hpp"

namespace sorvane::downloader {

using platform::core::ExceptionClass;
using platform::core::RetryConfig;
using ExceptionClasses = std::vector<std::shared_ptr<const ExceptionClass>>;

inline constexpr int DEFAULT_MAX_RETRIES = 3;

// The HTTP status of a failure the host raised (a subclass's replaced step that let an HTTP
// status error of ours pass), or nullopt when it carries none; set by the host. The status test
// of the retries then sees the status as it would have seen our own error's.
inline std::optional<long> (*host_error_status)(const std::exception_ptr& error) = nullptr;

class RetryableDownloader : public BaseDownloader {
 public:
  static const std::vector<long>& RETRYABLE_HTTP_STATUS_CODES();

  // `config`: the caller's record (copied), or nullopt for the defaults (3 retries, 1.0 s base
  // and 10.0 s maximum delay, jitter, no time-out). Its retry_on_exceptions is always replaced
  // by `network_exceptions`, the concrete class's transient failures.
  RetryableDownloader(std::optional<RetryConfig> config, ExceptionClasses network_exceptions, std::string logger_name);

  static RetryConfig default_config(ExceptionClasses network_exceptions);
  // The record an instance uses for `config` (see the constructor), validated.
  static RetryConfig resolve_retry_config(std::optional<RetryConfig> config, ExceptionClasses network_exceptions);

  // The record of the instance: for an object the host opened, the answer of its
  // `_resolve_retry_config` step, asked at the first use (the object is opened only once built).
  const RetryConfig& retry_config() const {
    settle_host_config();
    return retry_config_;
  }
  // Changes the retry test's view; the attempt count and waits stay those of construction.
  void set_retry_config(RetryConfig config) {
    settle_host_config();
    retry_config_ = std::move(config);
  }
  // The logger the instance writes to, read at each use; the host may rename it at any time.
  platform::logging::Logger logger() const;
  void set_logger_name(const std::string& name);
  const platform::retry::Retrying& retry_executor() const {
    settle_host_config();
    return *executor_;
  }

  // The step the record comes from: the caller's record (or the defaults) resolved against the
  // class's network failures.
  RetryConfig resolve_retry_config_step(const std::optional<RetryConfig>& retry_config) const {
    return resolve_retry_config(retry_config, network_exceptions_);
  }

  // A new executor for the current configuration: its attempt limit, waits and the total in
  // its warning are fixed from the record as it is now.
  std::unique_ptr<platform::retry::Retrying> build_retry_executor() const;

  // Whether a failed attempt is repeated: here, whether it is of retry_on_exceptions. The
  // executor asks it through the step table, so a host's replacement decides.
  virtual bool should_retry(const std::exception_ptr& error) const;
  // Whether an answer of this status is worth another attempt (RETRYABLE_HTTP_STATUS_CODES).
  static bool is_retryable_status(long status);
  // The retry test of the downloaders that also repeat on HTTP statuses: a status error that
  // carries an answer (`answered_status`) is repeated exactly when its status is retryable,
  // without consulting the exception set; any other failure when `of_retry_classes` answers
  // that it is of retry_on_exceptions.
  static bool status_retry_decision(std::optional<long> answered_status, const std::function<bool()>& of_retry_classes);
  // That test for a native error: the status of an HTTPError, the base's class test otherwise.
  bool should_retry_with_status(const std::exception_ptr& error) const;

  // Unlinks `output_file` when it exists (path_exists: its errors reach the caller); a failed
  // removal, a folder's among them, is logged as a warning, never raised.
  void cleanup_file_on_error(const std::string& output_file) const;


 protected:
  template <class F>
  auto with_retries(F&& function) const -> decltype(function()) {
    return retry_executor()(std::forward<F>(function));
  }

 private:
  // An object the host opened resolves its record again through the step table, once, before
  // the record or the executor is first used; the executor is then built for that record.
  void settle_host_config() const;
  // An executor whose attempts, waits and warning follow `built`.
  std::unique_ptr<platform::retry::Retrying> executor_for(const RetryConfig& built) const;

  mutable std::mutex logger_mutex_;
  platform::logging::Logger logger_;
  std::optional<RetryConfig> requested_config_;
  ExceptionClasses network_exceptions_;
  mutable std::once_flag host_config_settled_;
  mutable RetryConfig retry_config_;
  mutable std::unique_ptr<platform::retry::Retrying> executor_;
};

}  // namespace sorvane::downloader

namespace sorvane::common {

// The retry test is virtual: a concrete downloader's own test (with HTTP statuses) is ours for
// its instances, and what a host's super() reaches.
template <>
inline constexpr auto kStepTable<downloader::RetryableDownloader> =
    step_table(step<&downloader::RetryableDownloader::should_retry>("_should_retry", {"exc"}),
               step<&downloader::RetryableDownloader::resolve_retry_config_step>("_resolve_retry_config",
                                                                                 {"retry_config"}));

}  // namespace sorvane::common
