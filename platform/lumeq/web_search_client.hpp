#pragma once
// Client of the Lumeq web-search service. The protocol, over HTTP(S) with JSON bodies:
//   POST {base_url}/auth      header "Authorization: Bearer <token>", empty JSON object body;
//                             a 2xx answer accepts the token (its body is not read).
//   POST {base_url}/web/page  same header; body {"source": <address>, "return_html": <bool>,
//                             "json_schema": <JSON Schema object or null>}; the 2xx answer's
//                             JSON body is the payload.
// An error status raises http::HTTPError (with the response), a failed connection
// RequestError Connection, an elapsed time limit ConnectTimeout or Timeout.

#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::lumeq {

struct GetWebPageRequest {
  std::string source;
  bool return_html = false;
  Json json_schema;  // null when no extraction schema is asked for
};

// The largest answer read into memory.
inline constexpr size_t MAX_ANSWER_BYTES = size_t{512} << 20;

class WebSearchClient {
 public:
  explicit WebSearchClient(std::string base_url,
                           std::shared_ptr<const http::HttpClient> client = http::default_client());

  // Presents the token; later calls carry it.
  void authenticate(const std::string& token, std::optional<double> timeout = std::nullopt);

  // The service's payload for the page; `timeout` bounds connecting and every silence (none:
  // no limit).
  Json fetch_web_page(const GetWebPageRequest& request, std::optional<double> timeout = std::nullopt) const;
  // The same payload already in the written form of json.dump(indent=2).
  std::string fetch_web_page_text(const GetWebPageRequest& request, std::optional<double> timeout = std::nullopt) const;

 private:
  http::Response fetch(const GetWebPageRequest& request, std::optional<double> timeout) const;
  http::Response post(const std::string& path, const std::string& body, std::optional<double> timeout) const;
  std::string base_url_;
  std::string token_;
  std::shared_ptr<const http::HttpClient> client_;
};

}  // namespace sorvane::platform::lumeq
