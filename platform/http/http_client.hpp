#pragma once
// A small blocking HTTP client on libcurl: one request, one response, with the bounds every
// caller needs (time-outs, redirect limits, a cap on the body held in memory). Failures of the
// exchange raise RequestError; an error status becomes HTTPError only through raise_for_status,
// so callers decide whether a 404 is a failure.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/errors.hpp"

namespace sorvane::platform::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as the request body when not empty
  // Bounds the connection set-up and every wait for data: the request fails when no byte
  // arrives for this long. Not a bound on the whole exchange; see total_timeout_seconds.
  double timeout_seconds = 30;
  double total_timeout_seconds = 0;  // bound on the whole exchange; 0 means none
  bool follow_redirects = true;
  long max_redirects = 30;
  // The largest body kept in memory (after content decoding); a larger one fails the request
  // with RequestError::Kind::BodyTooLarge. 0 means no limit.
  size_t max_body_bytes = 0;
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

// A failure of the exchange itself. Messages never hold the user-info part of an address.
class RequestError : public Error {
 public:
  enum class Kind { Connection, Timeout, InvalidUrl, TooManyRedirects, BodyTooLarge, Other };
  RequestError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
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

// Raises HTTPError for a status from 400 to 599: "404 Client Error: Not Found for url: <url>".
void raise_for_status(const Response& response);

// The address without a "user:password@" part, for messages and logs.
std::string redact_url(std::string_view url);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Only http and https are spoken, also on redirects. Environment proxies apply as usual.
  virtual Response send(const Request& request) const;

  // A GET of `url` as given, with the given bounds.
  Response get(const std::string& url, double timeout_seconds, size_t max_body_bytes = 0) const;
};

// The process-wide libcurl client.
std::shared_ptr<const HttpClient> default_client();

}  // namespace sorvane::platform::http
