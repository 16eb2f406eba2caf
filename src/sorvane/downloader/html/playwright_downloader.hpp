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
#include "sorvane/common/local_path.hpp"
#include "sorvane/downloader/base_downloader.hpp"
#include "sorvane/downloader/html/web_page_record.hpp"

namespace sorvane::downloader::html {

inline constexpr long long PLAYWRIGHT_DEFAULT_TIMEOUT = 5000;  // ms
inline constexpr const char* PLAYWRIGHT_DEFAULT_WAIT_UNTIL = "networkidle";
inline constexpr int PLAYWRIGHT_DEFAULT_MAX_RETRIES = 2;
inline constexpr long long PLAYWRIGHT_DEFAULT_BACKOFF_FACTOR = 1;  // s

// Network error codes that retrying cannot mend; matched case-insensitively anywhere in the
// error's text (the entries ending in "_" cover a whole family).
const std::vector<std::string>& NON_RETRYABLE_ERROR_PATTERNS();

// The browser, context and page one download drives; an entry not started (or released) is null.
struct PlaywrightResources {
  std::shared_ptr<platform::browser::Browser> browser;
  std::shared_ptr<platform::browser::BrowserContext> context;
  std::shared_ptr<platform::browser::Page> page;
};
using PlaywrightResourceSet = std::shared_ptr<PlaywrightResources>;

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

  // The steps `download` runs, each through the step table.
  // Starts the browser, a context and a page; what started before a failure is released.
  PlaywrightResourceSet setup_playwright() const;
  // `max_retries` + 1 navigations at most, with doubling waits between them; a non-retryable
  // browser failure or a broken resource set ends them at once.
  std::string navigate_and_get_content_with_retry(const std::string& source, const PlaywrightResourceSet& resources,
                                                  int max_retries, const std::optional<std::string>& wait_for_selector,
                                                  const std::optional<double>& wait_timeout) const;
  bool is_non_retryable_playwright_error(const std::exception_ptr& error) const;
  // One navigation on the set's page; RuntimeError when the set has no page.
  std::string navigate_and_get_content(const std::string& source, const PlaywrightResourceSet& resources,
                                       const std::optional<std::string>& wait_for_selector,
                                       const std::optional<double>& wait_timeout) const;
  // Writes the record under a stem made from the address; returns the path.
  std::string save_content_to_json(const std::string& source, const std::string& html_content,
                                   const common::LocalPath& output) const;
  WebPageRecord convert_to_dict_step(const std::string& url, const std::string& html_content) const {
    return {convert_to_dict(url, html_content)};
  }
  // Deletes a file this download wrote; a failed deletion is logged, not raised.
  void cleanup_file_on_error(const std::optional<common::LocalPath>& saved_path) const;
  // Closes page, context and browser, in this order; a failure is logged and the walk goes on.
  void cleanup_playwright_resources(const PlaywrightResourceSet& resources) const;

 private:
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
    step<&downloader::html::PlaywrightDownloader::validate_source_step>("_validate_source_url", {"source"}),
    step<&downloader::html::PlaywrightDownloader::setup_playwright>("_setup_playwright"),
    step<&downloader::html::PlaywrightDownloader::navigate_and_get_content_with_retry>(
        "_navigate_and_get_content_with_retry",
        {"source", "resources", "max_retries", "wait_for_selector", "wait_timeout"}),
    step<&downloader::html::PlaywrightDownloader::is_non_retryable_playwright_error>(
        "_is_non_retryable_playwright_error", {"error"}),
    step<&downloader::html::PlaywrightDownloader::navigate_and_get_content>(
        "_navigate_and_get_content", {"source", "resources", "wait_for_selector", "wait_timeout"}),
    step<&downloader::html::PlaywrightDownloader::save_content_to_json>("_save_content_to_json",
                                                                        {"source", "html_content", "output"}),
    step<&downloader::html::PlaywrightDownloader::convert_to_dict_step>("_convert_to_dict", {"url", "html_content"}),
    step<&downloader::html::PlaywrightDownloader::cleanup_file_on_error>("_cleanup_file_on_error", {"saved_path"}),
    step<&downloader::html::PlaywrightDownloader::cleanup_playwright_resources>("_cleanup_playwright_resources",
                                                                                {"resources"}));

}  // namespace sorvane::common
