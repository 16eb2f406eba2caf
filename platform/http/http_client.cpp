#include "platform/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "sorvane/utils/json_file.hpp"

namespace sorvane::platform::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Response response;
  size_t max_body_bytes = 0;
  bool body_too_large = false;
  // Silence watch: the time of the last byte moved either way, and the totals seen then.
  double silence_limit_seconds = 0;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_moved = 0;
  bool silent_too_long = false;
};

// Fails the transfer when no byte has moved, up or down, for the time-out: the answer's wait
// after an upload counts from the last byte sent.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = downloaded + uploaded;
  if (moved != transfer->last_moved) {
    transfer->last_moved = moved;
    transfer->last_activity = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - transfer->last_activity).count() > transfer->silence_limit_seconds) {
    transfer->silent_too_long = true;
    return 1;
  }
  return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->max_body_bytes && transfer->response.body.size() + bytes > transfer->max_body_bytes) {
    transfer->body_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = trim(std::string_view(data, bytes));
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new answer (after a redirect or an interim 1xx answer).
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) transfer->response.reason = std::string(trim(line.substr(second + 1)));
    return bytes;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    transfer->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return bytes;
}

RequestError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return RequestError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_PARTIAL_FILE: return RequestError::Kind::Connection;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return RequestError::Kind::InvalidUrl;
    case CURLE_TOO_MANY_REDIRECTS: return RequestError::Kind::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return RequestError::Kind::BodyTooLarge;
    default: return RequestError::Kind::Other;
  }
}

struct Easy {
  CURL* handle;
  curl_slist* headers = nullptr;
  curl_mime* form = nullptr;
  Easy() : handle(curl_easy_init()) {}
  ~Easy() {
    curl_mime_free(form);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

long whole_seconds(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds))); }
long milliseconds(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds * 1000))); }

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const auto& entry : headers)
    if (iequals(entry.name, name)) return &entry.value;
  return nullptr;
}

std::string redact_url(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t authority = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

HTTPError::HTTPError(Response response)
    : RequestError(Kind::Other,
                   std::to_string(response.status) + (response.status < 500 ? " Client Error: " : " Server Error: ") +
                       response.reason + " for url: " + redact_url(response.url)),
      response_(std::move(response)) {}

Json response_json(const Response& response) {
  try {
    return utils::parse_json_text(response.body);
  } catch (const DecodeError& error) {
    throw JSONDecodeError("the answer of " + redact_url(response.url) + " is not JSON: " + error.what());
  } catch (const ValueError& error) {
    throw JSONDecodeError("the answer of " + redact_url(response.url) + " is not JSON: " + error.what());
  }
}

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

void raise_for_status(const Response& response) {
  if (response.status >= 400 && response.status < 600) throw HTTPError(response);
}

Response HttpClient::send(const Request& request) const {
  global_init();
  Easy easy;
  if (!easy.handle) throw RequestError(RequestError::Kind::Other, "could not start an HTTP transfer");
  CURL* curl = easy.handle;
  Transfer transfer;
  transfer.max_body_bytes = request.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "sorvane");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every coding curl decodes
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.timeout_seconds));
  // No byte for `timeout_seconds`: the average speed over that window is below one byte/s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, whole_seconds(request.timeout_seconds));
  if (request.total_timeout_seconds > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(request.total_timeout_seconds));
  if (request.max_body_bytes)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  transfer.silence_limit_seconds = request.timeout_seconds;
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET" && !(request.method == "POST" && !request.form.empty()))
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.form.empty()) {
    easy.form = curl_mime_init(curl);
    if (!easy.form) throw RequestError(RequestError::Kind::Other, "could not build the form");
    for (const auto& part : request.form) {
      curl_mimepart* field = curl_mime_addpart(easy.form);
      const bool built = field && curl_mime_name(field, part.name.c_str()) == CURLE_OK &&
                         curl_mime_data(field, part.data.data(), part.data.size()) == CURLE_OK &&
                         (part.filename.empty() || curl_mime_filename(field, part.filename.c_str()) == CURLE_OK) &&
                         (part.content_type.empty() || curl_mime_type(field, part.content_type.c_str()) == CURLE_OK);
      if (!built) throw RequestError(RequestError::Kind::Other, "could not build the form part '" + part.name + "'");
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, easy.form);
  } else if (!request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  for (const auto& header : request.headers) {
    const std::string line = header.name + ": " + header.value;
    curl_slist* extended = curl_slist_append(easy.headers, line.c_str());
    if (!extended) throw RequestError(RequestError::Kind::Other, "could not build the request headers");
    easy.headers = extended;
  }
  if (!request.form.empty() || !request.body.empty()) {
    // No "Expect: 100-continue" round trip before a larger body: servers that do not answer
    // it would cost a second per request.
    curl_slist* extended = curl_slist_append(easy.headers, "Expect:");
    if (!extended) throw RequestError(RequestError::Kind::Other, "could not build the request headers");
    easy.headers = extended;
  }
  if (easy.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    const std::string address = redact_url(request.url);
    if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED)
      throw RequestError(RequestError::Kind::BodyTooLarge, request.method + " " + address +
                                                               " failed: the response body exceeds " +
                                                               std::to_string(request.max_body_bytes) + " bytes");
    if (transfer.silent_too_long)
      throw RequestError(RequestError::Kind::Timeout, request.method + " " + address + " failed: no data for " +
                                                          seconds_text(request.timeout_seconds) + " seconds");
    std::string detail = error_text[0] ? std::string(trim(error_text)) : std::string(curl_easy_strerror(code));
    // curl's own text may repeat the address; keep credentials out of it too.
    if (request.url != address)
      for (size_t at = detail.find(request.url); at != std::string::npos; at = detail.find(request.url, at))
        detail.replace(at, request.url.size(), address);
    throw RequestError(kind_of(code), request.method + " " + address + " failed: " + detail);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  const char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.response.url = effective ? effective : request.url;
  return std::move(transfer.response);
}

Response HttpClient::get(const std::string& url, double timeout_seconds, size_t max_body_bytes) const {
  Request request;
  request.url = url;
  request.timeout_seconds = timeout_seconds;
  request.max_body_bytes = max_body_bytes;
  return send(request);
}

std::shared_ptr<const HttpClient> default_client() {
  static const auto client = std::make_shared<const HttpClient>();
  return client;
}

}  // namespace sorvane::platform::http
