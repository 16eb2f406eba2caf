#pragma once
// OpenAI-style chat completions: POST <base>/chat/completions with "Authorization: Bearer";
// a system message and a user message whose content lists the text and the images (data URLs
// for base64, the address otherwise); hyperparameters are top-level members of the body.

#include "platform/inference/lm_invoker.hpp"

namespace sorvane::platform::inference {

class OpenAILMInvoker : public ServiceLMInvoker {
 public:
  static constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com/v1";
  using ServiceLMInvoker::ServiceLMInvoker;
  LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                  const std::vector<Attachment>& attachments) const override;
  Json request_body(const std::string& system_prompt, const std::string& user_prompt,
                    const std::vector<Attachment>& attachments) const override;
};

}  // namespace sorvane::platform::inference
