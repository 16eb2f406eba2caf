/*
 * Captions images through a language model and supplies the default session around a converter.
 * The model-based converter turns the options into prompt variables, attaches the image and its
 * context images, invokes the model once and tidies the answer into one caption per line. The
 * default session forwards to its converter, and starting a call only stores the arguments until
 * the result is asked for. Sessions and pending captions hold plain references, so the converter
 * must outlive its session, and the session its pending captions.
 */
#include "platform/multimodal/image_to_caption.hpp"

#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/json_values.hpp"

namespace sorvane::platform::multimodal {

namespace {

// Keeps no state between calls, so calls from several threads at once are as sound as the
// converter's own convert is under them.
class DirectSession : public CaptionSession {
 public:
  explicit DirectSession(BaseImageToCaption& converter) : converter_(converter) {}
  TextResult convert(const std::string& image_source, const Json& options) override {
    return converter_.convert(image_source, options);
  }

 private:
  BaseImageToCaption& converter_;
};

// The prompt text of an option value: text as it is, numbers and the rest in JSON form.
std::string option_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // An explicit null is treated like an option that was left out.
  if (value.is_null()) return ImageToTextConstants::NOT_GIVEN;
  return display_text(value);
}

}  // namespace

namespace {

// Owns copies of the source and the options, because the caller's originals may be gone by the
// time the result is asked for.
class DeferredCaption : public PendingCaption {
 public:
  DeferredCaption(CaptionSession& session, std::string image_source, Json options)
      : session_(session), image_source_(std::move(image_source)), options_(std::move(options)) {}
  // No result is kept, so every call runs a new conversion.
  TextResult result() override { return session_.convert(image_source_, options_); }

 private:
  CaptionSession& session_;
  std::string image_source_;
  Json options_;
};

}  // namespace

std::unique_ptr<PendingCaption> CaptionSession::start(const std::string& image_source, const Json& options) {
  return std::make_unique<DeferredCaption>(*this, image_source, options);
}

std::unique_ptr<CaptionSession> BaseImageToCaption::open_session() { return std::make_unique<DirectSession>(*this); }

const char* const DEFAULT_SYSTEM_PROMPT =
    "You write captions for images taken from documents.\n"
    "Describe what the image shows and what it means in its document, using the context given.\n"
    "A context value of NOT_GIVEN means that nothing is known about it.\n"
    "Further images, when present, show the whole page the image comes from.\n"
    "Write exactly the number of captions asked for, one caption per line, without numbering,\n"
    "bullets, quotation marks or any other text.\n";

const char* const DEFAULT_USER_PROMPT =
    "One-line summary of the image: {image_one_liner}\n"
    "Description of the image: {image_description}\n"
    "Domain knowledge: {domain_knowledge}\n"
    "Number of captions: {number_of_captions}";

// The prefix test is case-sensitive, and whatever fails it, data URLs included, goes to
// from_base64.
inference::Attachment attachment_for_image(const std::string& image_source) {
  if (image_source.starts_with("http://") || image_source.starts_with("https://"))
    return inference::Attachment::from_url(image_source);
  return inference::Attachment::from_base64(image_source);
}

LMBasedImageToCaption::LMBasedImageToCaption(std::shared_ptr<const inference::PromptBuilder> prompt_builder,
                                             std::shared_ptr<const inference::BaseLMInvoker> lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
  // The members are tested, since the parameters are already moved from and empty.
  if (!prompt_builder_) throw ValueError("prompt_builder is required");
  if (!lm_invoker_) throw ValueError("lm_invoker is required");
}

TextResult LMBasedImageToCaption::convert(const std::string& image_source, const Json& options) {
  if (image_source.empty()) throw ValueError("Image source is required");
  std::map<std::string, std::string, std::less<>> variables;
  // Each of these names gets a value even when options is not an object, so no placeholder of the
  // preset user prompt is left unfilled. The preset system prompt tells the model what NOT_GIVEN
  // means.
  for (const char* name : {CaptionConstants::IMAGE_ONE_LINER, CaptionConstants::IMAGE_DESCRIPTION,
                           CaptionConstants::DOMAIN_KNOWLEDGE}) {
    variables[name] = options.is_object() && options.contains(name) ? option_text(options[name])
                                                                     : std::string(ImageToTextConstants::NOT_GIVEN);
  }
  // An absent count becomes "5", the default.
  variables[CaptionConstants::NUMBER_OF_CAPTIONS] =
      options.is_object() && options.contains(CaptionConstants::NUMBER_OF_CAPTIONS)
          ? option_text(options[CaptionConstants::NUMBER_OF_CAPTIONS])
          : std::to_string(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS);

  // The image to caption goes first; the preset system prompt speaks of the further images as the
  // page around it.
  std::vector<inference::Attachment> attachments{attachment_for_image(image_source)};
  if (options.is_object() && options.contains(CaptionConstants::ATTACHMENTS_CONTEXT)) {
    const Json& context = options[CaptionConstants::ATTACHMENTS_CONTEXT];
    // A context that is not an array is ignored, as are items that are empty or not strings.
    if (context.is_array())
      for (const auto& item : context)
        if (item.is_string() && !item.get_ref<const std::string&>().empty())
          attachments.push_back(attachment_for_image(item.get<std::string>()));
  }

  const auto prompt = prompt_builder_->format(variables);
  const inference::LMOutput output = lm_invoker_->invoke(prompt.system, prompt.user, attachments);
  TextResult result;
  // A view into output.text, so output must stay alive through the loop. " A cat \n\n B" becomes
  // "A cat\nB".
  std::string_view rest = output.text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = base::strip_space(rest.substr(0, end));
    if (!line.empty()) {
      // The line feed goes in only between captions, so the result neither begins nor ends with
      // one.
      if (!result.result.empty()) result.result += '\n';
      result.result.append(line);
    }
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

}  // namespace sorvane::platform::multimodal
