#pragma once
// Fetches the crawled records of a set of domains for a date range from the Vantiro crawl
// service ("GET <endpoint>?start_date=..&end_date=..&domains=..") and saves the answer, as it
// came, as one JSON file.

#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "sorvane/downloader/json_payload.hpp"
#include "sorvane/downloader/retryable_downloader.hpp"

namespace sorvane::downloader {

// The largest answer read into memory.
inline constexpr size_t MAX_SERVICE_ANSWER_BYTES = size_t{512} << 20;

class VantiroDownloader : public RetryableDownloader {
 public:
  static const std::vector<std::string>& OPTIONAL_QUERY_PARAMS();
  // Chunked-encoding, connection and protocol failures of the HTTP layer.
  static ExceptionClasses native_network_exceptions();

  // `logger_name`: the module of the instance's class (a host's subclass: its own module).
  VantiroDownloader(std::string endpoint_url, std::optional<RetryConfig> config = std::nullopt,
                    ExceptionClasses network_exceptions = native_network_exceptions(),
                    std::string logger_name = "sorvane.downloader.vantiro_downloader");

  const std::string& endpoint_url() const { return endpoint_url_; }
  // The one HTTP session of the instance, used by every request it sends.
  const platform::http::HttpSession& session() const { return *session_; }

  // Options: "start_date" and "end_date" (required, KeyError), then the optional query
  // parameters; others are ignored.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // One GET with the query parameters; the answer parsed as JSON.
  Json fetch_data(const Json& query_params) const;
  // The attempt `download` repeats (through the step table): one GET, its answer in the text
  // form the file holds. TypeError for query parameters that are not an object.
  JsonPayload fetch_data_step(const Json& query_params) const;

  // One GET, its status checked; the answer as it came.
  platform::http::Response fetch_answer(const Json& query_params) const;

  // A status error with a response: whether its status is retryable; otherwise the class test.
  bool should_retry(const std::exception_ptr& error) const override;

  // "vantiro_" + the source lower-cased with every run of characters other than a-z and 0-9
  // turned into "_" (cut to keep the name within 255 bytes) + "_" + a new UUID + ".json".
  static std::string file_name_for(const std::string& source);

 private:
  std::string endpoint_url_;
  std::shared_ptr<platform::http::HttpSession> session_;
};

// The host's repr() of a JSON value ({'a': 1, 'b': True}), for log lines.
std::string python_repr(const Json& value);

// Writes `text` to a new file at `path` through a temporary name beside it that is renamed at
// the end: a failed or interrupted write leaves no file behind.
void write_new_text_file(const std::string& path, const std::string& text);

}  // namespace sorvane::downloader

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::VantiroDownloader> =
    step_table(step<&downloader::VantiroDownloader::fetch_data_step>("_fetch_data", {"query_params"}));

}  // namespace sorvane::common
