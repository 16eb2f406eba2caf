#pragma once
// Fetches the content of one web page through the Lumeq web-search service (raw HTML or
// cleaned text, optionally with an extraction schema) and saves the payload as one JSON file.

#include <string>
#include <vector>

#include "platform/lumeq/web_search_client.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/downloader/retryable_downloader.hpp"

namespace sorvane::downloader {

// The steps of LumeqDownloader that a subclass may replace; `download` runs them. A host with
// coroutines has the attempt in two forms: `_fetch_data` runs `_fetch_data_async` to its end.
enum class LumeqDownloaderStep : size_t { kFieldsToJsonSchema, kFetchData, kFetchDataAsync, kShouldRetry, kCount };
constexpr common::StepNames<LumeqDownloaderStep> step_names(LumeqDownloaderStep) {
  using Step = LumeqDownloaderStep;
  return {{Step::kFieldsToJsonSchema, "_fields_to_json_schema"},
          {Step::kFetchData, "_fetch_data"},
          {Step::kFetchDataAsync, "_fetch_data_async"},
          {Step::kShouldRetry, "_should_retry"}};
}

class LumeqDownloader : public RetryableDownloader {
 public:
  // Time-outs and failed connections of the HTTP layer.
  static ExceptionClasses native_network_exceptions();

  // `logger_name`: the module of the instance's class (a host's subclass: its own module).
  LumeqDownloader(std::string base_url, std::string token, std::optional<RetryConfig> config = std::nullopt,
                  ExceptionClasses network_exceptions = native_network_exceptions(),
                  std::string logger_name = "sorvane.downloader.lumeq_downloader");

  const std::string& base_url() const { return base_url_; }
  const std::string& token() const { return token_; }

  // Options "return_html" (default false) and "schema" (a JSON Schema object, or a list of
  // field names turned into one by fields_to_json_schema); others are ignored.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;
  // The same, where the caller tells whether "schema" is such a list: a host's tuple of names
  // arrives as an array too, and goes to the service as it is.
  std::vector<std::string> download(const std::string& source, const std::string& output, const Json& options,
                                    bool schema_is_field_list);

  // {"type": "object", "properties": {name: {"type": "string"}, ...}, "required": [names]}.
  static Json fields_to_json_schema(const Json& fields);

  // One attempt: a new client, authentication, the fetch.
  Json fetch_data(const platform::lumeq::GetWebPageRequest& request) const;

  // The steps `download` takes: the schema of a list of field names, and the attempt it
  // repeats, whose payload comes in the text form the file holds (a replacement gives its own
  // value, written in that form).
  virtual Json fields_to_json_schema_step(const Json& fields) const { return fields_to_json_schema(fields); }
  virtual std::string fetch_data_step(const platform::lumeq::GetWebPageRequest& request) const;

  // A status error: whether its status is retryable; otherwise the class test.
  bool should_retry(const std::exception_ptr& error) const override;

 private:
  std::string base_url_;
  std::string token_;
};

}  // namespace sorvane::downloader
