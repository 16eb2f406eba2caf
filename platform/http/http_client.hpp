#pragma once
// A small blocking HTTP client on libcurl: one request, one response, with the bounds every
// caller needs (time-outs, redirect limits, a cap on the body held in memory). Failures of the
// exchange raise RequestError; an error status becomes HTTPError only through raise_for_status,
// so callers decide whether a 404 is a failure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"

namespace sorvane::platform::http {

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body: a plain field (no file name) or a file upload.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain form field
  std::string content_type;  // empty: curl's default for the kind of part
};

// The compression-bomb bounds every request has unless it sets others (see Request).
inline constexpr std::uint64_t DEFAULT_DECODED_FLOOR_BYTES = std::uint64_t{64} << 20;
inline constexpr double DEFAULT_MAX_DECODING_RATIO = 100;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as the request body when not empty
  // When not empty, the body is multipart/form-data with these parts in order (and `body` is
  // not used); the method is POST unless another one is set.
  std::vector<FormPart> form;
  // Bounds the connection set-up and every wait for data: the request fails when no byte
  // arrives for this long. Not a bound on the whole exchange; see total_timeout_seconds.
  double timeout_seconds = 30;
  double total_timeout_seconds = 0;  // bound on the whole exchange; 0 means none
  bool follow_redirects = true;
  long max_redirects = 30;
  // The largest body kept in memory (after content decoding); a larger one fails the request
  // with RequestError::Kind::BodyTooLarge. 0 means no limit.
  size_t max_body_bytes = 0;
  // Separate bounds for the connection set-up and for the silences while reading; a negative
  // value keeps timeout_seconds for that phase, 0 means no limit for it.
  double connect_timeout_seconds = -1;
  double read_timeout_seconds = -1;
  // When positive, the answer must keep up this average rate: counted from the end of its head,
  // in consecutive windows of rate_window_seconds, a window that brings fewer than
  // min_bytes_per_second times its length fails the request (RequestError::Kind::Timeout). A
  // server that sends a byte now and then, never silent for the read bound, is stopped too.
  // 0 means no minimum rate.
  double min_bytes_per_second = 0;
  // The length of those windows; 0 or less takes the read bound (and with no read bound, no
  // minimum rate applies).
  double rate_window_seconds = 0;
  // A body that libcurl decodes (gzip, deflate, br) is refused as a compression bomb, with
  // RequestError::Kind::BodyTooLarge, once its decoded size passes both decoded_floor_bytes and
  // max_decoding_ratio times the bytes received for it. Below the floor any ratio is harmless;
  // above it, real content stays well below the ratio (gzip shrinks prose about 3 times, a
  // package log 11 times, a JSON array of records of one shape 24 times), while a body of
  // zeros shrinks 1029 times, deflate's limit, and stacked or other codings go further. A ratio
  // of 0 turns the check off.
  std::uint64_t decoded_floor_bytes = DEFAULT_DECODED_FLOOR_BYTES;
  double max_decoding_ratio = DEFAULT_MAX_DECODING_RATIO;
  // Proxy for this request ("http://host:port"); empty keeps the environment's proxies.
  std::string proxy;
  // PEM file of the certificate authorities to verify the server against; empty keeps the
  // default trust store.
  std::string ca_file;
  // Size of the receive buffer, and so the largest piece a streamed body arrives in; 0 keeps
  // libcurl's default.
  size_t buffer_size = 0;
};


struct Response {
  long status = 0;
  std::string reason;  // reason phrase of the final status line ("Not Found"), may be empty
  std::string url;     // the address that answered, after redirects
  std::vector<Header> headers;  // of the final answer, in order
  std::string body;

  // The first header of that name, compared without regard to case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// What a streamed exchange does with the answer as it arrives. `on_head` sees the status and
// headers of the final answer (after redirects) once, as soon as its head has arrived and
// before its first body byte, so it can refuse the answer without waiting for a body; `on_body`
// then receives the body in order, in pieces of at most Request::buffer_size bytes. Either may
// throw to stop the exchange: the exception leaves send_streamed unchanged.
struct StreamHandlers {
  std::function<void(const Response& head)> on_head;
  std::function<void(std::string_view piece)> on_body;
};

// A failure of the exchange itself. Messages never hold the user-info part of an address.
class RequestError : public Error {
 public:
  // ConnectTimeout: no connection within the connect bound; Timeout: silence while reading.
  // Protocol: the connection dropped in the middle of the answer. RetryExhausted: a retry
  // policy gave up on error statuses.
  enum class Kind { Connection, Timeout, InvalidUrl, TooManyRedirects, BodyTooLarge, Other, ConnectTimeout, Protocol, RetryExhausted };
  RequestError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A failed TLS handshake or certificate check. Still a connection failure for every caller that
// sorts by kind; callers that treat TLS apart catch this class.
class SSLError : public RequestError {
 public:
  explicit SSLError(std::string message) : RequestError(Kind::Connection, std::move(message)) {}
};

// An answer with an error status (400-599), raised by raise_for_status.
class HTTPError : public RequestError {
 public:
  explicit HTTPError(Response response);
  long status() const { return response_.status; }
  const Response& response() const { return response_; }

 private:
  Response response_;
};


// A refusal or failure that a remote service reports in its own answer (a refused credential,
// a failed job), with the service's message, the HTTP status (0 when there was none) and the
// service's error code. Each service's client names the Python class it surfaces as.
class ServiceError : public Error {
 public:
  ServiceError(std::string python_module, std::string python_class, std::string message, long status_code,
               std::string error_code)
      : Error(std::move(message)),
        python_module_(std::move(python_module)),
        python_class_(std::move(python_class)),
        status_code_(status_code),
        error_code_(std::move(error_code)) {}
  const std::string& python_module() const { return python_module_; }
  const std::string& python_class() const { return python_class_; }
  long status_code() const { return status_code_; }
  const std::string& error_code() const { return error_code_; }

 private:
  std::string python_module_;
  std::string python_class_;
  long status_code_;
  std::string error_code_;
};


// `text` with every occurrence of each non-empty secret replaced by "***", for messages that
// quote a service's words, which might echo a credential back.
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// Raises HTTPError for a status from 400 to 599: "404 Client Error: Not Found for url: <url>".
void raise_for_status(const Response& response);

// The address without a "user:password@" part, for messages and logs.
std::string redact_url(std::string_view url);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Only http and https are spoken, also on redirects. Environment proxies apply as usual.
  virtual Response send(const Request& request) const;
  // The exchange with the body handed to `handlers` instead of kept; returns the head (the
  // final answer without its body). max_body_bytes does not apply.
  virtual Response send_streamed(const Request& request, const StreamHandlers& handlers) const;

  // A GET of `url` as given, with the given bounds.
  Response get(const std::string& url, double timeout_seconds, size_t max_body_bytes = 0) const;
};

// A client that keeps one connection cache across its requests (keep-alive reuse), for the
// components that talk to one service many times. Requests are serialised.
class HttpSession : public HttpClient {
 public:
  HttpSession();
  ~HttpSession() override;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  Response send(const Request& request) const override;
  Response send_streamed(const Request& request, const StreamHandlers& handlers) const override;

 private:
  Response exchange(const Request& request, const StreamHandlers* stream) const;
  struct State;
  std::unique_ptr<State> state_;
};

// `url` with the query parameters appended in order, form-encoded (space as "+", everything
// but letters, digits and "-._~" percent-encoded), before any fragment.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
std::string with_query(const std::string& url, const QueryParams& params);

// A path segment, query value or form value with everything but the unreserved characters
// (letters, digits, "-", "_", ".", "~") escaped as %XX.
std::string percent_encoded(std::string_view text);

// Repetition of failed requests inside a client, in the manner of a connection pool's retry
// rules: up to `total` repetitions for connection failures, for read failures of the allowed
// methods, and for answers whose status is listed (allowed methods only). Waits:
// backoff_factor * 2^(n-1) from the second consecutive repetition on (none before the first),
// capped at 120 s; a Retry-After header of a 413, 429 or 503 answer sets the wait instead
// (seconds or an HTTP date, also capped). Used up on statuses: RequestError RetryExhausted
// "... Max retries exceeded with url: <url> (Caused by ResponseError('too many <status> error
// responses'))"; used up on failures: the last failure.
struct RetryRules {
  int total = 0;
  std::vector<long> status_forcelist;
  std::vector<std::string> allowed_methods = {"GET", "HEAD"};
  double backoff_factor = 0;
  bool respect_retry_after = true;
  double backoff_max = 120;
};

Response send_with_retries(const HttpClient& client, const Request& request, const RetryRules& rules,
                           const std::function<void(double)>& sleep = {});

// The process-wide libcurl client.
std::shared_ptr<const HttpClient> default_client();

}  // namespace sorvane::platform::http
