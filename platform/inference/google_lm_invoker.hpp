#pragma once
// Gemini-style generateContent: POST <base>/models/<name>:generateContent with the key in the
// "x-goog-api-key" header; the system prompt as systemInstruction, the user prompt and the
// images (inline_data for base64, file_data for addresses) as one user turn, the
// hyperparameters as generationConfig.

#include "platform/inference/lm_invoker.hpp"

namespace sorvane::platform::inference {

class GoogleLMInvoker : public ServiceLMInvoker {
 public:
  static constexpr const char* DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com/v1beta";
  using ServiceLMInvoker::ServiceLMInvoker;
  LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                  const std::vector<Attachment>& attachments) const override;
  Json request_body(const std::string& system_prompt, const std::string& user_prompt,
                    const std::vector<Attachment>& attachments) const override;
};

}  // namespace sorvane::platform::inference
