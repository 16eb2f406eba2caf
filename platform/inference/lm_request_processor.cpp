/*
 * Joins a prompt builder and a model invoker: the variables are formatted into a system and a user
 * prompt, which go to the invoker with the attachments.
 */
#include "platform/inference/lm_request_processor.hpp"

#include "base/errors.hpp"

namespace sorvane::platform::inference {

LMRequestProcessor::LMRequestProcessor(std::shared_ptr<const PromptBuilder> prompt_builder,
                                       std::shared_ptr<const BaseLMInvoker> lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
  // Refusing null here lets process use both pointers without checking them.
  if (!prompt_builder_) throw ValueError("prompt_builder is required");
  if (!lm_invoker_) throw ValueError("lm_invoker is required");
}

LMOutput LMRequestProcessor::process(const std::map<std::string, std::string, std::less<>>& variables,
                                     const std::vector<Attachment>& extra_contents) const {
  // If formatting throws, no model request is made.
  const PromptBuilder::Prompt prompt = prompt_builder_->format(variables);
  return lm_invoker_->invoke(prompt.system, prompt.user, extra_contents);
}

}  // namespace sorvane::platform::inference
