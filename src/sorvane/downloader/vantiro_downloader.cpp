/*
 * Queries a web service for a source and a date range, and stores the JSON answer as one new file.
 * download checks the options, builds the query object and lets the inherited executor repeat
 * fetch_data_step, which gets its response from fetch_answer. That method sends the request over
 * the instance's one session and turns error statuses into exceptions, which should_retry then
 * judges. The output folder is made once an attempt has succeeded, so a fetch that fails for good
 * leaves nothing on disk.
 */
#include "sorvane/downloader/vantiro_downloader.hpp"

#include <filesystem>

#include "platform/http/response_json.hpp"
#include "sorvane/downloader/request_error_kinds.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "base/python_json.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"
#include "base/uuid4.hpp"

namespace sorvane::downloader {

namespace http = platform::http;

namespace {


// A query value as the host's HTTP client writes it: text as is, numbers and booleans in their
// host form; a list gives the parameter once per item.
void add_query_value(http::QueryParams& params, const std::string& name, const Json& value) {
  // Null adds no parameter, inside a list too: ["a", null, "b"] gives name=a and name=b. An empty
  // list leaves the parameter out, and nested lists are flattened by the recursion.
  if (value.is_null()) return;
  if (value.is_array()) {
    for (const auto& item : value) add_query_value(params, name, item);
    return;
  }
  // The float test must come before is_number, which is true for floats as well; otherwise they
  // would be written by dump() and not in their host form.
  if (value.is_string()) params.emplace_back(name, value.get<std::string>());
  else if (value.is_boolean()) params.emplace_back(name, value.get<bool>() ? "True" : "False");
  else if (value.is_number_float()) params.emplace_back(name, base::real_literal(value.get<double>()));
  else if (value.is_number()) params.emplace_back(name, value.dump());
  else params.emplace_back(name, python_repr(value));
}

}  // namespace

std::string python_repr(const Json& value) { return host_repr(value); }

void write_new_text_file(const std::string& path, const std::string& text) {
  // save_file writes through a temporary file renamed over the target.
  utils::save_file(text, path);
}

const std::vector<std::string>& VantiroDownloader::OPTIONAL_QUERY_PARAMS() {
  static const std::vector<std::string> names = {"queries", "schema", "page", "page_size", "after_timestamp"};
  return names;
}

ExceptionClasses VantiroDownloader::native_network_exceptions() {
  using Kind = http::RequestError::Kind;
  // These classes decide only for failures without a status. A connect time-out counts as a lost
  // connection; a kind listed in none of the three is not repeated.
  return {std::make_shared<RequestErrorKinds>("ChunkedEncodingError", std::vector<Kind>{Kind::Protocol}),
          std::make_shared<RequestErrorKinds>("ConnectionError", std::vector<Kind>{Kind::Connection, Kind::ConnectTimeout}),
          std::make_shared<RequestErrorKinds>("ProtocolError", std::vector<Kind>{Kind::Protocol})};
}

VantiroDownloader::VantiroDownloader(std::string endpoint_url, std::optional<RetryConfig> config,
                                     ExceptionClasses network_exceptions, std::string logger_name)
    : RetryableDownloader(std::move(config), std::move(network_exceptions), std::move(logger_name)),
      endpoint_url_(std::move(endpoint_url)),
      session_(std::make_shared<http::HttpSession>()) {}

std::string VantiroDownloader::file_name_for(const std::string& source) {
  std::string stem;
  bool in_run = false;
  auto separator = [&] {
    if (!in_run) stem += '_';
    in_run = true;
  };
  auto letter = [&](char c) {
    stem += c;
    in_run = false;
  };
  for (size_t pos = 0; pos < source.size();) {
    char32_t code = 0;
    size_t length = base::decode_utf8(source, pos, code);
    // A byte that does not decode is consumed alone as U+FFFD, which becomes a separator. Without
    // the forced length of 1 the loop would stay on that byte.
    if (length == 0) {
      length = 1;
      code = 0xfffd;
    }
    pos += length;
    // The range test comes first because isalnum is defined only for unsigned char values and EOF,
    // and code may be far larger.
    if (code < 0x80 && std::isalnum(static_cast<int>(code))) letter(static_cast<char>(std::tolower(static_cast<int>(code))));
    else if (code == 0x212a) letter('k');  // KELVIN SIGN lower-cases to "k"
    else if (code == 0x0130) {  // capital I with dot lower-cases to "i" and a combining dot
      // The combining dot is no letter, so it opens a run: this capital followed by "x" gives
      // "i_x".
      letter('i');
      separator();
    } else separator();
  }
  // A file name holds at most 255 bytes: a stem that would pass that is cut, rather than
  // failing the write after the answer has been fetched.
  constexpr size_t max_stem = 255 - std::string_view("vantiro_").size() - 1 - 36 - std::string_view(".json").size();
  // The limit works out as 255 - 8 - 1 - 36 - 5 = 205. The stem is pure ASCII by now, so the cut
  // cannot split a character.
  if (stem.size() > max_stem) stem.resize(max_stem);
  // The fresh UUID gives repeated downloads of one source separate files, so removing a failed one
  // does not touch an earlier result.
  return "vantiro_" + stem + "_" + base::uuid4() + ".json";
}

Json VantiroDownloader::fetch_data(const Json& query_params) const {
  return http::response_json(fetch_answer(query_params));
}

JsonPayload VantiroDownloader::fetch_data_step(const Json& query_params) const {
  // The answer is checked and brought into its written form inside the attempt, so a body that
  // is not JSON fails the attempt as the parse would.
  return {http::response_json_text(fetch_answer(query_params), 2)};
}

http::Response VantiroDownloader::fetch_answer(const Json& query_params) const {
  if (!query_params.is_object()) throw TypeError("query_params must be a dict, not " + std::string(query_params.type_name()));
  http::QueryParams params;
  for (auto it = query_params.begin(); it != query_params.end(); ++it) add_query_value(params, it.key(), it.value());
  http::Request request;
  request.url = http::with_query(endpoint_url_, params);
  const auto& timeout = retry_config().timeout;
  // Without a configured time-out both limits are sent as 0. The value is read anew for each
  // attempt, so set_retry_config affects the next request.
  request.connect_timeout_seconds = timeout ? *timeout : 0;
  request.read_timeout_seconds = timeout ? *timeout : 0;
  request.max_body_bytes = MAX_SERVICE_ANSWER_BYTES;
  http::Response response = session_->send(request);
  // Must run before the body is parsed: an error page would otherwise fail as bad JSON and lose
  // the status that should_retry needs.
  http::raise_for_status(response);
  return response;
}

bool VantiroDownloader::should_retry(const std::exception_ptr& error) const {
  return should_retry_with_status(error);
}

std::optional<std::vector<std::string>> VantiroDownloader::download(const std::string& source,
                                                                    const std::string& output, const Json& options) {
  // Runs before any request is sent. Options that are not an object are reported as a missing
  // start_date. A key that is present but null passes, and add_query_value then leaves it out.
  for (const char* required : {"start_date", "end_date"})
    if (!options.is_object() || !options.contains(required)) throw KeyError(required);
  Json query = Json::object();
  query["start_date"] = options.at("start_date");
  query["end_date"] = options.at("end_date");
  query["domains"] = source;
  for (const auto& name : OPTIONAL_QUERY_PARAMS())
    if (options.contains(name) && !options.at(name).is_null()) query[name] = options.at(name);

  logger().info("Fetching data from Vantiro API with query params: " + python_repr(query));
  // The whole step is repeated, parsing included, and text is set only by an attempt that
  // succeeded. Once the retries are used up, the exception leaves download here.
  const std::string text =
      with_retries([&] { return common::call_step<&VantiroDownloader::fetch_data_step>(*this, query).text; });
  logger().info("Successfully fetched data from Vantiro API with query params: " + python_repr(query));

  utils::create_folder(output);
  const std::string output_file = (std::filesystem::path(output) / file_name_for(source)).string();
  try {
    write_new_text_file(output_file, text);
  } catch (...) {
    // Removes what a failed write may have left under the final name, then rethrows the write's
    // own error so that the caller sees the cause.
    cleanup_file_on_error(output_file);
    throw;
  }
  logger().info("Successfully downloaded data to " + output_file);
  return std::vector<std::string>{output_file};
}

}  // namespace sorvane::downloader
