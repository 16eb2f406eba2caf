#pragma once
// Client of the Firecrawl page-scraping service, the one call the page downloader makes:
//
//   POST {api_url}/v2/scrape
//        headers "Authorization: Bearer <api key>", "Content-Type: application/json"
//        body    {"url": "<page address>", <options>}   option names in camelCase
//                ("only_main_content" is sent as "onlyMainContent"); values as given
//        answer  {"success": true, "data": {"html": ..., "rawHtml": ..., "metadata": {...}, ...}}
//
// The result is the answer's "data" object without its null members. An error status, or an
// answer with "success" false, is a FirecrawlError carrying the service's "error" text and the
// status. Bounds: 30 s to connect, 300 s of silence while the service scrapes, and
// MAX_ANSWER_BYTES for the answer.

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::firecrawl {

inline constexpr const char* DEFAULT_API_URL = "https://api.firecrawl.dev";
inline constexpr size_t MAX_ANSWER_BYTES = size_t{256} << 20;

// A refusal or failure the service reported (Python: sorvane.platform.firecrawl.FirecrawlError).
http::ServiceError firecrawl_error(std::string message, long status_code);

// "only_main_content" -> "onlyMainContent"; a name without "_" stays as it is.
std::string camel_case(std::string_view name);

// The scrape result of an answer: its "data" object without null members (FirecrawlError for
// a refusal, JSONDecodeError for a body that is not JSON, ValueError when "data" is no object).
Json read_scrape_answer(const http::Response& answer);

class Firecrawl {
 public:
  // An empty address means DEFAULT_API_URL.
  explicit Firecrawl(std::string api_key, std::string api_url = {},
                     std::shared_ptr<const http::HttpClient> client = nullptr);

  const std::string& api_url() const { return api_url_; }

  // Scrapes one page; `options` (a JSON object, or null for none) go into the request body
  // with camelCase names.
  Json scrape(const std::string& url, const Json& options) const;

 private:
  std::string api_key_;
  std::string api_url_;
  std::shared_ptr<const http::HttpClient> client_;
};

}  // namespace sorvane::platform::firecrawl
