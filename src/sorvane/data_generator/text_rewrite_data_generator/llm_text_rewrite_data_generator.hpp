#pragma once
// Replaces the text of selected elements with a cleaned, layout-normalised rewrite from a
// language model, with the element's images attached as visual context. One request processor
// per configuration is built on the first call that needs it and cached under the
// configuration key. At most `max_concurrent_requests` requests are in flight; an element
// whose request fails or comes back empty keeps its text (with a warning).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/lm_request_processor.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/awaited.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::data_generator::text_rewrite_data_generator {

inline constexpr const char* DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
extern const char* const DEFAULT_SYSTEM_PROMPT;
extern const char* const DEFAULT_USER_PROMPT;
inline constexpr long long DEFAULT_MAX_CONCURRENT_REQUESTS = 25;

using ApiKeyLookup = std::function<std::string(const std::string& model_id)>;

struct LLMTextRewriteSettings {
  std::string default_model_id = DEFAULT_MODEL_ID;
  std::string default_system_prompt = DEFAULT_SYSTEM_PROMPT;
  std::string default_user_prompt = DEFAULT_USER_PROMPT;
  Json default_text_rewrite_enabled = true;             // read for its truthiness
  Json default_structures_to_rewrite = nullptr;         // null: every structure
  Json default_hyperparameters = Json::object();
  Json default_retry_config = Json::object();
  Json default_include_media_images_as_context = true;  // read for its truthiness
  Json max_concurrent_requests = DEFAULT_MAX_CONCURRENT_REQUESTS;
};

class LLMTextRewriteDataGenerator : public BaseDataGenerator {
 public:
  // ValueError for max_concurrent_requests below 1, TypeError for one that is no number.
  explicit LLMTextRewriteDataGenerator(LLMTextRewriteSettings settings = {}, std::map<std::string, std::string> model_api_keys = {},
                                       std::string logger_name = "LLMTextRewriteDataGenerator");

  std::optional<Json> generate(const Json& elements, const Json& options) override;

  static std::string create_processor_key(const std::string& model_id, const std::string& system_prompt,
                                          const std::string& user_prompt, const Json& retry_config,
                                          const Json& default_hyperparameters);
  // The key as the object makes it: the step `generate` calls.
  std::string processor_key(const std::string& model_id, const std::string& system_prompt,
                            const std::string& user_prompt, const Json& retry_config,
                            const Json& default_hyperparameters) const {
    return create_processor_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
  }
  void ensure_lm_request_processor_initialized(const std::string& processor_key, const std::string& model_id,
                                               const std::string& system_prompt, const std::string& user_prompt,
                                               const Json& retry_config, const Json& default_hyperparameters);
  std::shared_ptr<const platform::inference::LMRequestProcessor> cached_processor(const std::string& key) const;
  std::map<std::string, std::shared_ptr<const platform::inference::LMRequestProcessor>> cached_processors() const;

  using Processor = std::shared_ptr<const platform::inference::LMRequestProcessor>;

  // The steps of `generate` that a derived class may replace (coroutines in the host).
  // `rewrite_all_elements` answers the elements rewritten (bounded concurrency, input order)
  // through `rewrite_element`, which takes its attachments from `media_image_context_of`.
  common::Awaited<std::vector<model::Element>> rewrite_all_elements(const std::vector<model::Element>& elements,
                                                                    const Processor& processor,
                                                                    bool include_media_images_as_context,
                                                                    long long max_concurrent_requests) const;
  common::Awaited<model::Element> rewrite_element(const model::Element& element, const Processor& processor,
                                                  bool include_media_images_as_context) const;
  std::optional<std::vector<platform::inference::Attachment>> media_image_context_of(
      const model::Element& element) const {
    return build_media_image_context(element);
  }
  // The element's image media as attachments, in media order; none when it has no image.
  static std::optional<std::vector<platform::inference::Attachment>> build_media_image_context(
      const model::Element& element);

  // The bound a value gives: ValueError below 1, TypeError for a value that is no number.
  static long long concurrency_bound(const Json& value);

  const LLMTextRewriteSettings& settings() const { return settings_; }
  const platform::logging::Logger& logger() const { return logger_; }
  void set_api_key_lookup(ApiKeyLookup lookup) { api_key_of_ = std::move(lookup); }

 private:
  LLMTextRewriteSettings settings_;
  long long default_max_concurrent_requests_;
  ApiKeyLookup api_key_of_;
  platform::logging::Logger logger_;
  mutable std::mutex cache_mutex_;
  std::map<std::string, std::shared_ptr<const platform::inference::LMRequestProcessor>> processors_;
};

}  // namespace sorvane::data_generator::text_rewrite_data_generator

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator> = step_table(
    step<&data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator::processor_key>(
        "_create_processor_key", {"model_id", "system_prompt", "user_prompt", "retry_config", "default_hyperparameters"}),
    step<&data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator::ensure_lm_request_processor_initialized>(
        "_ensure_lm_request_processor_initialized",
        {"processor_key", "model_id", "system_prompt", "user_prompt", "retry_config", "default_hyperparameters"}),
    step<&data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator::rewrite_all_elements>(
        "_rewrite_all_elements",
        {"elements", "lm_request_processor", "include_media_images_as_context", "max_concurrent_requests"}),
    step<&data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator::rewrite_element>(
        "_rewrite_element", {"element", "lm_request_processor", "include_media_images_as_context"}),
    step<&data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator::media_image_context_of>(
        "_build_media_image_context", {"element"}));
}  // namespace sorvane::common
