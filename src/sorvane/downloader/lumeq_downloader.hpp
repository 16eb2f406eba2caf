#pragma once
// Fetches the content of one web page through the Lumeq web-search service (raw HTML or
// cleaned text, optionally with an extraction schema) and saves the payload as one JSON file.

#include <string>
#include <vector>

#include "platform/lumeq/web_search_client.hpp"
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

  // A status error: whether its status is retryable; otherwise the class test.
  bool should_retry(const std::exception_ptr& error) const override;

 private:
  std::string base_url_;
  std::string token_;
};

}  // namespace sorvane::downloader
