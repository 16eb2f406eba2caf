/*
 * Runs a PDF extraction job on a remote HTTP service, from upload to the finished result. upload
 * registers an asset and stores the bytes, submit_extract starts a job on it and returns the job's
 * location, get_job_result polls that location, and get_content downloads what the finished job
 * names, so the calls follow in this order. Requests built by api_request carry a bearer token,
 * fetched at first need and kept in token_; those to pre-signed addresses carry none. A status
 * outside 200 to 299 becomes a ServiceError.
 */
#include "platform/adobe_pdf_services/pdf_services_client.hpp"
#include "base/python_json.hpp"

#include <cstdlib>


namespace sorvane::platform::adobe_pdf_services {

namespace {

// Caps the body of each answer except the result download. The shift is done in size_t: 64 << 20
// is 67,108,864 bytes.
constexpr size_t MAX_ANSWER_BYTES = size_t{64} << 20;
// The result archive is held in memory whole; bounded all the same.
constexpr size_t MAX_CONTENT_BYTES = size_t{1} << 30;
// Holds for a single request, not for a whole job; the polling pace comes from PollSettings.
constexpr double REQUEST_TIMEOUT_SECONDS = 300;

// An empty variable counts as unset. Trailing slashes go because callers append paths that start
// with one: "host/api//" becomes "host/api", then "host/api/token".
std::string configured_base_url() {
  const char* configured = std::getenv(BASE_URL_VARIABLE);
  std::string base = configured && *configured ? configured : DEFAULT_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Sends to a pre-signed address, whose query is a temporary credential: a failure's message
// shows the address without it.
http::Response send_presigned(const http::HttpClient& client, const http::Request& request) {
  try {
    return client.send(request);
  } catch (const http::RequestError& error) {
    std::string text = error.what();
    const std::string address = http::redact_url(request.url);
    const size_t query = address.find('?');
    if (query != std::string::npos) {
      const std::string shown = address.substr(0, query) + "?...";
      // Replaces each occurrence, turning "host/a?sig=1" into "host/a?...". The search resumes
      // behind the inserted text, so the loop ends even when the query already is "..." and the
      // replacement equals the address.
      for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at + shown.size()))
        text.replace(at, address.size(), shown);
    }
    // The kind is carried over, so callers can still tell the sorts of transport failure apart.
    throw http::RequestError(error.kind(), text);
  }
}

}  // namespace

// Builds the error and leaves the throw to the caller. Text that came from the service must go
// through scrubbed first; this function does not do it.
http::ServiceError service_api_error(std::string message, long status_code, std::string error_code) {
  return http::ServiceError("sorvane.platform.adobe_pdf_services", "ServiceApiError", std::move(message), status_code,
                            std::move(error_code));
}

// Sends nothing; the token is fetched by the first API request. The base address is read from the
// environment once, so a later change of the variable does not reach an existing object.
PDFServices::PDFServices(ServicePrincipalCredentials credentials, std::shared_ptr<const http::HttpClient> http,
                         PollSettings settings)
    : credentials_(std::move(credentials)),
      http_(std::move(http)),
      settings_(settings),
      base_url_(configured_base_url()) {}

// Covers the client secret and the token currently held, in case the service echoes them in an
// answer. The client id is not treated as secret.
std::string PDFServices::scrubbed(std::string text) const {
  return http::without_secrets(std::move(text), {credentials_.client_secret, token_});
}

// The service's error answers come in two shapes: {"error": {"code", "message"}} and
// {"error": "<code>", "message" or "error_description": "..."}.
void PDFServices::raise_service_error(const http::Response& response) const {
  Json body;
  // An answer that is not JSON must not hide the real failure: body stays null and the message is
  // made from the status instead.
  try {
    body = http::response_json(response);
  } catch (const Error&) {
  }
  std::string code;
  std::string message;
  if (body.is_object()) {
    const Json error = body.contains("error") ? body["error"] : Json();
    if (error.is_object()) {
      code = http::text_member(error, "code");
      message = http::text_member(error, "message");
    } else if (error.is_string()) {
      code = error.get<std::string>();
    }
    // The nested message wins, then error_description, then the top-level message. {"error":
    // "invalid_client", "error_description": "bad id"} gives "bad id (invalid_client)"; a bare 502
    // gives "the service answered 502" and the reason, if there is one.
    if (message.empty()) message = http::text_member(body, "error_description");
    if (message.empty()) message = http::text_member(body, "message");
  }
  if (message.empty())
    message = "the service answered " + std::to_string(response.status) +
              (response.reason.empty() ? "" : " " + response.reason);
  const std::string text = code.empty() ? message : message + " (" + code + ")";
  // Each path ends in this throw, so callers use the method as a guard and read the answer right
  // after it.
  throw service_api_error(scrubbed(text), response.status, scrubbed(code));
}

// Returns the kept token, or asks for one and keeps it for later requests of this object.
const std::string& PDFServices::token() {
  if (!token_.empty()) return token_;
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + "/token";
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // Both values are encoded because "&" and "=" separate form fields: a secret "a&b" sent raw
  // would end at "a".
  request.body = "client_id=" + http::percent_encoded(credentials_.client_id) +
                 "&client_secret=" + http::percent_encoded(credentials_.client_secret);
  request.timeout_seconds = REQUEST_TIMEOUT_SECONDS;
  request.max_body_bytes = MAX_ANSWER_BYTES;
  const http::Response response = http_->send(request);
  if (response.status < 200 || response.status >= 300) raise_service_error(response);
  const Json body = http::response_json(response);
  std::string token = http::text_member(body, "access_token");
  if (token.empty()) throw service_api_error("the token answer holds no access token", response.status, "");
  // Set only after all checks, so a failed attempt leaves it empty and the next call asks again.
  token_ = std::move(token);
  return token_;
}

// May itself send the token request first, so merely building a request can block or throw.
http::Request PDFServices::api_request(const std::string& method, const std::string& url) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token()});
  request.headers.push_back({"x-api-key", credentials_.client_id});
  request.timeout_seconds = REQUEST_TIMEOUT_SECONDS;
  request.max_body_bytes = MAX_ANSWER_BYTES;
  return request;
}

CloudAsset PDFServices::upload(const std::string& input_stream, const std::string& mime_type) {
  http::Request request = api_request("POST", base_url_ + "/assets");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = base::python_json_dumps_compact(Json({{"mediaType", mime_type}}), false);
  const http::Response response = http_->send(request);
  if (response.status < 200 || response.status >= 300) raise_service_error(response);
  const Json body = http::response_json(response);
  // The returned asset has an id but no download address: it fits submit_extract, not get_content.
  CloudAsset asset{http::text_member(body, "assetID"), ""};
  const std::string upload_uri = http::text_member(body, "uploadUri");
  if (asset.asset_id.empty() || upload_uri.empty())
    throw service_api_error("the asset answer holds no asset id or upload address", response.status, "");

  http::Request put;
  put.method = "PUT";
  put.url = upload_uri;  // a pre-signed address: no credentials go with it
  put.headers.push_back({"Content-Type", mime_type});
  put.body = input_stream;
  put.timeout_seconds = REQUEST_TIMEOUT_SECONDS;
  put.max_body_bytes = MAX_ANSWER_BYTES;
  const http::Response stored = send_presigned(*http_, put);
  if (stored.status < 200 || stored.status >= 300) raise_service_error(stored);
  return asset;
}

std::string PDFServices::submit_extract(const CloudAsset& input_asset, const ExtractPDFParams& params) {
  http::Request request = api_request("POST", base_url_ + "/operation/extractpdf");
  request.headers.push_back({"Content-Type", "application/json"});
  Json body = Json::object();
  body["assetID"] = input_asset.asset_id;
  body["elementsToExtract"] = params.elements_to_extract;
  body["elementsToExtractRenditions"] = params.elements_to_extract_renditions;
  body["tableOutputFormat"] = params.table_structure_type;
  body["includeStyling"] = params.styling_info;
  body["getCharBounds"] = params.add_char_info;
  request.body = base::python_json_dumps_compact(body, false);
  const http::Response response = http_->send(request);
  if (response.status < 200 || response.status >= 300) raise_service_error(response);
  // The header is the only handle on the job; without it there would be nothing to poll, so its
  // absence is an error despite the good status.
  const std::string* location = response.header("location");
  if (!location || location->empty())
    throw service_api_error("the service accepted the job without a location", response.status, "");
  return *location;
}

CloudAsset PDFServices::get_job_result(const std::string& location) {
  // One clock serves all rounds, so it is created before the loop and not per poll.
  const http::PollClock clock(settings_, "the extract job");
  for (;;) {
    const http::Response response = http_->send(api_request("GET", location));
    if (response.status < 200 || response.status >= 300) raise_service_error(response);
    const Json body = http::response_json(response);
    const std::string status = http::text_member(body, "status");
    if (status == "done") {
      // A missing resource becomes null and ends in the error about the missing download address.
      const Json resource = body.contains("resource") ? body["resource"] : Json();
      CloudAsset asset{http::text_member(resource, "assetID"), http::text_member(resource, "downloadUri")};
      if (asset.download_uri.empty())
        throw service_api_error("the finished job names no result to download", response.status, "");
      return asset;
    }
    if (status == "failed") {
      const Json error = body.contains("error") ? body["error"] : Json();
      std::string message = http::text_member(error, "message");
      const std::string code = http::text_member(error, "code");
      if (message.empty()) message = "the extract job failed";
      // A failed job arrives in a successful HTTP answer. An integer status inside the error
      // replaces that of the answer: 400 is reported, not 200.
      long status_code = response.status;
      if (error.is_object() && error.contains("status") && error["status"].is_number_integer())
        status_code = error["status"].get<long>();
      throw service_api_error(scrubbed(code.empty() ? message : message + " (" + code + ")"), status_code,
                              scrubbed(code));
    }
    // Only "in progress" leads to another round; a missing or new status ends the loop at once.
    // dump() quotes the value, so an empty one stays visible.
    if (status != "in progress")
      throw service_api_error("the job reports an unknown status " + Json(scrubbed(status)).dump(), response.status, "");
    clock.pause(response);
  }
}

// The method is left at the default of http::Request. The asset must come from get_job_result,
// which guarantees a download address.
std::string PDFServices::get_content(const CloudAsset& asset) {
  http::Request request;
  request.url = asset.download_uri;  // pre-signed
  request.timeout_seconds = REQUEST_TIMEOUT_SECONDS;
  request.max_body_bytes = MAX_CONTENT_BYTES;
  http::Response response = send_presigned(*http_, request);
  if (response.status < 200 || response.status >= 300) raise_service_error(response);
  // A member of a local is not moved implicitly; without std::move the whole archive would be
  // copied.
  return std::move(response.body);
}

}  // namespace sorvane::platform::adobe_pdf_services
