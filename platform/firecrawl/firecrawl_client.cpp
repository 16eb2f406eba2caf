/*
 * Turns a page address and options into one JSON POST to the scraping service and reduces the
 * answer to the data it holds. scrape() builds the request and passes the response to
 * read_scrape_answer(), which checks the status, then the body's shape, and throws unless there is
 * a data object to return. Scraping changes nothing in the client object, which holds only its
 * settings and a shared HTTP client.
 */
#include "platform/firecrawl/firecrawl_client.hpp"

#include "platform/connectors/brantle_connectors.hpp"
#include "platform/http/response_json.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::firecrawl {

namespace {

constexpr double kConnectSeconds = 30;
constexpr double kSilenceSeconds = 300;

}  // namespace

http::ServiceError firecrawl_error(std::string message, long status_code) {
  return http::ServiceError("sorvane.platform.firecrawl", "FirecrawlError", std::move(message), status_code, "");
}

// An underscore is dropped and raises the next character if that is a lowercase ASCII letter, so
// "a_1b" becomes "a1b". One at the very start is kept: "_a_b" becomes "_aB".
std::string camel_case(std::string_view name) {
  std::string out;
  bool upper_next = false;
  for (char c : name) {
    if (c == '_' && !out.empty()) {
      upper_next = true;
      continue;
    }
    if (upper_next && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper_next = false;
    out += c;
  }
  return out;
}

Json read_scrape_answer(const http::Response& answer) {
  const bool refused = answer.status < 200 || answer.status > 299;
  // Comes before parsing, so an error answer whose body is not JSON is still reported with its
  // status.
  if (refused)
    throw firecrawl_error("Firecrawl answered " + std::to_string(answer.status) + ": " +
                              connectors::answer_error_text(answer),
                          answer.status);
  Json body = http::response_json(answer);
  if (!body.is_object()) throw ValueError("the answer of Firecrawl is not an object");
  // Only an explicit false counts as a refusal; an answer without "success" goes on to the data
  // check.
  if (body.contains("success") && body["success"] == false)
    throw firecrawl_error("Firecrawl could not scrape the page: " + connectors::answer_error_text(answer),
                          answer.status);
  if (!body.contains("data") || !body["data"].is_object()) throw ValueError("the answer of Firecrawl holds no data");
  Json data = std::move(body["data"]);
  Json out = Json::object();
  for (auto it = data.begin(); it != data.end(); ++it)
    if (!it.value().is_null()) out[it.key()] = std::move(it.value());
  return out;
}

// Trailing slashes are removed because scrape() appends a path that starts with one. Without a
// client given, the default one is used.
Firecrawl::Firecrawl(std::string api_key, std::string api_url, std::shared_ptr<const http::HttpClient> client)
    : api_key_(std::move(api_key)),
      api_url_(api_url.empty() ? std::string(DEFAULT_API_URL) : std::move(api_url)),
      client_(client ? std::move(client) : http::default_client()) {
  while (!api_url_.empty() && api_url_.back() == '/') api_url_.pop_back();
}

Json Firecrawl::scrape(const std::string& url, const Json& options) const {
  if (!options.is_null() && !options.is_object()) throw TypeError("the scrape options must be an object");
  Json body = Json::object();
  body["url"] = url;
  if (options.is_object())
    for (auto it = options.begin(); it != options.end(); ++it) {
      const std::string name = camel_case(it.key());
      // Compared after the conversion, so no option can replace the page address set above.
      if (name == "url") throw TypeError("scrape() got multiple values for argument 'url'");
      body[name] = it.value();
    }
  http::Request request;
  request.method = "POST";
  request.url = api_url_ + "/v2/scrape";
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Authorization", "Bearer " + api_key_}};
  // Invalid UTF-8 in the address or options is replaced by U+FFFD; the default handler would throw
  // instead.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.connect_timeout_seconds = kConnectSeconds;
  request.timeout_seconds = kSilenceSeconds;
  request.read_timeout_seconds = kSilenceSeconds;
  request.max_body_bytes = MAX_ANSWER_BYTES;
  return read_scrape_answer(client_->send(request));
}

}  // namespace sorvane::platform::firecrawl
