#pragma once
// A chat model over an OpenAI-style HTTP API: POST <base_url>/chat/completions with one user
// message; the answer is choices[0].message.content.

#include <string>

namespace sorvane::platform::graph_index {

struct ChatLlmSettings {
  std::string model_name;
  std::string base_url = "https://api.openai.com/v1";
  std::string api_key;
  double timeout_seconds = 120;
};

class ChatLlm {
 public:
  explicit ChatLlm(ChatLlmSettings settings);
  std::string complete(const std::string& prompt) const;
  const ChatLlmSettings& settings() const { return settings_; }

 private:
  ChatLlmSettings settings_;
};

}  // namespace sorvane::platform::graph_index
