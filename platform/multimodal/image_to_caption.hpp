#pragma once
// The image-to-caption converter contract, its option names and presets, and the converter
// that captions through a language model (one caption per line of the model's answer).

#include <memory>
#include <string>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/prompt_builder.hpp"
#include "platform/multimodal/schema.hpp"
#include "base/json.hpp"
#include "base/step_names.hpp"

namespace sorvane::platform::multimodal {

// Option names of a caption request; the same names serve as element metadata keys.
struct CaptionConstants {
  static constexpr const char* IMAGE_ONE_LINER = "image_one_liner";
  static constexpr const char* IMAGE_DESCRIPTION = "image_description";
  static constexpr const char* DOMAIN_KNOWLEDGE = "domain_knowledge";
  static constexpr const char* NUMBER_OF_CAPTIONS = "number_of_captions";
  static constexpr const char* ATTACHMENTS_CONTEXT = "attachments_context";
  static constexpr int DEFAULT_NUMBER_OF_CAPTIONS = 5;
};

struct ImageToTextConstants {
  // The value of an option the caller has nothing for.
  static constexpr const char* NOT_GIVEN = "NOT_GIVEN";
};

// A convert call that has begun; its result is still to come.
class PendingCaption {
 public:
  virtual ~PendingCaption() = default;
  // Blocks until the call has ended; its failure arrives as an error.
  virtual TextResult result() = 0;
};

// A run of convert calls made by one caller, for converters that share per-run resources.
class CaptionSession {
 public:
  virtual ~CaptionSession() = default;
  // Safe to call from several threads at once.
  virtual TextResult convert(const std::string& image_source, const Json& options) = 0;
  // Begins a call and returns without waiting for it, so a caller that begins its calls one
  // after another has them begin in that order. By default the call itself runs when its
  // result is asked for.
  virtual std::unique_ptr<PendingCaption> start(const std::string& image_source, const Json& options);
};

// The steps of an image-to-caption converter that a host's subclass gives: the caption data
// generator calls it.
enum class ImageToCaptionStep { kConvert, kCount };
constexpr common::StepNames<ImageToCaptionStep> step_names(ImageToCaptionStep) {
  return {{ImageToCaptionStep::kConvert, "convert"}};
}

class BaseImageToCaption {
 public:
  virtual ~BaseImageToCaption() = default;
  // `image_source`: base64 text, a data URL or an address. `options`: the caption options by
  // CaptionConstants name. Blocking; failures arrive as errors.
  virtual TextResult convert(const std::string& image_source, const Json& options) = 0;
  // The default session passes every call straight to convert.
  virtual std::unique_ptr<CaptionSession> open_session();
};

// Preset prompt templates; their placeholders are the caption option names.
extern const char* const DEFAULT_SYSTEM_PROMPT;
extern const char* const DEFAULT_USER_PROMPT;

class LMBasedImageToCaption : public BaseImageToCaption {
 public:
  LMBasedImageToCaption(std::shared_ptr<const inference::PromptBuilder> prompt_builder,
                        std::shared_ptr<const inference::BaseLMInvoker> lm_invoker);
  static std::shared_ptr<LMBasedImageToCaption> from_lm_components(
      std::shared_ptr<const inference::PromptBuilder> prompt_builder,
      std::shared_ptr<const inference::BaseLMInvoker> lm_invoker) {
    return std::make_shared<LMBasedImageToCaption>(std::move(prompt_builder), std::move(lm_invoker));
  }

  // Sends the image and the pictures of ATTACHMENTS_CONTEXT with the filled prompts; the
  // answer's non-blank lines, trimmed, are the captions (joined by line feeds).
  TextResult convert(const std::string& image_source, const Json& options) override;

  const std::shared_ptr<const inference::PromptBuilder>& prompt_builder() const { return prompt_builder_; }
  const std::shared_ptr<const inference::BaseLMInvoker>& lm_invoker() const { return lm_invoker_; }

 private:
  std::shared_ptr<const inference::PromptBuilder> prompt_builder_;
  std::shared_ptr<const inference::BaseLMInvoker> lm_invoker_;
};

// An attachment for an image given as base64 text, a data URL or an http(s) address.
inference::Attachment attachment_for_image(const std::string& image_source);

}  // namespace sorvane::platform::multimodal
