/*
 * Drives one browser per download: the source and options are checked, the browser, context and
 * page are started, the page is navigated with retries, and its HTML is saved. The resource set
 * made by the set-up is passed to the navigation and at the end to the release. The steps call
 * each other through the step table, so a subclass can replace one without touching the rest.
 * Errors travel up as exceptions, and the download removes a saved file and closes the browser
 * before passing them on.
 */
#include "sorvane/downloader/html/playwright_downloader.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "sorvane/downloader/partial_file.hpp"
#include "platform/retry/retrying.hpp"
#include "sorvane/downloader/html/utils/web_utils.hpp"
#include "base/errors.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "base/local_time.hpp"
#include "base/python_text.hpp"

namespace sorvane::downloader::html {

namespace browser = platform::browser;

namespace {

// The result is spliced into a log format string by the retry loop; for a finite value it holds no
// percent sign that could be read as a placeholder.
std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Changes ASCII letters alone and does not depend on the locale.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Hands the value back so that it can be used inside the constructor's initialisers. The
// finiteness test is needed for NaN, since NaN < 0 is false.
double checked_setting(double value, const char* name) {
  if (!std::isfinite(value) || value < 0)
    throw ValueError(std::string(name) + " must be a finite number, 0 or more, got " + std::to_string(value));
  return value;
}

}  // namespace

const std::vector<std::string>& NON_RETRYABLE_ERROR_PATTERNS() {
  // Built at the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> patterns = {
      "net::ERR_NAME_NOT_RESOLVED", "net::ERR_CONNECTION_REFUSED", "net::ERR_BLOCKED_BY_CLIENT",
      "net::ERR_CERT_",             "net::ERR_SSL_",               "net::ERR_ABORTED",
      "net::ERR_INVALID_URL",       "net::ERR_UNSAFE_PORT",        "net::ERR_UNSAFE_REDIRECT"};
  return patterns;
}

PlaywrightDownloader::PlaywrightDownloader(bool headless, double timeout, std::string wait_until,
                                           std::optional<std::string> user_agent, int max_retries,
                                           double backoff_factor)
    : headless_(headless),
      timeout_(checked_setting(timeout, "timeout")),
      wait_until_(std::move(wait_until)),
      user_agent_(std::move(user_agent)),
      max_retries_(max_retries),
      backoff_factor_(checked_setting(backoff_factor, "backoff_factor")),
      logger_(platform::logging::LoggerManager().get_logger("sorvane.downloader.html.playwright_downloader")) {
  if (max_retries_ < 0) throw ValueError("max_retries must be 0 or more, got " + std::to_string(max_retries_));
}

void PlaywrightDownloader::validate_source_url(const std::string& source) {
  // The checks run on the trimmed text, while the messages quote the source as it was given.
  const std::string trimmed(sorvane::base::strip_space(source));
  if (trimmed.empty()) throw ValueError("Source URL cannot be empty");
  // Scheme: letters, digits, "+", "-", "." before the first ":", starting with a letter.
  bool has_scheme = false;
  const size_t colon = trimmed.find(':');
  // A colon in first place would mean an empty scheme, so it is refused like a missing one.
  if (colon != std::string::npos && colon > 0) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    has_scheme = alpha(trimmed[0]);
    for (size_t i = 1; has_scheme && i < colon; ++i) {
      const char c = trimmed[i];
      has_scheme = alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    }
  }
  if (!has_scheme) throw ValueError("Source URL must have a scheme (e.g., http:// or https://): " + source);
  const std::string rest = trimmed.substr(colon + 1);
  std::string netloc;
  if (rest.rfind("//", 0) == 0) netloc = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (netloc.empty()) throw ValueError("Source URL must have a valid domain: " + source);
}

bool PlaywrightDownloader::is_non_retryable_error(const std::string& text) {
  // Both sides are put in capitals, so case does not matter. The entry "net::ERR_CERT_" also
  // matches "net::ERR_CERT_DATE_INVALID".
  const std::string wanted = upper(text);
  for (const auto& pattern : NON_RETRYABLE_ERROR_PATTERNS())
    if (wanted.find(upper(pattern)) != std::string::npos) return true;
  return false;
}

Json PlaywrightDownloader::convert_to_dict(const std::string& url, const std::string& html_content) {
  const model::ElementMetadata metadata(url, std::string(model::HTML), sorvane::base::local_time_stamp());
  Json out = Json::object();
  out["element_metadata"] = metadata.model_dump();
  out["content"] = html_content;
  return out;
}

std::string PlaywrightDownloader::save_content_to_json(const std::string& source, const std::string& html_content,
                                                       const common::LocalPath& output) const {
  // The conversion goes through the step table, so a subclass can change the record that is
  // written.
  const WebPageRecord record = common::call_step<&PlaywrightDownloader::convert_to_dict_step>(*this, source, html_content);
  const std::string stem = utils::generate_filename_from_url(source);
  return sorvane::utils::save_to_json(record.value, output.path, stem);
}

void PlaywrightDownloader::cleanup_file_on_error(const std::optional<common::LocalPath>& saved_path) const {
  // No path means the failure came before a save had returned, so there is nothing to delete.
  if (!saved_path || !path_exists(saved_path->path)) return;
  const std::string& path = saved_path->path;
  if (const auto failure = unlink_file(path)) logger_.warning("Failed to clean up file %s: %s", path, failure->what());
  else logger_.debug("Cleaned up file on error: %s", path);
}

PlaywrightResourceSet PlaywrightDownloader::setup_playwright() const {
  auto resources = std::make_shared<PlaywrightResources>();
  try {
    browser::LaunchOptions launch;
    launch.headless = headless_;
    resources->browser = browser::Browser::launch(launch);
    browser::ContextOptions context;
    // An empty user agent is treated like an absent one and leaves the context's default in place.
    if (user_agent_ && !user_agent_->empty()) context.user_agent = user_agent_;
    resources->context = resources->browser->new_context(context);
    resources->page = resources->context->new_page();
  } catch (...) {
    // What was started before the failing step is released here: the caller only releases a
    // complete set.
    cleanup_playwright_resources(resources);
    throw;
  }
  return resources;
}

void PlaywrightDownloader::cleanup_playwright_resources(const PlaywrightResourceSet& resources) const {
  if (!resources) return;
  // The pointer is reset even when closing failed with a logged error, so a second call on the
  // same set finds null and does nothing.
  auto attempt = [&](const char* method, const char* name, auto& resource) {
    if (!resource) return;
    try {
      resource->close();
    } catch (const std::exception& error) {
      logger_.warning("Failed to %s %s: %s", method, name, error.what());
    }
    resource.reset();
  };
  // Goes from the inside out: the page belongs to the context and the context to the browser.
  attempt("close", "page", resources->page);
  attempt("close", "context", resources->context);
  attempt("close", "browser", resources->browser);
}

std::string PlaywrightDownloader::navigate_and_get_content(const std::string& source,
                                                           const PlaywrightResourceSet& resources,
                                                           const std::optional<std::string>& wait_for_selector,
                                                           const std::optional<double>& wait_timeout) const {
  // The page is held for the navigation: a release of the set meanwhile cannot pull it away.
  const std::shared_ptr<browser::Page> page = resources ? resources->page : nullptr;
  // Thrown as a plain std::runtime_error, not a sorvane::Error, which is how the retry loop knows
  // to give up at once.
  if (!page) throw std::runtime_error("Page object not found in resources");
  logger_.info("Navigating to URL: %s", source);
  browser::GotoOptions go;
  go.wait_until = wait_until_;
  go.timeout_ms = timeout_;
  page->go_to(source, go);
  if (wait_for_selector && !wait_for_selector->empty()) {
    browser::WaitForSelectorOptions wait;
    // The selector has its own time-out, counted apart from the navigation's, so one attempt can
    // take up to the sum of the two.
    wait.timeout_ms = wait_timeout ? checked_setting(*wait_timeout, "wait_timeout") : timeout_;
    logger_.debug("Waiting for selector: %s", *wait_for_selector);
    page->wait_for_selector(*wait_for_selector, wait);
  }
  return page->content();
}

bool PlaywrightDownloader::is_non_retryable_playwright_error(const std::exception_ptr& error) const {
  return is_non_retryable_error(platform::retry::error_text(error));
}

std::string PlaywrightDownloader::navigate_and_get_content_with_retry(const std::string& source,
                                                                      const PlaywrightResourceSet& resources,
                                                                      int max_retries,
                                                                      const std::optional<std::string>& wait_for_selector,
                                                                      const std::optional<double>& wait_timeout) const {
  if (max_retries < 0) throw ValueError("max_retries must be 0 or more, got " + std::to_string(max_retries));
  std::exception_ptr last_error;
  // The first pass is the normal attempt and the others are retries: max_retries = 2 allows 3
  // navigations.
  for (int attempt = 0; attempt <= max_retries; ++attempt) {
    try {
      if (attempt > 0) {
        // The exponent starts at 0 for the first retry. With a factor of 1 the waits are 1 s, 2 s,
        // 4 s; with a factor of 0 there is no wait.
        const double wait = backoff_factor_ * std::pow(2.0, attempt - 1);
        logger_.info("Retrying navigation to %s (attempt %d/%d) after " + two_decimals(wait) + " seconds", source,
                     attempt + 1, max_retries + 1);
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      }
      return common::call_step<&PlaywrightDownloader::navigate_and_get_content>(*this, source, resources,
                                                                               wait_for_selector, wait_timeout);
    } catch (const std::runtime_error& error) {
      if (!dynamic_cast<const sorvane::Error*>(&error)) throw;  // a broken set-up: retrying cannot mend it
      // The pattern check is asked about browser errors alone; other sorvane errors go on to the
      // next attempt. It runs through the step table, so a subclass can decide differently.
      if (dynamic_cast<const browser::PlaywrightError*>(&error) &&
          common::call_step<&PlaywrightDownloader::is_non_retryable_playwright_error>(*this, std::current_exception())) {
        logger_.error("Non-retryable Playwright error occurred for %s: %s. Skipping retries.", source, error.what());
        throw;
      }
      // The exception pointer keeps the error alive after this handler ends, for the log line
      // below and the final rethrow.
      last_error = std::current_exception();
    } catch (...) {
      // Exceptions that are not a std::runtime_error are retried as well, without the pattern
      // check.
      last_error = std::current_exception();
    }
    logger_.warning("Navigation attempt %d/%d failed for %s: %s", attempt + 1, max_retries + 1, source,
                    platform::retry::error_text(last_error));
    if (attempt >= max_retries)
      logger_.error("Failed to navigate to %s after %d attempts", source, max_retries + 1);
  }
  // Reached once the last attempt has failed. As max_retries is at least 0, the loop ran at least
  // once and last_error is set.
  std::rethrow_exception(last_error);
}

std::optional<std::vector<std::string>> PlaywrightDownloader::download(const std::string& source,
                                                                       const std::string& output, const Json& options) {
  // Runs before anything is started, so a bad source costs no browser launch and leaves nothing to
  // release.
  common::call_step<&PlaywrightDownloader::validate_source_step>(*this, source);
  std::optional<std::string> wait_for_selector;
  std::optional<double> wait_timeout;
  if (options.is_object()) {
    if (auto it = options.find("wait_for_selector"); it != options.end() && !it->is_null()) {
      if (!it->is_string()) throw TypeError("wait_for_selector must be a CSS selector text or None");
      wait_for_selector = it->get<std::string>();
    }
    if (auto it = options.find("wait_timeout"); it != options.end() && !it->is_null()) {
      if (!it->is_number() || it->is_boolean()) throw TypeError("wait_timeout must be a number of milliseconds or None");
      // Checked here as well as at the wait itself, so that a bad value is refused before the
      // browser starts and is not retried as a failed navigation.
      wait_timeout = checked_setting(it->get<double>(), "wait_timeout");
    }
  }

  // Both live outside the try blocks because the handlers need them to know how far the download
  // got.
  PlaywrightResourceSet resources;
  std::optional<common::LocalPath> saved_path;
  const auto release = [&] {
    // The set is still null when the set-up threw; that step has then released its own parts.
    if (resources) common::call_step<&PlaywrightDownloader::cleanup_playwright_resources>(*this, resources);
  };
  // The inner handler removes the file and the outer one closes the browser. Being separate, the
  // browser is closed even if the file clean-up itself throws.
  try {
    try {
      logger_.info("Downloading HTML content from: %s", source);
      resources = common::call_step<&PlaywrightDownloader::setup_playwright>(*this);
      const std::string html = common::call_step<&PlaywrightDownloader::navigate_and_get_content_with_retry>(
          *this, source, resources, max_retries_, wait_for_selector, wait_timeout);
      // Filled once the save has returned, so the clean-up acts on a finished file when something
      // after the save fails, and finds no path when the save itself fails.
      saved_path = common::LocalPath{
          common::call_step<&PlaywrightDownloader::save_content_to_json>(*this, source, html, common::LocalPath{output})};
      logger_.info("Successfully downloaded HTML content from: %s", source);
    } catch (...) {
      common::call_step<&PlaywrightDownloader::cleanup_file_on_error>(*this, saved_path);
      throw;
    }
  } catch (...) {
    release();
    throw;
  }
  // Stands outside the try blocks, so an exception from this release cannot start a second one.
  release();
  return std::vector<std::string>{saved_path->path};
}

}  // namespace sorvane::downloader::html
