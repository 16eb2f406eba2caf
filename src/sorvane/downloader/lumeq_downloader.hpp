#pragma once
// Fetches the content of one web page through the Lumeq web-search service (raw HTML or
// cleaned text, optionally with an extraction schema) and saves the payload as one JSON file.

#include <string>
#include <vector>

#include "platform/lumeq/web_search_client.hpp"
#include "sorvane/common/awaited.hpp"
#include "sorvane/downloader/json_payload.hpp"
#include "sorvane/downloader/retryable_downloader.hpp"

namespace sorvane::downloader {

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

  // The steps `download` takes through the step table: the schema of a list of field names, and
  // the attempt it repeats, whose payload comes in the text form the file holds. The attempt has
  // two forms for a host with coroutines: `fetch_data_step` waits for `fetch_data_async_step`.
  Json fields_to_json_schema_step(const Json& fields) const { return fields_to_json_schema(fields); }
  JsonPayload fetch_data_step(const platform::lumeq::GetWebPageRequest& request) const;
  common::Awaited<JsonPayload> fetch_data_async_step(const platform::lumeq::GetWebPageRequest& request) const;

  // A status error: whether its status is retryable; otherwise the class test.
  bool should_retry(const std::exception_ptr& error) const override;

 private:
  std::string base_url_;
  std::string token_;
};

}  // namespace sorvane::downloader

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::LumeqDownloader> = step_table(
    step<&downloader::LumeqDownloader::fields_to_json_schema_step>("_fields_to_json_schema", {"fields"}),
    step<&downloader::LumeqDownloader::fetch_data_step>("_fetch_data", {"request"}),
    step<&downloader::LumeqDownloader::fetch_data_async_step>("_fetch_data_async", {"request"}));

}  // namespace sorvane::common
