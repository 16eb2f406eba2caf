/*
 * Sends one prompt as a single user message to a chat completions endpoint and returns the text of
 * the first choice. The constructor checks and normalises the settings once; complete() only reads
 * them, so no conversation is carried from one call to the next.
 */
#include "platform/graph_index/chat_llm.hpp"

#include "platform/inference/em_invoker.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::graph_index {

ChatLlm::ChatLlm(ChatLlmSettings settings) : settings_(std::move(settings)) {
  if (settings_.model_name.empty()) throw ValueError("model_name is required");
  while (!settings_.base_url.empty() && settings_.base_url.back() == '/') settings_.base_url.pop_back();
}

std::string ChatLlm::complete(const std::string& prompt) const {
  http::Request request;
  request.method = "POST";
  request.url = settings_.base_url + "/chat/completions";
  request.headers.push_back({"Content-Type", "application/json"});
  // With no key the header is left out altogether rather than sent with an empty token.
  if (!settings_.api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + settings_.api_key});
  request.body = base::python_json_dumps_compact(Json{{"model", settings_.model_name},
                                                      {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})},
                                                      {"temperature", 0}},
                                                 false);
  request.timeout_seconds = settings_.timeout_seconds;
  request.max_body_bytes = 16u << 20;
  const Json answer = inference::send_model_request(request, "Chat service");
  try {
    // at() throws for a missing member or an empty "choices", which the handler below turns into a
    // ValueError. Content that is present but not a string, such as null, gives an empty text
    // instead.
    const Json& content = answer.at("choices").at(0).at("message").at("content");
    return content.is_string() ? content.get<std::string>() : std::string();
  } catch (const Json::exception&) {
    throw ValueError("Chat service answered with malformed JSON");
  }
}

}  // namespace sorvane::platform::graph_index
