/*
 * Fetches a page through the Lumeq web search client and writes the answer's text to a new file. A
 * download builds the request, then runs fetch_data_step under with_retries; that step passes on
 * to fetch_data_async_step, which calls the service. Both go through common::call_step, so
 * replacing either one takes effect. The answer stays text from the client to the file, whereas
 * fetch_data returns it as a JSON value and is not on this path.
 */
#include "sorvane/downloader/lumeq_downloader.hpp"

#include <algorithm>
#include <filesystem>

#include "sorvane/downloader/request_error_kinds.hpp"
#include "sorvane/downloader/vantiro_downloader.hpp"
#include "base/errors.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "base/python_json.hpp"
#include "base/uuid4.hpp"

namespace sorvane::downloader {

namespace http = platform::http;

ExceptionClasses LumeqDownloader::native_network_exceptions() {
  using Kind = http::RequestError::Kind;
  // A connect time-out belongs to both groups, so it matches whether time-outs or connection
  // errors are being looked for.
  return {std::make_shared<RequestErrorKinds>("TimeoutException", std::vector<Kind>{Kind::Timeout, Kind::ConnectTimeout}),
          std::make_shared<RequestErrorKinds>("ConnectError", std::vector<Kind>{Kind::Connection, Kind::ConnectTimeout})};
}

LumeqDownloader::LumeqDownloader(std::string base_url, std::string token, std::optional<RetryConfig> config,
                                 ExceptionClasses network_exceptions, std::string logger_name)
    : RetryableDownloader(std::move(config), std::move(network_exceptions), std::move(logger_name)),
      base_url_(std::move(base_url)),
      token_(std::move(token)) {}

Json LumeqDownloader::fields_to_json_schema(const Json& fields) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json properties = Json::object();
  Json required = Json::array();
  // Each name becomes a required property of type string. ["title", "price"] gives two string
  // properties and the same two names under "required"; an empty list gives an object schema with
  // no properties.
  for (const Json& field : fields) {
    if (!field.is_string()) throw TypeError("schema field names must be text, not " + field.dump());
    const std::string& name = field.get_ref<const std::string&>();
    if (!properties.contains(name)) properties[name] = Json{{"type", "string"}};
    required.push_back(name);
  }
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  return schema;
}

Json LumeqDownloader::fetch_data(const platform::lumeq::GetWebPageRequest& request) const {
  // The client is created and authenticated anew on each call, so no connection state is carried
  // from one attempt to the next. The configured time-out applies to both requests.
  platform::lumeq::WebSearchClient client(base_url_);
  client.authenticate(token_, retry_config().timeout);
  return client.fetch_web_page(request, retry_config().timeout);
}

JsonPayload LumeqDownloader::fetch_data_step(const platform::lumeq::GetWebPageRequest& request) const {
  // The synchronous step has no request code of its own; it unwraps the value of the asynchronous
  // one, so the two cannot drift apart.
  return common::call_step<&LumeqDownloader::fetch_data_async_step>(*this, request).value;
}

common::Awaited<JsonPayload> LumeqDownloader::fetch_data_async_step(
    const platform::lumeq::GetWebPageRequest& request) const {
  platform::lumeq::WebSearchClient client(base_url_);
  client.authenticate(token_, retry_config().timeout);
  return {{client.fetch_web_page_text(request, retry_config().timeout)}};
}

bool LumeqDownloader::should_retry(const std::exception_ptr& error) const {
  return should_retry_with_status(error);
}

std::optional<std::vector<std::string>> LumeqDownloader::download(const std::string& source, const std::string& output,
                                                                  const Json& options) {
  // Takes an array as a list of field names and anything else as a finished JSON schema. Callers
  // who know better use the other overload and pass the flag themselves.
  const bool field_list = options.is_object() && options.contains("schema") && options.at("schema").is_array();
  return download(source, output, options, field_list);
}

std::vector<std::string> LumeqDownloader::download(const std::string& source, const std::string& output,
                                                   const Json& options, bool schema_is_field_list) {
  platform::lumeq::GetWebPageRequest request;
  request.source = source;
  // A null return_html counts as not given and leaves the request's default in place.
  if (options.is_object() && options.contains("return_html") && !options.at("return_html").is_null()) {
    if (!options.at("return_html").is_boolean()) throw TypeError("return_html must be a bool");
    request.return_html = options.at("return_html").get<bool>();
  }
  if (options.is_object() && options.contains("schema")) {
    const Json& schema = options.at("schema");
    request.json_schema =
        schema_is_field_list ? common::call_step<&LumeqDownloader::fields_to_json_schema_step>(*this, schema) : schema;
  }

  logger().info("Fetching web page from Lumeq: " + source);
  const std::string text =
      with_retries([&] { return common::call_step<&LumeqDownloader::fetch_data_step>(*this, request).text; });
  logger().info("Successfully fetched web page: " + source);

  // Done after the fetch, so a download that fails there creates neither folder nor file.
  utils::create_folder(output);
  const std::string output_file = (std::filesystem::path(output) / ("lumeq_" + base::uuid4() + ".json")).string();
  try {
    write_new_text_file(output_file, text);
  } catch (...) {
    // A failed write may leave a partial file behind. It is removed first, then the original error
    // goes on to the caller.
    cleanup_file_on_error(output_file);
    throw;
  }
  logger().info("Successfully downloaded data to " + output_file);
  return std::vector<std::string>{output_file};
}

}  // namespace sorvane::downloader
