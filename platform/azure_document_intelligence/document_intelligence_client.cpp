/*
 * Sends a document to the Azure Document Intelligence service and waits for its analysis.
 * begin_analyze_document posts the document inside a JSON body and passes the operation location
 * from the answer's header to an AnalyzePoller. The poller's result() then asks that location
 * repeatedly until the operation reports a final status. Both steps put the key in a request
 * header, and service errors are reported as a ServiceError after the key has been removed from
 * their text.
 */
#include "platform/azure_document_intelligence/document_intelligence_client.hpp"

#include "base/base64.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::azure_document_intelligence {

namespace {

constexpr const char* KEY_HEADER = "Ocp-Apim-Subscription-Key";
// Answers are JSON documents that may carry a large layout; bounded all the same.
constexpr size_t MAX_ANSWER_BYTES = size_t{512} << 20;

// The service's error object ({"error": {"code", "message"}}) as an error, or the HTTP status
// when the answer holds none.
[[noreturn]] void raise_service_error(const http::Response& response, const std::string& key) {
  // Stays null when the answer is not readable JSON; the error is then built from the HTTP reason,
  // so a parsing failure does not hide the refusal.
  Json body;
  try {
    body = http::response_json(response);
  } catch (const Error&) {
  }
  const Json error = body.is_object() && body.contains("error") ? body["error"] : Json();
  std::string code = http::text_member(error, "code");
  std::string message = http::text_member(error, "message");
  if (message.empty())
    message = "Operation returned an invalid status '" + response.reason + "'";
  // Code "InvalidRequest" with message "Bad file" reads "(InvalidRequest) Bad file"; without a
  // code the message stands alone.
  std::string text = code.empty() ? message : "(" + code + ") " + message;
  // Applied to the assembled text, so it covers service message, code and HTTP reason alike. The
  // code is cleaned separately below because it also travels on its own.
  text = http::without_secrets(text, {key});
  throw response_error(std::move(text), response.status, http::without_secrets(code, {key}));
}

http::Request keyed_request(const std::string& method, const std::string& url, const std::string& key) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers.push_back({KEY_HEADER, key});
  request.max_body_bytes = MAX_ANSWER_BYTES;
  // Applies to each request by itself, the upload as well as every single poll.
  request.timeout_seconds = 300;
  return request;
}

}  // namespace

// Used both for refusals by the service and for answers this client cannot use; the latter carry
// an empty error code.
http::ServiceError response_error(std::string message, long status_code, std::string error_code) {
  return http::ServiceError("sorvane.platform.azure_document_intelligence", "HttpResponseError", std::move(message),
                            status_code, std::move(error_code));
}

AnalyzePoller::AnalyzePoller(std::shared_ptr<const http::HttpClient> http, std::string operation_location,
                             std::string key, PollSettings settings)
    : http_(std::move(http)),
      operation_location_(std::move(operation_location)),
      key_(std::move(key)),
      settings_(settings) {}

// Blocks until the operation ends. A status outside 2xx raises at once, without another attempt in
// this loop.
Json AnalyzePoller::result() {
  // Created once, outside the loop, so that a single clock spans all polls.
  const http::PollClock clock(settings_, "the analysis");
  for (;;) {
    const http::Response response = http_->send(keyed_request("GET", operation_location_, key_));
    if (response.status < 200 || response.status >= 300) raise_service_error(response, key_);
    Json body = http::response_json(response);
    const std::string status = http::text_member(body, "status");
    if (status == "succeeded") {
      if (!body.contains("analyzeResult") || !body["analyzeResult"].is_object())
        throw response_error("the analysis succeeded without an analysis result", response.status, "");
      // Moved out of the local body, since a layout can be large and returning the member directly
      // would copy it.
      return std::move(body["analyzeResult"]);
    }
    // A failed analysis is reported inside a successful HTTP answer, so the body decides here, and
    // the raised error carries that 2xx status.
    if (status == "failed" || status == "canceled") {
      const Json error = body.contains("error") ? body["error"] : Json();
      std::string code = http::text_member(error, "code");
      std::string message = http::text_member(error, "message");
      if (message.empty()) message = "the analysis " + status;
      std::string text = http::without_secrets(code.empty() ? message : "(" + code + ") " + message, {key_});
      throw response_error(std::move(text), response.status, http::without_secrets(code, {key_}));
    }
    // An unrecognised status raises instead of being polled further. dump() puts it in quotes, so
    // even an empty status is visible in the message.
    if (status != "notStarted" && status != "running")
      throw response_error("the analysis operation reports an unknown status " + Json(status).dump(),
                           response.status, "");
    clock.pause(response);
  }
}

DocumentIntelligenceClient::DocumentIntelligenceClient(std::string endpoint, std::string key,
                                                       std::shared_ptr<const http::HttpClient> http,
                                                       PollSettings settings)
    : endpoint_(std::move(endpoint)), key_(std::move(key)), http_(std::move(http)), settings_(settings) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

AnalyzePoller DocumentIntelligenceClient::begin_analyze_document(const std::string& model_id,
                                                                 const std::string& document,
                                                                 const std::vector<std::string>& features) const {
  std::string joined;
  // The separator precedes all but the first item: "a" and "b" give "a,b". An empty list leaves
  // the features parameter present with no value.
  for (size_t i = 0; i < features.size(); ++i) joined += (i ? "," : "") + features[i];
  const std::string url = endpoint_ + "/documentintelligence/documentModels/" + http::percent_encoded(model_id) +
                          ":analyze?api-version=" + API_VERSION + "&features=" + http::percent_encoded(joined);
  http::Request request = keyed_request("POST", url, key_);
  request.headers.push_back({"Content-Type", "application/json"});
  Json body = Json::object();
  // JSON strings cannot hold arbitrary bytes. Base64 turns each 3 bytes into 4 characters, so the
  // body is about a third larger than the document.
  body["base64Source"] = base::base64_encode(document);
  request.body = base::python_json_dumps_compact(body, false);
  const http::Response response = http_->send(request);
  // The analysis runs asynchronously, so 202 is the usual acceptance; any status besides it and
  // 200, even another 2xx, is treated as a refusal.
  if (response.status != 202 && response.status != 200) raise_service_error(response, key_);
  const std::string* location = response.header("operation-location");
  if (!location || location->empty())
    throw response_error("the service accepted the analysis without an operation location", response.status, "");
  // The poller receives its own copies of the key, the settings and the shared client pointer, and
  // uses the location unchanged as the address to poll.
  return AnalyzePoller(http_, *location, key_, settings_);
}

}  // namespace sorvane::platform::azure_document_intelligence
