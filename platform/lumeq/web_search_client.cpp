/*
 * Sends JSON requests to a web service and hands back the answers. authenticate stores the token
 * that later calls attach; both public fetch methods go through fetch, which builds the body, and
 * post, which adds headers and limits and raises on error statuses.
 */
#include "platform/lumeq/web_search_client.hpp"

#include "platform/http/response_json.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::lumeq {

// Trailing slashes are dropped because post appends paths that begin with one: "base/" and "/auth"
// give "base/auth".
WebSearchClient::WebSearchClient(std::string base_url, std::shared_ptr<const http::HttpClient> client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

http::Response WebSearchClient::post(const std::string& path, const std::string& body,
                                     std::optional<double> timeout) const {
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + path;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!token_.empty()) request.headers.push_back({"Authorization", "Bearer " + token_});
  request.body = body;
  // One value bounds both connecting and reading; 0 stands for no limit.
  request.connect_timeout_seconds = timeout ? *timeout : 0;
  request.read_timeout_seconds = timeout ? *timeout : 0;
  request.max_body_bytes = MAX_ANSWER_BYTES;
  http::Response response = client_->send(request);
  http::raise_for_status(response);
  return response;
}

void WebSearchClient::authenticate(const std::string& token, std::optional<double> timeout) {
  // Stored before the request because post reads the token from the member; it stays set even when
  // post throws.
  token_ = token;
  post("/auth", "{}", timeout);
}

http::Response WebSearchClient::fetch(const GetWebPageRequest& request, std::optional<double> timeout) const {
  Json body = Json::object();
  body["source"] = request.source;
  body["return_html"] = request.return_html;
  // Without a schema the member is still sent, as null.
  body["json_schema"] = request.json_schema;
  return post("/web/page", base::python_json_dumps_compact(body, false), timeout);
}

Json WebSearchClient::fetch_web_page(const GetWebPageRequest& request, std::optional<double> timeout) const {
  return http::response_json(fetch(request, timeout));
}

std::string WebSearchClient::fetch_web_page_text(const GetWebPageRequest& request, std::optional<double> timeout) const {
  return http::response_json_text(fetch(request, timeout), 2);
}

}  // namespace sorvane::platform::lumeq
