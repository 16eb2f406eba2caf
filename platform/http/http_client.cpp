#include "platform/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "base/interruption.hpp"
#include "base/json_file.hpp"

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
  // Silence watch of the read phase (from the moment a request goes out on its connection to
  // the end of the answer): the time of the last byte moved either way, and the totals seen
  // then. While a connection is being set up, the connect bound applies instead.
  double silence_limit_seconds = 0;  // 0: no limit
  bool connecting = true;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_moved = 0;
  bool silent_too_long = false;
  // Rate watch (min_bytes_per_second): from the first report after the final head on, windows
  // of `rate_window_seconds`, each of which must bring at least `min_window_bytes`.
  double rate_window_seconds = 0;
  double min_window_bytes = 0;
  bool head_complete = false;
  bool window_open = false;
  std::chrono::steady_clock::time_point window_start;
  curl_off_t window_start_bytes = 0;
  bool too_slow = false;
  // Compression-bomb watch: the decoded body bytes so far against the bytes received for them.
  std::uint64_t decoded_floor_bytes = 0;
  double max_decoding_ratio = 0;
  std::uint64_t decoded_bytes = 0;
  curl_off_t receive_buffer_bytes = CURL_MAX_WRITE_SIZE;
  bool decoded_too_much = false;
  curl_off_t received_at_refusal = 0;
  // How the answers are read: the status of the answer whose headers are arriving, whether it
  // names a new address, and whether curl follows such an address.
  long head_status = 0;
  bool head_has_location = false;
  bool follows_redirects = false;
  // Streamed exchanges: the handlers, whether the head went out, and what a handler threw.
  const StreamHandlers* stream = nullptr;
  CURL* curl = nullptr;
  bool head_delivered = false;
  std::exception_ptr handler_error;
};

// Hands the head of the final answer to the stream's handler, once.
void deliver_head(Transfer& transfer) {
  if (transfer.head_delivered) return;
  transfer.head_delivered = true;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status ? status : transfer.head_status;
  const char* effective = nullptr;
  curl_easy_getinfo(transfer.curl, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) transfer.response.url = effective;
  if (transfer.stream->on_head) transfer.stream->on_head(transfer.response);
}

// Notes that bytes moved (body, headers, upload): the silence watch counts from here.
void mark_activity(Transfer& transfer) { transfer.last_activity = std::chrono::steady_clock::now(); }

// A new connection is being set up (a socket was made): the connect bound applies.
int on_socket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Transfer*>(user)->connecting = true;
  return CURL_SOCKOPT_OK;
}

// A request is about to go out on its connection: the read phase starts.
int on_request_ready(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->connecting = false;
  mark_activity(*transfer);
  return CURL_PREREQFUNC_OK;
}

// Keeps the silence watch up to date with the bytes moved either way (the answer's wait after an
// upload counts from the last byte sent) and applies the rate watch.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = downloaded + uploaded;
  if (transfer->rate_window_seconds > 0 && transfer->head_complete) {
    if (!transfer->window_open) {
      transfer->window_open = true;
      transfer->window_start = now;
      transfer->window_start_bytes = downloaded;
    } else if (std::chrono::duration<double>(now - transfer->window_start).count() >= transfer->rate_window_seconds) {
      if (static_cast<double>(downloaded - transfer->window_start_bytes) < transfer->min_window_bytes) {
        transfer->too_slow = true;
        return 1;
      }
      transfer->window_start = now;
      transfer->window_start_bytes = downloaded;
    }
  }
  if (moved != transfer->last_moved) {
    transfer->last_moved = moved;
    transfer->last_activity = now;
  }
  return 0;
}

// Whether the decoded body has grown past both bounds of the compression-bomb watch. curl
// counts the received bytes of a chunked answer only after handing over what they decoded to,
// so the count may be one read behind: a full receive buffer is granted on top of it.
bool decodes_to_a_bomb(Transfer& transfer, size_t bytes) {
  transfer.decoded_bytes += bytes;
  if (transfer.max_decoding_ratio <= 0 || transfer.decoded_bytes <= transfer.decoded_floor_bytes) return false;
  curl_off_t received = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  const double allowed = transfer.max_decoding_ratio * static_cast<double>(received + transfer.receive_buffer_bytes);
  if (static_cast<double>(transfer.decoded_bytes) <= allowed) return false;
  transfer.decoded_too_much = true;
  transfer.received_at_refusal = received;
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  mark_activity(*transfer);
  if (decodes_to_a_bomb(*transfer, bytes)) return 0;  // makes curl stop with a write error
  if (transfer->stream) {
    // Exceptions must not cross libcurl: keep the first and stop the transfer.
    try {
      deliver_head(*transfer);
      if (bytes && transfer->stream->on_body) transfer->stream->on_body(std::string_view(data, bytes));
      return bytes;
    } catch (...) {
      transfer->handler_error = std::current_exception();
      return 0;
    }
  }
  // Compared without adding, so no cap near the top of size_t can wrap.
  if (transfer->max_body_bytes && bytes > transfer->max_body_bytes - transfer->response.body.size()) {
    transfer->body_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// The end of an answer's head: the final answer's (not an interim 1xx one, nor a redirect curl
// goes on to follow) starts the rate watch and goes to a stream's handler at once, so the
// handler can refuse it before any body arrives or while none does.
bool on_head_end(Transfer& transfer) {
  if (transfer.head_complete || transfer.head_status < 200) return true;
  const bool redirect = transfer.head_status >= 300 && transfer.head_status < 400;
  if (redirect && transfer.head_has_location && transfer.follows_redirects) return true;
  transfer.head_complete = true;
  if (!transfer.stream) return true;
  // Exceptions must not cross libcurl: keep the first and stop the transfer.
  try {
    deliver_head(transfer);
    return true;
  } catch (...) {
    transfer.handler_error = std::current_exception();
    return false;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  mark_activity(*transfer);
  const std::string_view line = trim(std::string_view(data, bytes));
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new answer (after a redirect or an interim 1xx answer).
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    transfer->head_status = 0;
    transfer->head_has_location = false;
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (first != std::string_view::npos) {
      const std::string_view code = line.substr(first + 1, second == std::string_view::npos ? 3 : second - first - 1);
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
        transfer->head_status = std::stol(std::string(code));
    }
    if (second != std::string_view::npos) transfer->response.reason = std::string(trim(line.substr(second + 1)));
    return bytes;
  }
  // The blank line that ends a head (after the final head, the lines that follow are trailers of
  // a chunked body, kept as headers).
  if (line.empty()) return on_head_end(*transfer) ? bytes : 0;
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Location") && !value.empty()) transfer->head_has_location = true;
    transfer->response.headers.push_back({std::string(name), std::string(value)});
  }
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
    case CURLE_PEER_FAILED_VERIFICATION: return RequestError::Kind::Connection;
    case CURLE_PARTIAL_FILE: return RequestError::Kind::Protocol;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return RequestError::Kind::InvalidUrl;
    case CURLE_TOO_MANY_REDIRECTS: return RequestError::Kind::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return RequestError::Kind::BodyTooLarge;
    default: return RequestError::Kind::Other;
  }
}

// A transfer handle with what it owns. Its exchanges run on a multi handle of its own, which
// also keeps the open connections between them.
struct Easy {
  CURL* handle;
  CURLM* multi;
  curl_slist* headers = nullptr;
  curl_mime* form = nullptr;
  Easy() : handle(curl_easy_init()), multi(curl_multi_init()) {}
  ~Easy() {
    curl_mime_free(form);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    curl_multi_cleanup(multi);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string number_text(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", number);
  return text;
}

long milliseconds(double seconds) { return std::max(1L, static_cast<long>(std::ceil(std::min(seconds, 1e9) * 1000))); }
constexpr long kNoLimitMs = 365L * 24 * 3600 * 1000;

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

namespace {

// Whether the address starts with a scheme and "://": a letter, then letters, digits, "+", "-"
// or ".".
bool has_scheme(std::string_view url) {
  const size_t end = url.find("://");
  if (end == 0 || end == std::string_view::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// How long curl waits for the sockets at most before the loop looks for a stop request again.
constexpr int STOP_ANSWER_MS = 100;

// Runs the transfer set up on `easy` to its end and returns curl's result. The silence watch is
// kept here, between curl's steps, so that it ends a silent answer within a millisecond or so of
// its bound: curl waits for the sockets at most until the bound runs out.
CURLcode run_transfer(Easy& easy, Transfer& transfer) {
  if (!easy.multi) throw RequestError(RequestError::Kind::Other, "could not start an HTTP transfer");
  if (curl_multi_add_handle(easy.multi, easy.handle) != CURLM_OK)
    throw RequestError(RequestError::Kind::Other, "could not start an HTTP transfer");
  struct Detach {
    CURLM* multi;
    CURL* handle;
    ~Detach() { curl_multi_remove_handle(multi, handle); }  // an unfinished exchange is dropped
  } detach{easy.multi, easy.handle};
  const auto failed = [](CURLMcode code) {
    return RequestError(RequestError::Kind::Other, std::string("the transfer failed: ") + curl_multi_strerror(code));
  };
  for (;;) {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(easy.multi, &running); code != CURLM_OK) throw failed(code);
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(easy.multi, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.handle) return message->data.result;
    // A stop request (the user's Ctrl-C) is answered while the server keeps us waiting.
    base::check_stop();
    int wait_ms = STOP_ANSWER_MS;
    if (transfer.silence_limit_seconds > 0 && !transfer.connecting) {
      const double silent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer.last_activity).count();
      const double left = transfer.silence_limit_seconds - silent;
      if (left <= 0) {
        transfer.silent_too_long = true;
        return CURLE_OPERATION_TIMEDOUT;
      }
      wait_ms = static_cast<int>(std::clamp(std::ceil(left * 1000), 1.0, double(STOP_ANSWER_MS)));
    }
    if (const CURLMcode code = curl_multi_poll(easy.multi, nullptr, 0, wait_ms, nullptr); code != CURLM_OK)
      throw failed(code);
  }
}

// One exchange on the handle of `easy` (fresh or reset), which owns its header list and form.
// With `stream`, the body goes to its handlers instead of the response.
Response perform(Easy& easy, const Request& request, const StreamHandlers* stream = nullptr) {
  CURL* curl = easy.handle;
  curl_slist*& headers_out = easy.headers;
  // libcurl reads C strings: a NUL would silently cut the address (another address would be
  // asked), and line breaks in a header would add headers of the caller's text.
  if (request.url.find('\0') != std::string::npos)
    throw RequestError(RequestError::Kind::InvalidUrl, "the address contains a NUL character");
  // libcurl takes an address without a scheme for an http:// one and goes to the network with
  // its guess ("host:8080/page" even as host "host"); an address must say how to reach it.
  if (!has_scheme(request.url)) {
    const std::string shown = redact_url("x://" + request.url).substr(4);  // read as host first
    throw RequestError(RequestError::Kind::InvalidUrl,
                       "Invalid URL '" + shown + "': No scheme supplied. Perhaps you meant https://" + shown + "?");
  }
  for (const auto& header : request.headers)
    if ((header.name + header.value).find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
      throw RequestError(RequestError::Kind::Other, "the header " + header.name + " contains a NUL or line break");
  Transfer transfer;
  transfer.max_body_bytes = stream ? 0 : request.max_body_bytes;
  transfer.stream = stream;
  transfer.curl = curl;
  transfer.response.url = request.url;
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
  const double connect_bound =
      request.connect_timeout_seconds < 0 ? request.timeout_seconds : request.connect_timeout_seconds;
  const double read_bound = request.read_timeout_seconds < 0 ? request.timeout_seconds : request.read_timeout_seconds;
  // curl reads 0 as its built-in 300 s, so "no limit" is a bound nobody reaches.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_bound > 0 ? milliseconds(connect_bound) : kNoLimitMs);
  // Watched by run_transfer to the millisecond (curl's own low-speed check counts whole
  // seconds, so a bound of 0.3 s would wait a full second or more).
  if (read_bound > 0) transfer.silence_limit_seconds = read_bound;
  const double rate_window = request.rate_window_seconds > 0 ? request.rate_window_seconds : read_bound;
  if (request.min_bytes_per_second > 0 && rate_window > 0) {
    transfer.rate_window_seconds = rate_window;
    transfer.min_window_bytes = request.min_bytes_per_second * rate_window;
  }
  transfer.decoded_floor_bytes = request.decoded_floor_bytes;
  transfer.max_decoding_ratio = request.max_decoding_ratio;
  if (request.buffer_size) transfer.receive_buffer_bytes = static_cast<curl_off_t>(request.buffer_size);
  transfer.follows_redirects = request.follow_redirects;
  // The head of a proxy's tunnel is not an answer of the server.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.total_timeout_seconds > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(request.total_timeout_seconds));
  if (request.buffer_size) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
  if (request.max_body_bytes && !stream) {
    // curl takes a signed 64-bit cap; a larger one means "no body is too large" and must not
    // wrap to a negative value, which curl refuses (leaving the early check off).
    constexpr curl_off_t largest = std::numeric_limits<curl_off_t>::max();
    const curl_off_t cap = request.max_body_bytes > static_cast<std::uint64_t>(largest)
                               ? largest
                               : static_cast<curl_off_t>(request.max_body_bytes);
    if (curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, cap) != CURLE_OK)
      throw RequestError(RequestError::Kind::Other, "could not set the body size limit");
  }
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request_ready);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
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
    curl_slist* extended = curl_slist_append(headers_out, line.c_str());
    if (!extended) throw RequestError(RequestError::Kind::Other, "could not build the request headers");
    headers_out = extended;
  }
  if (!request.form.empty() || !request.body.empty()) {
    // No "Expect: 100-continue" round trip before a larger body: servers that do not answer
    // it would cost a second per request.
    curl_slist* extended = curl_slist_append(headers_out, "Expect:");
    if (!extended) throw RequestError(RequestError::Kind::Other, "could not build the request headers");
    headers_out = extended;
  }
  if (headers_out) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_out);

  const CURLcode code = run_transfer(easy, transfer);
  if (transfer.handler_error) std::rethrow_exception(transfer.handler_error);
  if (code != CURLE_OK) {
    const std::string address = redact_url(request.url);
    if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED)
      throw RequestError(RequestError::Kind::BodyTooLarge, request.method + " " + address +
                                                               " failed: the response body exceeds " +
                                                               std::to_string(request.max_body_bytes) + " bytes");
    if (transfer.decoded_too_much)
      throw RequestError(RequestError::Kind::BodyTooLarge,
                         request.method + " " + address + " failed: refused as a compression bomb: its body decoded to " +
                             std::to_string(transfer.decoded_bytes) + " bytes from " +
                             std::to_string(transfer.received_at_refusal) + " received, past " +
                             std::to_string(request.decoded_floor_bytes) + " bytes and " +
                             number_text(request.max_decoding_ratio) + " times what arrived");
    if (transfer.silent_too_long)
      throw RequestError(RequestError::Kind::Timeout, request.method + " " + address + " failed: no data for " +
                                                          seconds_text(transfer.silence_limit_seconds) + " seconds");
    if (transfer.too_slow)
      throw RequestError(RequestError::Kind::Timeout,
                         request.method + " " + address + " failed: fewer than " +
                             number_text(transfer.min_window_bytes) + " bytes arrived in " +
                             number_text(transfer.rate_window_seconds) + " seconds (less than " +
                             number_text(request.min_bytes_per_second) + " bytes a second)");
    std::string detail = error_text[0] ? std::string(trim(error_text)) : std::string(curl_easy_strerror(code));
    // curl's own text may repeat the address; keep credentials out of it too.
    if (request.url != address)
      for (size_t at = detail.find(request.url); at != std::string::npos; at = detail.find(request.url, at))
        detail.replace(at, request.url.size(), address);
    RequestError::Kind kind = kind_of(code);
    if (kind == RequestError::Kind::Timeout) {
      curl_off_t connected_after = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_after);
      if (connected_after == 0) kind = RequestError::Kind::ConnectTimeout;
    }
    if (code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
        code == CURLE_SSL_CERTPROBLEM)
      throw SSLError(request.method + " " + address + " failed: " + detail);
    throw RequestError(kind, request.method + " " + address + " failed: " + detail);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  const char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.response.url = effective ? effective : request.url;
  if (stream) deliver_head(transfer);  // an answer without a body
  return std::move(transfer.response);
}

}  // namespace

Response HttpClient::send(const Request& request) const {
  global_init();
  Easy easy;
  if (!easy.handle) throw RequestError(RequestError::Kind::Other, "could not start an HTTP transfer");
  return perform(easy, request);
}

Response HttpClient::send_streamed(const Request& request, const StreamHandlers& handlers) const {
  global_init();
  Easy easy;
  if (!easy.handle) throw RequestError(RequestError::Kind::Other, "could not start an HTTP transfer");
  return perform(easy, request, &handlers);
}

struct HttpSession::State {
  std::mutex mutex;
  Easy easy;
};

HttpSession::HttpSession() : state_(std::make_unique<State>()) { global_init(); }
HttpSession::~HttpSession() = default;

Response HttpSession::send(const Request& request) const { return exchange(request, nullptr); }

Response HttpSession::send_streamed(const Request& request, const StreamHandlers& handlers) const {
  return exchange(request, &handlers);
}

Response HttpSession::exchange(const Request& request, const StreamHandlers* stream) const {
  std::lock_guard lock(state_->mutex);
  Easy& easy = state_->easy;
  if (!easy.handle) throw RequestError(RequestError::Kind::Other, "could not start an HTTP transfer");
  // Reset drops the options of the last request but keeps the open connections.
  curl_easy_reset(easy.handle);
  curl_slist_free_all(easy.headers);
  easy.headers = nullptr;
  curl_mime_free(easy.form);
  easy.form = nullptr;
  return perform(easy, request, stream);
}

std::string percent_encoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string with_query(const std::string& url, const QueryParams& params) {
  if (params.empty()) return url;
  static const char* hex = "0123456789ABCDEF";
  std::string query;
  auto encode = [&](const std::string& text) {
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') query += static_cast<char>(c);
      else if (c == ' ') query += '+';
      else {
        query += '%';
        query += hex[c >> 4];
        query += hex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    encode(name);
    query += '=';
    encode(value);
  }
  const size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  if (base.find('?') == std::string::npos) base += '?';
  else if (base.back() != '?' && base.back() != '&') base += '&';
  return base + query + fragment;
}

namespace {

// Seconds from a Retry-After value (delta seconds or an HTTP date); nullopt when unreadable.
std::optional<double> retry_after_seconds(const std::string& value) {
  const std::string_view text = trim(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (text.size() > 9) return 1e9;
    return std::stod(std::string(text));
  }
  const time_t when = curl_getdate(std::string(text).c_str(), nullptr);
  if (when < 0) return std::nullopt;
  return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

Response send_with_retries(const HttpClient& client, const Request& request, const RetryRules& rules,
                           const std::function<void(double)>& sleep) {
  const bool method_allowed = contains(rules.allowed_methods, request.method);
  int retries_left = std::max(0, rules.total);
  int consecutive = 0;
  auto wait = [&](double seconds) {
    seconds = std::clamp(seconds, 0.0, std::max(0.0, rules.backoff_max));
    if (seconds <= 0) return;
    if (sleep) sleep(seconds);
    else std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  auto backoff = [&] { return consecutive <= 1 ? 0.0 : rules.backoff_factor * std::pow(2.0, consecutive - 1); };
  for (;;) {
    Response response;
    try {
      response = client.send(request);
    } catch (const RequestError& error) {
      const auto kind = error.kind();
      const bool connect_failure = kind == RequestError::Kind::Connection || kind == RequestError::Kind::ConnectTimeout;
      const bool read_failure = kind == RequestError::Kind::Timeout || kind == RequestError::Kind::Protocol;
      if (retries_left == 0 || !(connect_failure || (read_failure && method_allowed))) throw;
      --retries_left;
      ++consecutive;
      wait(backoff());
      continue;
    }
    const bool listed = std::find(rules.status_forcelist.begin(), rules.status_forcelist.end(), response.status) !=
                        rules.status_forcelist.end();
    if (!listed || !method_allowed) return response;
    if (retries_left == 0)
      throw RequestError(RequestError::Kind::RetryExhausted,
                         request.method + " " + redact_url(request.url) + " failed: Max retries exceeded with url: " +
                             redact_url(request.url) + " (Caused by ResponseError('too many " +
                             std::to_string(response.status) + " error responses'))");
    --retries_left;
    ++consecutive;
    const std::string* retry_after = response.header("Retry-After");
    std::optional<double> told;
    if (rules.respect_retry_after && retry_after &&
        (response.status == 413 || response.status == 429 || response.status == 503))
      told = retry_after_seconds(*retry_after);
    wait(told ? *told : backoff());
  }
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
