/*
 * Turns one crawl request into a POST to the Zyte API and the JSON answer back into a
 * CrawlResponse. The constructor reads the settings once; download then builds the payload, sends
 * it, maps error statuses to exceptions and unpacks the page. The choice between browser HTML and
 * raw body, made at the start of download, fixes both the fields asked for and the fields read
 * back. register_builtin_download_handlers makes the class available by name.
 */
#include "platform/crawler/zyte_download_handler.hpp"

#include <cctype>
#include <limits>
#include <mutex>

#include "base/base64.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::crawler {

const char* const kZyteHandlerName = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
const char* const kZyteDefaultApiUrl = "https://api.zyte.com/v1/extract";

ZyteDownloadHandler::ZyteDownloadHandler(const Settings& settings) {
  api_url_ = settings.get_string("ZYTE_API_URL", "");
  if (api_url_.empty()) api_url_ = kZyteDefaultApiUrl;
  const Json* key = settings.find("ZYTE_API_KEY");
  // A key that is missing or not a string does not fail here; download refuses the request
  // instead, so the handler can be built without one.
  has_key_ = key && key->is_string();
  if (has_key_) api_key_ = key->get<std::string>();
  timeout_ = settings.get_float("DOWNLOAD_TIMEOUT", 180);
  const long long max_size = settings.get_int("DOWNLOAD_MAXSIZE", 0);
  // Zero stands for no limit, and a negative setting is turned into it before the cast could make
  // it huge.
  max_size_ = max_size > 0 ? static_cast<size_t>(max_size) : 0;
}

// Called here because the members still exist; the base destructor runs only after they are gone.
ZyteDownloadHandler::~ZyteDownloadHandler() { close(); }

CrawlResponse ZyteDownloadHandler::download(const CrawlRequest& request) {
  if (!has_key_) throw std::runtime_error("the Zyte API needs the ZYTE_API_KEY setting");
  const Json automap = request.options.value("zyte_api_automap", Json());
  const bool browser_html = automap.is_object() && automap.value("browserHtml", false);
  Json payload = {{"url", request.url}};
  if (browser_html) {
    payload["browserHtml"] = true;
  } else {
    payload["httpResponseBody"] = true;
    payload["httpResponseHeaders"] = true;
  }
  http::Request call;
  call.method = "POST";
  call.url = api_url_;
  // The colon ends the user name, leaving the password empty.
  call.headers.push_back({"Authorization", "Basic " + base::base64_encode(api_key_ + ":")});
  call.headers.push_back({"Content-Type", "application/json"});
  call.headers.push_back({"Accept", "application/json"});
  call.body = base::python_json_dumps_compact(payload, false);
  call.timeout_seconds = timeout_ > 0 ? timeout_ : 180;
  call.total_timeout_seconds = timeout_ > 0 ? timeout_ : 0;
  // The answer holds the page (base64 adds a third) inside JSON. The doubled cap saturates:
  // a wrapped sum would turn the largest page caps into a cap of a few bytes.
  constexpr size_t kEnvelopeBytes = 65536;
  constexpr size_t kLargestCap = static_cast<size_t>(std::numeric_limits<long long>::max());
  // A page limit of 1000000 gives 2 * 1000000 + 65536 = 2065536 bytes for the envelope.
  call.max_body_bytes = max_size_ == 0                                 ? 0
                        : max_size_ > (kLargestCap - kEnvelopeBytes) / 2 ? kLargestCap
                                                                         : max_size_ * 2 + kEnvelopeBytes;
  const http::Response answer = http::default_client()->send(call);
  if (answer.status < 200 || answer.status >= 300) {
    std::string detail;
    // Parsing without exceptions lets an error body that is not JSON still yield the status
    // message, just without detail.
    const Json problem = Json::parse(answer.body, nullptr, false);
    if (problem.is_object()) detail = problem.value("detail", problem.value("title", std::string()));
    const std::string message = "Zyte API answered " + std::to_string(answer.status) +
                                (detail.empty() ? std::string() : ": " + detail) + " for " + http::redact_url(request.url);
    // These four statuses travel as Kind::Timeout although nothing timed out; the other failing
    // statuses are thrown as Kind::Other.
    const bool retryable = answer.status == 429 || answer.status == 503 || answer.status == 520 || answer.status == 521;
    throw http::RequestError(retryable ? http::RequestError::Kind::Timeout : http::RequestError::Kind::Other, message);
  }
  const Json result = Json::parse(answer.body, nullptr, false);
  if (!result.is_object()) throw std::runtime_error("Zyte API answer is not a JSON object");
  CrawlResponse response;
  response.url = result.value("url", request.url);
  response.status = result.value("statusCode", 200L);
  response.protocol = "zyte-api";
  if (browser_html) {
    response.body = result.value("browserHtml", std::string());
    // No headers were requested in this mode, so the type is supplied here.
    response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  } else {
    response.body = base::base64_decode(result.value("httpResponseBody", std::string()));
    const Json headers = result.value("httpResponseHeaders", Json::array());
    if (headers.is_array()) {
      for (const Json& h : headers) {
        if (!h.is_object()) continue;
        const std::string name = h.value("name", std::string());
        // The body arrives decoded: its transfer and content encodings no longer apply.
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-encoding" || lower == "transfer-encoding" || lower == "content-length") continue;
        response.headers.push_back({name, h.value("value", std::string())});
      }
    }
  }
  // The envelope cap is looser than the page limit: with 1000000 it admits a base64 page of about
  // 1.5 million bytes, so the decoded size is checked too.
  if (max_size_ && response.body.size() > max_size_)
    throw http::RequestError(http::RequestError::Kind::BodyTooLarge,
                             "page larger than the download maximum size (" + std::to_string(max_size_) + " bytes)");
  return response;
}

void register_builtin_download_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_download_handler(kZyteHandlerName,
                              [](const Settings& settings) { return std::make_shared<ZyteDownloadHandler>(settings); });
  });
}

}  // namespace sorvane::platform::crawler
