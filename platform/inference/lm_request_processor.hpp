#pragma once
// One model request from prompt variables: fills the prompt builder's templates and sends the
// prompt with the attachments through the invoker.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/prompt_builder.hpp"

namespace sorvane::platform::inference {

class LMRequestProcessor {
 public:
  LMRequestProcessor(std::shared_ptr<const PromptBuilder> prompt_builder, std::shared_ptr<const BaseLMInvoker> lm_invoker);

  // Blocking; safe to call from several threads at once.
  LMOutput process(const std::map<std::string, std::string, std::less<>>& variables,
                   const std::vector<Attachment>& extra_contents = {}) const;

  const std::shared_ptr<const PromptBuilder>& prompt_builder() const { return prompt_builder_; }
  const std::shared_ptr<const BaseLMInvoker>& lm_invoker() const { return lm_invoker_; }

 private:
  std::shared_ptr<const PromptBuilder> prompt_builder_;
  std::shared_ptr<const BaseLMInvoker> lm_invoker_;
};

}  // namespace sorvane::platform::inference
