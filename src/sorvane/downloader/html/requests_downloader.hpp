#pragma once
// Fetches one web page with a plain GET (repeated inside the HTTP session on 429/5xx answers
// and connection failures) and saves it as a web-page JSON file: the page's metadata and its
// HTML text. An answer slower than the minimum rate of downloads (minimum_rate.hpp, measured
// over the time-out or, without one, its default window) fails as a read time-out; a body that
// decodes like a compression bomb is refused (the HTTP client's rule).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/local_path.hpp"
#include "sorvane/downloader/base_downloader.hpp"
#include "sorvane/downloader/html/web_page_record.hpp"

namespace sorvane::downloader::html {

// The largest page read into memory.
inline constexpr size_t MAX_PAGE_BYTES = size_t{256} << 20;

using Proxies = std::vector<std::pair<std::string, std::string>>;  // scheme (or "all") -> proxy

// A connection-keeping client with the retry rules mounted on it.
struct RetrySession {
  std::shared_ptr<platform::http::HttpSession> client;
  platform::http::RetryRules rules;
};

class RequestsDownloader : public BaseDownloader {
 public:
  explicit RequestsDownloader(int max_retries = 3, std::optional<double> timeout = std::nullopt,
                              std::optional<Proxies> proxies = std::nullopt);

  // The most retries an instance or a call may ask for: more would never finish retrying.
  static constexpr int MAX_RETRIES_LIMIT = 1000000;
  // The max_retries a caller gives the constructor, checked: an integer (TypeError; a truth
  // value is none) from 0 to MAX_RETRIES_LIMIT (ValueError quoting the value given).
  static int check_max_retries(const Json& max_retries);

  // A time-out the constructor or a call is given: ValueError unless finite and above 0, as
  // the retrying downloaders ask of theirs.
  static double check_timeout(double seconds);

  int max_retries() const { return max_retries_; }
  const std::optional<double>& timeout() const { return timeout_; }
  const std::optional<Proxies>& proxies() const { return proxies_; }

  // Options "timeout", "max_retries" and "proxies" override the instance's values; a new
  // max_retries also replaces the session for later calls.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // {"element_metadata": {source, "html", local time}, "content": body as UTF-8, bad bytes dropped}.
  static Json convert_to_json(const std::string& url, const std::string& html_content);
  // The same as a step of this downloader.
  WebPageRecord convert_to_json_step(const std::string& url, const PageBytes& html_content) const;

  // A new session whose retry rules follow the current max_retries.
  std::shared_ptr<RetrySession> create_session_with_retry() const;
  // The instance's session: the same object until a call with another max_retries replaces it.
  std::shared_ptr<RetrySession> session() const;

  // Unlinks a file this call wrote, if any (path_exists: its errors reach the caller); a failed
  // removal, a folder's among them, is logged as a warning.
  void cleanup_file_on_error(const std::optional<common::LocalPath>& saved_path) const;


 private:
  int max_retries_;
  std::optional<double> timeout_;
  std::optional<Proxies> proxies_;
  mutable std::mutex session_mutex_;  // guards the replacement of session_ against a racing read
  std::shared_ptr<RetrySession> session_;
  platform::logging::Logger logger_;
};

// The proxy for `url`: the entry for "scheme://host", "scheme", "all://host" or "all", first
// found; empty when none applies.
std::string select_proxy(const std::string& url, const Proxies& proxies);

// `stem` shortened, code point by code point before its last `keep_tail` bytes, until
// stem + `extension` fits the usual 255-byte limit of a file name.
std::string fit_file_name(const std::string& stem, const std::string& extension, size_t keep_tail);

}  // namespace sorvane::downloader::html

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::html::RequestsDownloader> = step_table(
    step<&downloader::html::RequestsDownloader::convert_to_json_step>("_convert_to_json", {"url", "html_content"}),
    step<&downloader::html::RequestsDownloader::create_session_with_retry>("_create_session_with_retry"),
    step<&downloader::html::RequestsDownloader::cleanup_file_on_error>("_cleanup_file_on_error", {"saved_path"}));

}  // namespace sorvane::common
