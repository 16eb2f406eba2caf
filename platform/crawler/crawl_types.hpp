#pragma once
// The records the crawl engine and its download handlers exchange: a request as the engine
// schedules it, the response a download produced, and the outcome of one request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::crawler {

// Something a download handler hands back with a response that is neither headers nor body
// (a browser page kept open, say). It lives as long as the response that carries it; a handler
// releases what it holds in the destructor, so nothing stays open when a callback drops it.
class ResponseAttachment {
 public:
  virtual ~ResponseAttachment() = default;
};

struct CrawlRequest {
  uint64_t id = 0;  // given by the engine when the request is scheduled
  std::string url;
  std::string method = "GET";
  std::vector<http::Header> headers;
  std::string body;
  int priority = 0;      // higher first, within one host's queue
  bool dont_filter = false;  // skips the duplicate and off-site filters
  int depth = 0;
  // Hints for the download handlers: the request's plain meta values (the browser flag and
  // its page methods, the Zyte automap switch, ...), as the spider set them.
  Json options = Json::object();
  int max_retry_times = -1;        // -1: the RETRY_TIMES setting
  bool dont_retry = false;
  double download_timeout = -1;    // seconds; -1: the DOWNLOAD_TIMEOUT setting
  bool dont_redirect = false;
  bool dont_obey_robotstxt = false;
  bool handle_httpstatus_all = false;
  std::vector<long> handle_httpstatus_list;
  int retries = 0;  // repetitions already made
};

struct CrawlResponse {
  std::string url;  // the address that answered, after redirects
  long status = 0;
  std::vector<http::Header> headers;
  std::string body;  // decoded (Content-Encoding removed)
  std::string protocol;  // "HTTP/1.1", "HTTP/2", or a handler's own word
  std::shared_ptr<ResponseAttachment> attachment;
  std::string attachment_key;  // the meta key under which the spider sees the attachment
  double latency = 0;          // seconds from the start of the download to the first byte
};

// A failed download: the kind names the failure as callbacks see it ("TimeoutError",
// "DNSLookupError", "ConnectionRefusedError", "ConnectionLost", "HttpError", "IgnoreRequest",
// "ResponseTooLarge", "NotSupported", "DownloadError"), with a message.
struct CrawlFailure {
  std::string kind;
  std::string message;
  bool retryable = false;
};

struct CrawlEvent {
  enum class Kind { Response, Failure };
  Kind kind = Kind::Response;
  uint64_t request_id = 0;
  std::shared_ptr<CrawlResponse> response;  // Response; Failure "HttpError" carries it too
  CrawlFailure failure;
};

}  // namespace sorvane::platform::crawler
