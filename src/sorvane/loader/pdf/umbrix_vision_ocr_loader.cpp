/*
 * Uploads one PDF to an OCR service over HTTP and hands back the service's JSON object as it came,
 * without turning it into elements. The load checks the file extension, then runs the request
 * through the step table, so that a derived class's replacement is what runs. The request step
 * settles authorization and timeout before the file is read, and takes an answer as a result only
 * when its status says so. The credentials are const members, so loads change no shared state.
 */
#include "sorvane/loader/pdf/umbrix_vision_ocr_loader.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/http/http_client.hpp"
#include "platform/http/response_json.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/base64.hpp"
#include "base/text_file.hpp"

namespace sorvane::loader::pdf {

namespace {

namespace http = platform::http;

// The answer is JSON holding the text and tables read; bounded all the same.
constexpr size_t MAX_ANSWER_BYTES = size_t{512} << 20;

// An unset and an empty variable both give the default. The variable is read again for each
// request. Trailing slashes are dropped because the path appended later starts with one: a base
// ending in "/" would give "//ocr/v1/general-document".
std::string base_url() {
  const char* configured = std::getenv(UMBRIX_VISION_BASE_URL_VARIABLE);
  std::string base = configured && *configured ? configured : UMBRIX_VISION_DEFAULT_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

double timeout_option(const Json& options) {
  if (!options.is_object() || !options.contains("timeout") || options["timeout"].is_null())
    return UMBRIX_VISION_DEFAULT_TIMEOUT_SECONDS;
  const Json& value = options["timeout"];
  // A boolean is refused rather than taken as a number, so true does not become one second.
  if (!value.is_number() || value.is_boolean()) throw TypeError("timeout must be a number of seconds");
  const double seconds = value.get<double>();
  // NaN and infinity fail the first test, 0 and negative numbers the second.
  if (!std::isfinite(seconds) || seconds <= 0) throw ValueError("timeout must be a positive number of seconds");
  return seconds;
}

// A reason that is no string is quoted as its JSON text, so a structured one still reaches the
// message.
std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

AttributeMap UmbrixVisionOCRLoader::attribute_map() const {
  // Credentials identify the caller, not the result: only the user name enters cache keys.
  return {{"username", held_json_stable_value(username)}};
}

Json UmbrixVisionOCRLoader::_umbrix_vision_ocr_request(const std::string& source,
                                                       const model::CallOptions& call_options) const {
  const Json& options = call_options.json();
  const std::string authorization = "Basic " + base::base64_encode(username + ":" + password);
  const double timeout = timeout_option(options);
  http::Request request;
  request.method = "POST";
  request.url = base_url() + UMBRIX_VISION_OCR_PATH;
  request.headers = {{"Authorization", authorization}, {"x-api-key", api_key}};
  request.timeout_seconds = timeout;
  request.max_body_bytes = MAX_ANSWER_BYTES;
  // Only the last part of the path is sent, not the directories above it.
  const std::string file_name = std::filesystem::path(source).filename().string();
  request.form.push_back({"image", base::read_file_bytes(source), file_name, ""});
  request.form.push_back({"table", "true", "", ""});
  const http::Response response = http::default_client()->send(request);
  // The HTTP status is judged before the body is parsed, so an error page that is no JSON raises
  // the HTTP error and not a parse error.
  http::raise_for_status(response);
  Json answer = http::response_json(response);
  if (!answer.is_object()) throw TypeError("the OCR answer must be a JSON object");
  const auto status = answer.find("status");
  if (status == answer.end()) throw KeyError("status");
  // A status that is no string counts as a failure too, and needs a reason like any other.
  if (!(status->is_string() && status->get<std::string>() == "SUCCESS")) {
    const auto reason = answer.find("reason");
    if (reason == answer.end()) throw KeyError("reason");
    throw ValueError("Umbrix Vision OCR API request failed for file " + source + " with reason: " +
                     http::without_secrets(text_of(*reason), {password, api_key}));
  }
  return answer;
}

Json UmbrixVisionOCRLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  return load_with(source, loaded_elements, options);
}

Json UmbrixVisionOCRLoader::load_with(const std::string& source, const Json&, const model::CallOptions& call_options) {
  validate_file_extension(source, {"PDF"}, "Umbrix Vision OCR Loader");
  constexpr auto request = &UmbrixVisionOCRLoader::_umbrix_vision_ocr_request;
  Json answer = common::call_step<request>(*this, source, call_options);
  // The service's answer is a dictionary; a replaced request is held to the same.
  if (!answer.is_object())
    throw TypeError(std::string(common::step_row<request>().name) + " returned " + host_type_name(answer) +
                    ", expected dict");
  return answer;
}

}  // namespace sorvane::loader::pdf
