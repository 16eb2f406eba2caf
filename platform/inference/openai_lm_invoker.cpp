/*
 * Turns prompts and attachments into a chat-completions request and the JSON answer back into
 * plain text. The path runs through invoke: request_body builds the JSON,
 * python_json_dumps_compact serializes it, send delivers it and read_chat_completion_text picks
 * the text out. An answer without choices is an error, while a choice without usable content
 * yields an empty string.
 */
#include "platform/inference/openai_lm_invoker.hpp"

#include "platform/inference/em_invoker.hpp"
#include "base/errors.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::inference {

Json OpenAILMInvoker::request_body(const std::string& system_prompt, const std::string& user_prompt,
                                   const std::vector<Attachment>& attachments) const {
  Json messages = Json::array();
  // An empty system prompt adds no message at all, so the user message is then the first one.
  if (!system_prompt.empty()) messages.push_back(Json{{"role", "system"}, {"content", system_prompt}});
  Json user = Json{{"role", "user"}};
  if (attachments.empty()) {
    // Content is a bare string as long as there is nothing but text; the list of parts is used
    // only with attachments.
    user["content"] = user_prompt;
  } else {
    Json content = Json::array({Json{{"type", "text"}, {"text", user_prompt}}});
    for (const auto& attachment : attachments) {
      // For example, mime type "image/png" with data "AAAA" gives "data:image/png;base64,AAAA".
      const std::string url = attachment.kind == Attachment::Kind::Base64
                                  ? "data:" + attachment.mime_type + ";base64," + attachment.data
                                  : attachment.data;
      content.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
    }
    user["content"] = std::move(content);
  }
  messages.push_back(std::move(user));
  Json body = Json{{"model", model_name_}, {"messages", std::move(messages)}};
  // These are copied last and overwrite, so the two members built above are skipped by name.
  for (auto it = config().default_hyperparameters.begin(); it != config().default_hyperparameters.end(); ++it)
    if (it.key() != "model" && it.key() != "messages") body[it.key()] = it.value();
  return body;
}

LMOutput OpenAILMInvoker::invoke(const std::string& system_prompt, const std::string& user_prompt,
                                 const std::vector<Attachment>& attachments) const {
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + "/chat/completions";
  request.headers.push_back({"Authorization", "Bearer " + api_key_});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = base::python_json_dumps_compact(request_body(system_prompt, user_prompt, attachments), false);
  return LMOutput{read_chat_completion_text(send(std::move(request), "Chat completion service"))};
}

std::string read_chat_completion_text(const Json& answer) {
  // The tests stop at the first failure, so each one can rely on those before it.
  if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
      answer["choices"].empty())
    throw ValueError("Chat completion service answered without a choice");
  const Json& choice = answer["choices"][0];
  if (!choice.is_object() || !choice.contains("message")) return {};
  const Json& message = choice["message"];
  if (!message.is_object() || !message.contains("content")) return {};
  const Json& content = message["content"];
  if (content.is_string()) return content.get<std::string>();
  // Parts are joined in order without a separator; content of another type, such as null, leaves
  // the text empty.
  std::string text;
  if (content.is_array())
    for (const auto& part : content) text += text_member(part, "text");
  return text;
}

}  // namespace sorvane::platform::inference
