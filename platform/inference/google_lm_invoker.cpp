/*
 * Builds a generateContent request from the prompts and attachments, sends it through the base
 * class's send, which applies the retries, and joins the text parts of the first candidate. The
 * body is built and serialized once, before sending, so repeated attempts carry the same bytes.
 */
#include "platform/inference/google_lm_invoker.hpp"

#include "platform/inference/em_invoker.hpp"
#include "base/errors.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::inference {

// The prompt text is the first part and the attachments follow in their given order.
Json GoogleLMInvoker::request_body(const std::string& system_prompt, const std::string& user_prompt,
                                   const std::vector<Attachment>& attachments) const {
  Json parts = Json::array();
  parts.push_back(Json{{"text", user_prompt}});
  for (const auto& attachment : attachments) {
    if (attachment.kind == Attachment::Kind::Base64)
      parts.push_back(Json{{"inline_data", Json{{"mime_type", attachment.mime_type}, {"data", attachment.data}}}});
    else
      parts.push_back(Json{{"file_data", Json{{"mime_type", attachment.mime_type}, {"file_uri", attachment.data}}}});
  }
  Json body = Json::object();
  // An empty system prompt leaves the member out instead of sending an empty instruction.
  if (!system_prompt.empty()) body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system_prompt}}})}};
  body["contents"] = Json::array({Json{{"role", "user"}, {"parts", std::move(parts)}}});
  // The hyperparameters are passed on under their own names, unchanged; the base constructor has
  // already made sure they form an object.
  if (!config().default_hyperparameters.empty()) body["generationConfig"] = config().default_hyperparameters;
  return body;
}

LMOutput GoogleLMInvoker::invoke(const std::string& system_prompt, const std::string& user_prompt,
                                 const std::vector<Attachment>& attachments) const {
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + "/models/" + model_name_ + ":generateContent";
  request.headers.push_back({"x-goog-api-key", api_key_});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = base::python_json_dumps_compact(request_body(system_prompt, user_prompt, attachments), false);
  return LMOutput{read_gemini_text(send(std::move(request), "Gemini service"))};
}

// A missing candidate is an error, but a candidate without usable content or parts gives an empty
// string. Each member is tested before it is read, because indexing a const Json cannot create a
// missing key.
std::string read_gemini_text(const Json& answer) {
  if (!answer.is_object() || !answer.contains("candidates") || !answer["candidates"].is_array() ||
      answer["candidates"].empty())
    throw ValueError("Gemini service answered without a candidate");
  const Json& candidate = answer["candidates"][0];
  std::string text;
  if (!candidate.is_object() || !candidate.contains("content") || !candidate["content"].is_object()) return text;
  const Json& content = candidate["content"];
  if (!content.contains("parts") || !content["parts"].is_array()) return text;
  for (const auto& part : content["parts"]) {
    // Thought summaries are the model's reasoning, not its answer.
    if (part.is_object() && part.contains("thought") && part["thought"].is_boolean() && part["thought"].get<bool>())
      continue;
    // Parts are joined without a separator: "Hel", a thought and "lo" give "Hello". A part without
    // a string "text" adds nothing.
    text += text_member(part, "text");
  }
  return text;
}

}  // namespace sorvane::platform::inference
