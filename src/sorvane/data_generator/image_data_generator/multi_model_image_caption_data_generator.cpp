/*
 * Captions the images in a list of element dictionaries with a model, prompts and invoker settings
 * taken from the options of each call. generate looks for an image element, resolves the options
 * against the defaults, derives a key from them, has a generator built or found under that key,
 * and hands it the whole list. The generators sit in one map shared by concurrent calls;
 * cache_mutex_ guards the map, while captioning runs after the lock is released.
 */
#include "sorvane/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/prompt_builder.hpp"
#include "platform/multimodal/image_to_caption.hpp"
#include "sorvane/data_generator/configuration_key.hpp"
#include "sorvane/downloader/vantiro_downloader.hpp"
#include "base/errors.hpp"

namespace sorvane::data_generator::image_data_generator {

namespace inference = platform::inference;
namespace mm = platform::multimodal;

namespace {

// Returns a pointer into options, so it is valid while options lives unchanged. A key present with
// a null value gives a non-null pointer to a JSON null, which callers can thus tell from a missing
// key.
const Json* option(const Json& options, const char* name) {
  if (!options.is_object()) return nullptr;
  const auto found = options.find(name);
  return found == options.end() ? nullptr : &*found;
}

// The fallback stands in for a missing key alone: {"model_id": null} throws TypeError instead of
// choosing the default model.
std::string text_option(const Json& options, const char* name, const char* fallback) {
  const Json* value = option(options, name);
  if (!value) return fallback;
  if (!value->is_string()) throw TypeError(std::string(name) + " must be a string");
  return value->get<std::string>();
}

bool empty_setting(const Json& value) { return value.is_null() || (value.is_structured() && value.empty()); }

}  // namespace

// The key map is moved into the lookup closure, which owns it from then on; a model id absent from
// the map gives an empty key rather than an error.
MultiModelImageCaptionDataGenerator::MultiModelImageCaptionDataGenerator(std::map<std::string, std::string> model_api_keys,
                                                                         std::string logger_name)
    : logger_(platform::logging::LoggerManager().get_logger(logger_name)) {
  api_key_of_ = [keys = std::move(model_api_keys)](const std::string& model_id) {
    const auto found = keys.find(model_id);
    return found == keys.end() ? std::string() : found->second;
  };
}

// The generator is built from these five values, so a new setting that shapes the build has to
// enter the key too; otherwise a generator built with other settings would be reused.
std::string MultiModelImageCaptionDataGenerator::create_generator_key(const std::string& model_id,
                                                                      const std::string& system_prompt,
                                                                      const std::string& user_prompt,
                                                                      const Json& retry_config,
                                                                      const Json& default_hyperparameters) {
  return create_configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
}

// The shared_ptr is copied under the lock, so the caller can go on using the generator after the
// mutex is released.
std::shared_ptr<ImageCaptionDataGenerator> MultiModelImageCaptionDataGenerator::cached_generator(
    const std::string& generator_key) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  const auto found = generators_.find(generator_key);
  return found == generators_.end() ? nullptr : found->second;
}

std::map<std::string, std::shared_ptr<ImageCaptionDataGenerator>> MultiModelImageCaptionDataGenerator::cached_generators()
    const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return generators_;
}

void MultiModelImageCaptionDataGenerator::ensure_image_caption_generator_initialized(
    const std::string& generator_key, const std::string& model_id, const std::string& system_prompt,
    const std::string& user_prompt, const Json& retry_config, const Json& default_hyperparameters) {
  // The lock is held from the check to the insertion, so builds for different keys also wait for
  // each other, as do lookups in the cache. std::mutex is not recursive: the API key lookup called
  // under it must not call back into the cache methods.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (generators_.contains(generator_key)) {
    logger_.debug("Skipping initialization of image caption data generator for key '%s' as it already exists",
                  generator_key);
    return;
  }
  logger_.info("Initializing image caption data generator for model '%s' with generator key '%s'", model_id,
               generator_key);
  logger_.debug("Using system prompt: %s", system_prompt);
  logger_.debug("Using user prompt: %s", user_prompt);

  const std::string api_key = api_key_of_ ? api_key_of_(model_id) : std::string();
  if (!api_key.empty()) logger_.debug("API Key explicitly provided for model '%s'", model_id);
  inference::LMInvokerConfig config;
  // Empty settings leave the fields of a fresh LMInvokerConfig as they are, so null and {} give
  // the same configuration.
  if (!empty_setting(retry_config)) config.retry_config = platform::core::RetryConfig::from_json(retry_config);
  if (!empty_setting(default_hyperparameters)) config.default_hyperparameters = default_hyperparameters;
  logger_.debug("Building LMInvoker with kwargs: model_id: %s, retry_config: %s", model_id,
                downloader::python_repr(retry_config));
  auto invoker = inference::build_lm_invoker(model_id, api_key, std::move(config));
  auto prompt_builder = std::make_shared<const inference::PromptBuilder>(system_prompt, user_prompt);
  auto converter = mm::LMBasedImageToCaption::from_lm_components(std::move(prompt_builder), std::move(invoker));
  // The right side is evaluated before generators_[generator_key] inserts, so an exception from it
  // leaves no null entry that contains would later take for a finished generator.
  generators_[generator_key] = std::make_shared<ImageCaptionDataGenerator>(std::move(converter));
  logger_.info("Successfully initialized image caption data generator for model '%s' with generator key '%s'",
               model_id, generator_key);
}

std::optional<Json> MultiModelImageCaptionDataGenerator::generate(const Json& elements, const Json& options,
                                                                  const ImageFormatFunc& image_format_func) {
  if (!elements.is_array()) throw TypeError("elements must be a list of element dictionaries");
  // The scan stops at the first image, so elements after it are not checked here. An empty list,
  // or one without images, returns before the options are read.
  bool has_image = false;
  for (const auto& element : elements) {
    if (!element.is_object()) throw TypeError("an element must be a dictionary");
    const auto structure = element.find("structure");
    if (structure == element.end()) throw KeyError("structure");
    if (structure->is_string() && structure->get_ref<const std::string&>() == model::structure::IMAGE) {
      has_image = true;
      break;
    }
  }
  if (!has_image) return std::nullopt;

  const std::string model_id = text_option(options, "model_id", DEFAULT_MODEL_ID);
  const std::string system_prompt = text_option(options, "system_prompt", mm::DEFAULT_SYSTEM_PROMPT);
  const std::string user_prompt = text_option(options, "user_prompt", mm::DEFAULT_USER_PROMPT);
  const Json* hyper_option = option(options, "default_hyperparameters");
  const Json* retry_option = option(options, "retry_config");
  const Json hyperparameters = hyper_option ? *hyper_option : Json::object();
  const Json retry_config = retry_option ? *retry_option : Json::object();

  const std::string key = common::call_step<&MultiModelImageCaptionDataGenerator::generator_key>(
      *this, model_id, system_prompt, user_prompt, retry_config, hyperparameters);
  logger_.debug(
      "Generator key for model '%s', system prompt '%s', user prompt '%s', retry config '%s': %s, default "
      "hyperparameters '%s'",
      model_id, system_prompt, user_prompt, downloader::python_repr(retry_config), key,
      downloader::python_repr(hyperparameters));
  common::call_step<&MultiModelImageCaptionDataGenerator::ensure_image_caption_generator_initialized>(
      *this, key, model_id, system_prompt, user_prompt, retry_config, hyperparameters);
  // The build step returns nothing, so its result is fetched from the cache; the check catches a
  // step that returned without storing a generator.
  const auto generator = cached_generator(key);
  if (!generator)
    throw ValueError("_ensure_image_caption_generator_initialized left no generator under the key '" + key + "'");
  return generator->generate(elements, options, image_format_func);
}

std::optional<Json> MultiModelImageCaptionDataGenerator::generate(const Json& elements, const Json& options) {
  return generate(elements, options, ImageFormatFunc());
}

}  // namespace sorvane::data_generator::image_data_generator
