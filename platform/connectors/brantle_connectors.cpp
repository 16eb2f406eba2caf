/*
 * Talks to the connectors service over HTTP and turns its JSON answers into checked values. A
 * client hands out an integration handle, which builds an action request; running that request
 * comes back to the client, which sends it and checks the answer. Handles and requests share
 * ownership of the client, so they stay usable after the caller drops its own pointer. All traffic
 * goes through one exchange routine that leaves judging the status to its callers.
 */
#include "platform/connectors/brantle_connectors.hpp"

#include <cctype>

#include "platform/http/response_json.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::connectors {

namespace {

constexpr size_t kSmallAnswerBytes = size_t{1} << 20;
constexpr double kConnectSeconds = 30;
constexpr double kSilenceSeconds = 120;
constexpr size_t kErrorTextBytes = 300;

// The body's start as valid UTF-8 text, for messages.
std::string text_start(const std::string& body) {
  std::string out;
  // The limit applies to the output and is tested before each character, so a character is never
  // cut and the text may end up to 3 bytes past it. An undecodable byte becomes U+FFFD, which
  // takes 3 bytes, so 100 of them already fill the 300.
  for (size_t at = 0; at < body.size() && out.size() < kErrorTextBytes;) {
    char32_t code = 0;
    const size_t length = base::decode_utf8(body, at, code);
    if (length == 0) {
      base::append_utf8(out, 0xfffd);
      ++at;
    } else {
      out.append(body, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace

http::ServiceError connector_error(std::string message, long status_code) {
  return http::ServiceError("sorvane.platform.connectors", "ConnectorError", std::move(message), status_code, "");
}

// The first key holding text wins, in the order listed: {"error": {"code": 5}, "message": "quota"}
// gives "quota". A ValueError while reading the JSON is swallowed, because the caller is already
// reporting a failure and the body's start still serves as its message.
std::string answer_error_text(const http::Response& answer) {
  try {
    const Json body = http::response_json(answer);
    if (body.is_object())
      for (const char* key : {"error", "message", "detail"})
        if (body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
  } catch (const ValueError&) {
  }
  return text_start(answer.body);
}

ConnectorFile connector_file(const Json& data) {
  if (!data.is_object()) throw TypeError("an item's data is not an object");
  const auto name = data.find("filename");
  if (name == data.end() || !name->is_string()) throw ValueError("an item's data has no text 'filename'");
  const auto file = data.find("file");
  if (file == data.end() || !file->is_string()) throw ValueError("an item's data has no base64 text 'file'");
  ConnectorFile out;
  out.filename = name->get<std::string>();
  // The encoded text is read by reference, since copying it would double the memory held for a
  // large file.
  out.file = base::base64_decode(file->get_ref<const std::string&>());
  return out;
}

// The status is judged before the body, so a refusal is reported with the service's own text
// rather than as a missing list. An empty list is a valid answer. The items' "data" is not looked
// at here; `connector_file` checks it.
ConnectorResponse ConnectorResponse::from_answer(const http::Response& answer) {
  if (answer.status < 200 || answer.status > 299)
    throw connector_error("Brantle Connectors answered " + std::to_string(answer.status) + ": " + answer_error_text(answer),
                          answer.status);
  Json body = http::response_json(answer);
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
    throw ValueError("the answer of Brantle Connectors holds no list of items");
  for (const auto& item : body["items"])
    if (!item.is_object()) throw ValueError("an item of the answer of Brantle Connectors is not an object");
  // The list is moved out of `body`, which is why `body` is not const; an action's answer may be
  // large.
  return ConnectorResponse(std::move(body["items"]));
}

ActionRequest::ActionRequest(std::shared_ptr<const BrantleConnectors> client, std::string integration, std::string action)
    : client_(std::move(client)), integration_(std::move(integration)), action_(std::move(action)) {}

// Replaces earlier parameters rather than merging with them. A value that is not an object throws
// before the assignment, leaving the earlier ones in place.
ActionRequest& ActionRequest::params(Json parameters) {
  if (!parameters.is_object()) throw TypeError("the action parameters must be an object");
  params_ = std::move(parameters);
  return *this;
}

ActionRequest& ActionRequest::token(std::string user_token) {
  token_ = std::move(user_token);
  return *this;
}

// Changes nothing in the request, so it can be run again; each run sends a new POST.
ConnectorResponse ActionRequest::run() const { return client_->run_action(integration_, action_, params_, token_); }

Integration::Integration(std::shared_ptr<const BrantleConnectors> client, std::string name)
    : client_(std::move(client)), name_(std::move(name)) {}

// The name is not checked here; an unknown action shows only when the request is run.
ActionRequest Integration::action(std::string action_name) const {
  return ActionRequest(client_, name_, std::move(action_name));
}

// Trailing slashes are dropped because the paths appended later begin with one: "host/api//"
// becomes "host/api", then "host/api/integrations". Without a given HTTP client the object makes
// its own session.
BrantleConnectors::BrantleConnectors(std::string api_key, std::string api_base_url,
                                     std::shared_ptr<const http::HttpClient> client)
    : api_key_(std::move(api_key)),
      base_url_(api_base_url.empty() ? std::string(DEFAULT_API_BASE_URL) : std::move(api_base_url)),
      client_(client ? std::move(client) : std::make_shared<http::HttpSession>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::shared_ptr<BrantleConnectors> BrantleConnectors::create(std::string api_key, std::string api_base_url,
                                                             std::shared_ptr<const http::HttpClient> client) {
  return std::make_shared<BrantleConnectors>(std::move(api_key), std::move(api_base_url), std::move(client));
}

// A null `body` sends neither content nor a Content-Type, and an empty `user_token` leaves out the
// Authorization header. The answer is returned whatever its status, so each caller must check that
// itself.
http::Response BrantleConnectors::exchange(const std::string& method, const std::string& path, const Json* body,
                                           const std::string& user_token, size_t max_body_bytes) const {
  http::Request request;
  request.method = method;
  request.url = base_url_ + path;
  request.headers = {{"Accept", "application/json"}, {"X-API-Key", api_key_}};
  if (!user_token.empty()) request.headers.push_back({"Authorization", "Bearer " + user_token});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  request.connect_timeout_seconds = kConnectSeconds;
  request.timeout_seconds = kSilenceSeconds;
  request.read_timeout_seconds = kSilenceSeconds;
  request.max_body_bytes = max_body_bytes;
  return client_->send(request);
}

ConnectorUser BrantleConnectors::authenticate(const std::string& identifier, const std::string& secret) const {
  const Json body = {{"identifier", identifier}, {"secret", secret}};
  const http::Response answer = exchange("POST", "/auth/token", &body, "", kSmallAnswerBytes);
  // The service's error text might repeat what was sent, so the user's secret and the API key are
  // passed to `without_secrets` before the message goes into an exception. The identifier is left
  // in to tell whose login failed.
  if (answer.status < 200 || answer.status > 299)
    throw connector_error(http::without_secrets("Brantle Connectors refused the user " + identifier + " (" +
                                                    std::to_string(answer.status) + "): " + answer_error_text(answer),
                                                {secret, api_key_}),
                          answer.status);
  const Json reply = http::response_json(answer);
  if (!reply.is_object() || !reply.contains("token") || !reply["token"].is_string())
    throw ValueError("the authentication answer of Brantle Connectors holds no token");
  return ConnectorUser{reply["token"].get<std::string>()};
}

bool BrantleConnectors::user_has_integration(const std::string& integration, const std::string& user_token) const {
  const http::Response answer = exchange("GET", "/integrations", nullptr, user_token, kSmallAnswerBytes);
  if (answer.status < 200 || answer.status > 299)
    throw connector_error("Brantle Connectors answered " + std::to_string(answer.status) +
                              " for the integrations: " + answer_error_text(answer),
                          answer.status);
  const Json reply = http::response_json(answer);
  if (!reply.is_object() || !reply.contains("integrations") || !reply["integrations"].is_array())
    throw ValueError("the integrations answer of Brantle Connectors holds no list of integrations");
  // Entries that are not objects or have no "name" are skipped, not reported as errors. The
  // comparison is exact, including case, and a name that is not text simply does not match.
  for (const auto& entry : reply["integrations"])
    if (entry.is_object() && entry.contains("name") && entry["name"] == integration) return true;
  return false;
}

// `shared_from_this` needs the client to be held by a shared_ptr already, as `create` arranges; on
// a plain local object it throws std::bad_weak_ptr.
Integration BrantleConnectors::connect(const std::string& integration) const {
  return Integration(shared_from_this(), integration);
}

ConnectorResponse BrantleConnectors::run_action(const std::string& integration, const std::string& action,
                                                const Json& params, const std::string& user_token) const {
  // The double braces make an object, {"params": {...}}; a single pair would become a two-element
  // array.
  const Json body = {{"params", params}};
  // The two names are encoded separately, before the joining slashes are added, so those slashes
  // remain separators.
  const std::string path =
      "/integrations/" + http::percent_encoded(integration) + "/actions/" + http::percent_encoded(action);
  return ConnectorResponse::from_answer(exchange("POST", path, &body, user_token, MAX_ACTION_ANSWER_BYTES));
}

}  // namespace sorvane::platform::connectors
