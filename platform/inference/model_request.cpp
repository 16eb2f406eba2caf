/*
 * Sends one request and sorts every outcome into a JSON object or an exception whose type tells
 * the caller whether repeating makes sense. It makes a single attempt; repeating is left to the
 * caller.
 */
#include "platform/inference/em_invoker.hpp"
#include "platform/inference/transport_error.hpp"

namespace sorvane::platform::inference {

std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  // find gives end() for a missing key, so neither a missing member nor one of another type
  // throws.
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json send_model_request(const http::Request& request, const std::string& service) {
  http::Response response;
  try {
    response = http::default_client()->send(request);
  } catch (const http::RequestError& error) {
    using Kind = http::RequestError::Kind;
    // These four kinds keep their identity as TransportError, the type that the retry test in
    // lm_invoker.cpp accepts.
    switch (error.kind()) {
      case Kind::Connection: throw TransportError(TransportError::Kind::Connect, error.what());
      case Kind::ConnectTimeout: throw TransportError(TransportError::Kind::ConnectTimeout, error.what());
      case Kind::Timeout: throw TransportError(TransportError::Kind::Timeout, error.what());
      case Kind::Protocol: throw TransportError(TransportError::Kind::Protocol, error.what());
      // A bad address, a redirect loop or an oversized answer: repeating the request cannot help.
      default: throw ValueError(service + " request failed: " + error.what());
    }
  }
  // The status travels as a number too, so that a retry test can tell 429 from 404 without reading
  // the message.
  if (response.status >= 400)
    throw StatusError(response.status, service + " request failed with status " + std::to_string(response.status) +
                                            (response.reason.empty() ? "" : " " + response.reason));
  // With exceptions turned off, a failed parse yields a discarded value, tested next.
  Json answer = Json::parse(response.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) throw ValueError(service + " answered with malformed JSON");
  return answer;
}

}  // namespace sorvane::platform::inference
