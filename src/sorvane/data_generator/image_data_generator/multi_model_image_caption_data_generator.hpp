#pragma once
// Captions image elements with a language model chosen per call. For each distinct captioning
// configuration (model id, prompts, retry settings, hyperparameters) one image caption
// generator is built on the first call that meets an image element, cached under the
// configuration key and reused; a list without image elements builds and contacts nothing.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"
#include "sorvane/data_generator/image_data_generator/image_caption_data_generator.hpp"

namespace sorvane::data_generator::image_data_generator {

inline constexpr const char* DEFAULT_MODEL_ID = "google/gemini-2.5-flash";

// The API key stored for a model id ("" when none); read only when a generator is built.
using ApiKeyLookup = std::function<std::string(const std::string& model_id)>;

class MultiModelImageCaptionDataGenerator : public BaseDataGenerator {
 public:
  explicit MultiModelImageCaptionDataGenerator(std::map<std::string, std::string> model_api_keys = {},
                                               std::string logger_name = "MultiModelImageCaptionDataGenerator");

  std::optional<Json> generate(const Json& elements, const Json& options) override;
  std::optional<Json> generate(const Json& elements, const Json& options, const ImageFormatFunc& image_format_func);

  static std::string create_generator_key(const std::string& model_id, const std::string& system_prompt,
                                          const std::string& user_prompt, const Json& retry_config,
                                          const Json& default_hyperparameters);
  // The key as the object makes it: the step `generate` calls.
  std::string generator_key(const std::string& model_id, const std::string& system_prompt,
                            const std::string& user_prompt, const Json& retry_config,
                            const Json& default_hyperparameters) const {
    return create_generator_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
  }

  // Builds and caches the generator for `generator_key` unless it is cached; a failed build
  // caches nothing. Guarded by the cache's mutex, so concurrent calls build a key once.
  void ensure_image_caption_generator_initialized(const std::string& generator_key, const std::string& model_id,
                                                  const std::string& system_prompt, const std::string& user_prompt,
                                                  const Json& retry_config, const Json& default_hyperparameters);

  std::shared_ptr<ImageCaptionDataGenerator> cached_generator(const std::string& generator_key) const;
  std::map<std::string, std::shared_ptr<ImageCaptionDataGenerator>> cached_generators() const;

  // Replaces where API keys are read from (the host's own, live map).
  void set_api_key_lookup(ApiKeyLookup lookup) { api_key_of_ = std::move(lookup); }
  const platform::logging::Logger& logger() const { return logger_; }

 private:
  ApiKeyLookup api_key_of_;
  platform::logging::Logger logger_;
  mutable std::mutex cache_mutex_;
  std::map<std::string, std::shared_ptr<ImageCaptionDataGenerator>> generators_;
};

}  // namespace sorvane::data_generator::image_data_generator

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<data_generator::image_data_generator::MultiModelImageCaptionDataGenerator> = step_table(
    step<&data_generator::image_data_generator::MultiModelImageCaptionDataGenerator::generator_key>(
        "_create_generator_key", {"model_id", "system_prompt", "user_prompt", "retry_config", "default_hyperparameters"}),
    step<&data_generator::image_data_generator::MultiModelImageCaptionDataGenerator::
             ensure_image_caption_generator_initialized>(
        "_ensure_image_caption_generator_initialized",
        {"generator_key", "model_id", "system_prompt", "user_prompt", "retry_config", "default_hyperparameters"}));
}  // namespace sorvane::common
