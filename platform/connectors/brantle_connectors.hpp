#pragma once
// Client of Brantle Connectors, the service that holds a user's integrations (Google Drive, ...)
// and runs their actions. The wire shape, JSON over HTTP(S); every request carries the header
// "X-API-Key: <api key>", and the requests made for a user also "Authorization: Bearer <token>":
//
//   POST {base}/auth/token
//        body   {"identifier": "<user identifier>", "secret": "<user secret>"}
//        answer {"token": "<user token>"}
//   GET  {base}/integrations
//        answer {"integrations": [{"name": "google_drive", ...}, ...]}
//   POST {base}/integrations/{integration}/actions/{action}
//        body   {"params": {...}}
//        answer {"items": [{"data": {"filename": "report.pdf", "file": "<base64 bytes>"}}, ...]}
//
// A status outside 200-299 is a ConnectorError with the answer's "error" text (or the start of
// its body) and the status. Path segments are percent-encoded. Answers are read within bounds:
// 30 s to connect, 120 s of silence at most, 1 MiB for the small answers and MAX_ACTION_ANSWER_BYTES
// for an action's.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::connectors {

inline constexpr const char* DEFAULT_API_BASE_URL = "https://api.brantleconnectors.com";
inline constexpr size_t MAX_ACTION_ANSWER_BYTES = size_t{1} << 30;

// A refusal or failure the service reported (Python: sorvane.platform.connectors.ConnectorError).
http::ServiceError connector_error(std::string message, long status_code);

struct ConnectorUser {
  std::string token;
};

// One file an action returned: its name as the service gives it and its whole content.
struct ConnectorFile {
  std::string filename;
  std::string file;
};

// The "data" entry of an item as a file: "filename" a text, "file" base64 text (ValueError
// otherwise; TypeError when the entry is not an object).
ConnectorFile connector_file(const Json& data);

class ConnectorResponse {
 public:
  explicit ConnectorResponse(Json items) : items_(std::move(items)) {}
  // The items of the answer, in its order (each a JSON object).
  const Json& get_all_items() const { return items_; }

  // The answer of an action: ConnectorError for an error status, ValueError when the body is
  // not an object whose "items" is a list of objects.
  static ConnectorResponse from_answer(const http::Response& answer);

 private:
  Json items_;
};

class BrantleConnectors;

// One action of an integration, built up and then run.
class ActionRequest {
 public:
  ActionRequest(std::shared_ptr<const BrantleConnectors> client, std::string integration, std::string action);
  ActionRequest& params(Json parameters);
  ActionRequest& token(std::string user_token);
  ConnectorResponse run() const;

 private:
  std::shared_ptr<const BrantleConnectors> client_;
  std::string integration_;
  std::string action_;
  Json params_ = Json::object();
  std::string token_;
};

// A handle on one integration of the service; no request is made to get one.
class Integration {
 public:
  Integration(std::shared_ptr<const BrantleConnectors> client, std::string name);
  const std::string& name() const { return name_; }
  ActionRequest action(std::string action_name) const;

 private:
  std::shared_ptr<const BrantleConnectors> client_;
  std::string name_;
};

class BrantleConnectors : public std::enable_shared_from_this<BrantleConnectors> {
 public:
  // An empty base address means DEFAULT_API_BASE_URL. Use create() so integrations can share
  // the client.
  static std::shared_ptr<BrantleConnectors> create(std::string api_key, std::string api_base_url = {},
                                                   std::shared_ptr<const http::HttpClient> client = nullptr);

  const std::string& api_base_url() const { return base_url_; }

  ConnectorUser authenticate(const std::string& identifier, const std::string& secret) const;
  bool user_has_integration(const std::string& integration, const std::string& user_token) const;
  Integration connect(const std::string& integration) const;

  // POST {base}/integrations/{integration}/actions/{action} with {"params": params}.
  ConnectorResponse run_action(const std::string& integration, const std::string& action, const Json& params,
                               const std::string& user_token) const;

  BrantleConnectors(std::string api_key, std::string api_base_url, std::shared_ptr<const http::HttpClient> client);

 private:
  http::Response exchange(const std::string& method, const std::string& path, const Json* body,
                          const std::string& user_token, size_t max_body_bytes) const;
  std::string api_key_;
  std::string base_url_;
  std::shared_ptr<const http::HttpClient> client_;
};

// The service's error text of an answer: its "error" (or "message") text, else the start of
// the body.
std::string answer_error_text(const http::Response& answer);

}  // namespace sorvane::platform::connectors
