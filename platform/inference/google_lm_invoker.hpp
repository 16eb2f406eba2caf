#pragma once
// Gemini-style generateContent: POST <base>/models/<name>:generateContent with the key in the
// "x-goog-api-key" header; the system prompt as systemInstruction, the user prompt and the
// images (inline_data for base64, file_data for addresses) as one user turn, the
// hyperparameters as generationConfig.

#include "platform/inference/lm_invoker.hpp"

namespace sorvane::platform::inference {

class GoogleLMInvoker : public BaseLMInvoker {
 public:
  static constexpr const char* DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com/v1beta";
  GoogleLMInvoker(std::string model_id, std::string model_name, std::string api_key, std::string base_url,
                  LMInvokerConfig config);
  LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                  const std::vector<Attachment>& attachments) const override;
  // The request body, for tests and for callers that inspect what is sent.
  Json request_body(const std::string& system_prompt, const std::string& user_prompt,
                    const std::vector<Attachment>& attachments) const;

 private:
  std::string model_name_;
  std::string api_key_;
  std::string base_url_;
};

}  // namespace sorvane::platform::inference
