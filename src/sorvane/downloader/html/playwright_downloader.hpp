#pragma once
// Fetches one web page through a headless Chromium, so that pages building their content with
// scripts are saved as rendered, and writes it as a web-page JSON file. Every download starts
// its own browser, navigates with retries (fixed doubling waits, no jitter), saves, and closes
// the browser again on every path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser/browser.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/downloader/base_downloader.hpp"

namespace sorvane::downloader::html {

inline constexpr long long PLAYWRIGHT_DEFAULT_TIMEOUT = 5000;  // ms
inline constexpr const char* PLAYWRIGHT_DEFAULT_WAIT_UNTIL = "networkidle";
inline constexpr int PLAYWRIGHT_DEFAULT_MAX_RETRIES = 2;
inline constexpr long long PLAYWRIGHT_DEFAULT_BACKOFF_FACTOR = 1;  // s

// Network error codes that retrying cannot mend; matched case-insensitively anywhere in the
// error's text (the entries ending in "_" cover a whole family).
const std::vector<std::string>& NON_RETRYABLE_ERROR_PATTERNS();

class PlaywrightDownloader : public BaseDownloader {
 public:
  // ValueError for a negative timeout, max_retries or backoff_factor, or a non-finite one.
  PlaywrightDownloader(bool headless = true, double timeout = PLAYWRIGHT_DEFAULT_TIMEOUT,
                       std::string wait_until = PLAYWRIGHT_DEFAULT_WAIT_UNTIL,
                       std::optional<std::string> user_agent = std::nullopt,
                       int max_retries = PLAYWRIGHT_DEFAULT_MAX_RETRIES,
                       double backoff_factor = PLAYWRIGHT_DEFAULT_BACKOFF_FACTOR);

  bool headless() const { return headless_; }
  double timeout() const { return timeout_; }
  const std::string& wait_until() const { return wait_until_; }
  const std::optional<std::string>& user_agent() const { return user_agent_; }
  int max_retries() const { return max_retries_; }
  double backoff_factor() const { return backoff_factor_; }
  const platform::logging::Logger& logger() const { return logger_; }

  // Options: "wait_for_selector" (CSS selector awaited after the navigation) and "wait_timeout"
  // (its time-out in ms; the navigation time-out when absent); others are ignored. Returns the
  // one path written.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // ValueError "Source URL cannot be empty", "... must have a scheme ...", "... must have a
  // valid domain: ..." for a source that is not an address.
  static void validate_source_url(const std::string& source);
  // The check as `download` runs it, through the step table.
  void validate_source_step(const std::string& source) const { validate_source_url(source); }

  // Whether an error text names a network failure that retrying cannot mend.
  static bool is_non_retryable_error(const std::string& text);

  // {"element_metadata": {source, "html", local time}, "content": html}.
  static Json convert_to_dict(const std::string& url, const std::string& html_content);

  // Writes the record under a stem made from the address; returns the path.
  std::string save_content_to_json(const std::string& source, const std::string& html_content,
                                   const std::string& output) const;

  // Deletes a file this download wrote; a failed deletion is logged, not raised.
  void cleanup_file_on_error(const std::optional<std::string>& saved_path) const;


 private:
  struct Resources {
    std::shared_ptr<platform::browser::Browser> browser;
    std::shared_ptr<platform::browser::BrowserContext> context;
    std::shared_ptr<platform::browser::Page> page;
  };

  Resources setup_browser() const;
  std::string navigate_with_retry(const std::string& source, Resources& resources,
                                  const std::optional<std::string>& wait_for_selector,
                                  std::optional<double> wait_timeout) const;
  std::string navigate_and_get_content(const std::string& source, Resources& resources,
                                       const std::optional<std::string>& wait_for_selector,
                                       std::optional<double> wait_timeout) const;
  void release(Resources& resources) const;

  bool headless_;
  double timeout_;
  std::string wait_until_;
  std::optional<std::string> user_agent_;
  int max_retries_;
  double backoff_factor_;
  platform::logging::Logger logger_;
};

}  // namespace sorvane::downloader::html

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::html::PlaywrightDownloader> = step_table(
    step<&downloader::html::PlaywrightDownloader::validate_source_step>("_validate_source_url", {"source"}));

}  // namespace sorvane::common
