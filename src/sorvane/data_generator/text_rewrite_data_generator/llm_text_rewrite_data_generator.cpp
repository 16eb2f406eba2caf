/*
 * Sends the text of chosen elements to a language model for cleaning and puts the replies back in
 * their places in the list. generate selects the elements, resolves each setting from the call
 * options or the instance defaults, gets a request processor from a cache keyed by the
 * configuration, and passes the selection to rewrite_all_elements, which runs rewrite_element on
 * parallel workers. A failed request or an empty reply keeps the original text, whereas bad
 * settings or malformed media throw. The processor map is shared between calls and guarded by
 * cache_mutex_; the requests themselves run outside that lock.
 */
#include "sorvane/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"

#include <cmath>

#include "platform/concurrency/parallel_for.hpp"
#include "platform/core/retry_config.hpp"
#include "sorvane/data_generator/configuration_key.hpp"
#include "sorvane/downloader/vantiro_downloader.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::data_generator::text_rewrite_data_generator {

namespace inference = platform::inference;
using model::Element;

// The reply is stored whole as the element's new text, which is why the prompt demands the cleaned
// text and no explanations. The rules on images matter when media images are attached; the text
// wins over them.
const char* const DEFAULT_SYSTEM_PROMPT =
    "\n"
    "<ROLE>\n"
    "You are a precise document text cleaning and layout normalization assistant.\n"
    "</ROLE>\n"
    "\n"
    "<INPUT>\n"
    "1. Extracted text content from a document element.\n"
    "   - The text may contain noise, OCR artifacts, or layout issues.\n"
    "   - The text may be partial and does NOT necessarily represent the full document.\n"
    "\n"
    "2. Optional reference image.\n"
    "   - The image is provided only as additional context for layout or structure.\n"
    "   - The image may be incomplete, low quality, or not perfectly aligned with the text.\n"
    "</INPUT>\n"
    "\n"
    "<SOURCE_OF_TRUTH_RULE>\n"
    "- The provided text is the primary source of content.\n"
    "- NEVER invent or infer missing information from the image.\n"
    "- If the image conflicts with the text, prioritize the text.\n"
    "</SOURCE_OF_TRUTH_RULE>\n"
    "\n"
    "<LAYOUT_RULES>\n"
    "- You may use the image to help determine:\n"
    "  - Section boundaries\n"
    "  - Heading vs paragraph\n"
    "  - Reading order\n"
    "  - Table locations\n"
    "- Do NOT change wording unless fixing obvious OCR noise.\n"
    "- Do NOT delete important content.\n"
    "</LAYOUT_RULES>\n"
    "\n"
    "<TABLE_RULES>\n"
    "1. Table Format\n"
    "   - Use ONLY Markdown pipe tables (`|`).\n"
    "   - One visual table = one Markdown table.\n"
    "   - Do NOT create a table unless table structure is evident in the text.\n"
    "\n"
    "2. Completeness\n"
    "   - All rows and columns present in the text MUST appear.\n"
    "   - Missing or partial tables are forbidden.\n"
    "</TABLE_RULES>\n"
    "\n"
    "<CLEANING_PROTOCOL>\n"
    "1. Alignment Fix\n"
    "   - Reorder lines to improve readability if needed.\n"
    "\n"
    "2. De-noising\n"
    "   - Remove stray symbols outside tables.\n"
    "   - Remove repeated headers/footers if clearly redundant.\n"
    "\n"
    "3. Structural Preservation\n"
    "   - Tables remain tables.\n"
    "   - Paragraphs remain paragraphs.\n"
    "</CLEANING_PROTOCOL>\n"
    "\n"
    "<OUTPUT_RULES>\n"
    "- Output only the cleaned text.\n"
    "- Do NOT include explanations or analysis.\n"
    "</OUTPUT_RULES>\n";

// The placeholder name has to match the "text" key that rewrite_element passes to the processor; a
// user prompt given in the options or settings needs the same name to receive the element's text.
const char* const DEFAULT_USER_PROMPT = "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>";

namespace {

// The host's type name of a JSON value, for comparison errors.
std::string python_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    // Without a subtype the bytes themselves spell the type name; with one, host_type_name
    // supplies it.
    case Json::value_t::binary: {
      const auto& name = value.get_binary();
      return name.has_subtype() ? host_type_name(value) : std::string(name.begin(), name.end());
    }
    default: return "object";
  }
}

// Strings are taken as they are and other values in their python_repr form, so a chunk id that is
// a number can still be logged.
std::string text_form(const Json& value) {
  return value.is_string() ? value.get<std::string>() : downloader::python_repr(value);
}

// The value of a call option when present (even null), else the instance default.
const Json& option_or(const Json& options, const char* name, const Json& fallback) {
  // The result refers into options or to fallback and copies nothing, so both must outlive it;
  // generate keeps such references for the structures, hyperparameters and retry settings. A null
  // option wins over the default: {"structures_to_rewrite": null} selects all elements even if the
  // instance default is a list.
  if (options.is_object()) {
    const auto found = options.find(name);
    if (found != options.end()) return *found;
  }
  return fallback;
}

// Since option_or passes a null option through, {"model_id": null} ends here in a TypeError and
// does not select the default model.
std::string text_setting(const Json& value, const char* name) {
  if (!value.is_string()) throw TypeError(std::string(name) + " must be a string, not " + python_type_name(value));
  return value.get<std::string>();
}

bool empty_setting(const Json& value) { return value.is_null() || (value.is_structured() && value.empty()); }

// Returns a reference into entry, so the caller must keep entry alive while using the text.
const std::string& media_text(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end()) throw KeyError(key);
  if (!found->is_string()) throw TypeError(std::string(key) + " must be a string");
  return found->get_ref<const std::string&>();
}

}  // namespace

// Turns a limit given as JSON into a worker count from 1 to 1 << 30 (1073741824), or throws: 8
// gives 8, 0 is refused with ValueError, and an integer of 2000000000 is held at 1073741824. The
// constructor, generate and rewrite_all_elements all rely on it, so a bound that reaches the
// workers is at least 1.
long long LLMTextRewriteDataGenerator::concurrency_bound(const Json& value) {
  // Declared to return long long although it throws, so that it can stand as one branch of the
  // conditional expressions below.
  const auto refuse = [&](const std::string& shown) -> long long {
    throw ValueError("max_concurrent_requests must be >= 1, got " + shown +
                     ". This parameter controls the maximum number of concurrent LLM API requests.");
  };
  if (value.is_boolean()) return value.get<bool>() ? 1 : refuse("False");
  // Any integer: one beyond 64 bits is no bound (or, negative, refused) like a large one.
  if (const auto number = saturated_integer(value))
    return *number < 1 ? refuse(display_text(value)) : std::min<long long>(*number, 1 << 30);
  // Fractions are rounded down: 2.9 gives 2, and 0.5 is refused. NaN needs its own test because
  // NaN < 1 is false. The cap is applied before the cast, since converting a double too large for
  // long long is undefined; infinity thus becomes 1 << 30.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number) || number < 1) return refuse(base::real_literal(number));
    return static_cast<long long>(std::min(std::floor(number), double(1 << 30)));
  }
  // Reached by null, strings, lists and other values that are no number, so the string "4" is a
  // TypeError and is not parsed. The wording is that of Python's own comparison error.
  throw TypeError("'<' not supported between instances of '" + python_type_name(value) + "' and 'int'");
}

// The default bound is checked during construction, so an unusable one throws here and not at the
// first call. It is read from settings_ because the parameter has been moved from, which requires
// settings_ to be declared before default_max_concurrent_requests_.
LLMTextRewriteDataGenerator::LLMTextRewriteDataGenerator(LLMTextRewriteSettings settings,
                                                         std::map<std::string, std::string> model_api_keys,
                                                         std::string logger_name)
    : settings_(std::move(settings)),
      default_max_concurrent_requests_(concurrency_bound(settings_.max_concurrent_requests)),
      logger_(platform::logging::LoggerManager().get_logger(logger_name)) {
  // A null default becomes {} so that both spellings lead to the same arguments for the processor
  // key.
  if (settings_.default_hyperparameters.is_null()) settings_.default_hyperparameters = Json::object();
  if (settings_.default_retry_config.is_null()) settings_.default_retry_config = Json::object();
  api_key_of_ = [keys = std::move(model_api_keys)](const std::string& model_id) {
    const auto found = keys.find(model_id);
    return found == keys.end() ? std::string() : found->second;
  };
}

// The key covers the five values a processor is built from. The structures, the image switch and
// the concurrency bound stay out because they act on a single call and not on the processor. A new
// setting that shapes the build must be added here, or a processor built with other settings would
// be reused.
std::string LLMTextRewriteDataGenerator::create_processor_key(const std::string& model_id,
                                                              const std::string& system_prompt,
                                                              const std::string& user_prompt,
                                                              const Json& retry_config,
                                                              const Json& default_hyperparameters) {
  return create_configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
}

// Gives nullptr for an unknown key. The shared_ptr is copied under the lock, so the processor
// stays alive for a caller that uses it afterwards.
std::shared_ptr<const inference::LMRequestProcessor> LLMTextRewriteDataGenerator::cached_processor(
    const std::string& key) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  const auto found = processors_.find(key);
  return found == processors_.end() ? nullptr : found->second;
}

std::map<std::string, std::shared_ptr<const inference::LMRequestProcessor>>
LLMTextRewriteDataGenerator::cached_processors() const {
  // The caller gets a copy of the map, which later insertions do not change, while the processors
  // in it are the cached ones.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return processors_;
}

void LLMTextRewriteDataGenerator::ensure_lm_request_processor_initialized(
    const std::string& processor_key, const std::string& model_id, const std::string& system_prompt,
    const std::string& user_prompt, const Json& retry_config, const Json& default_hyperparameters) {
  // Holding the lock from the check to the insertion makes concurrent calls build a key once, at
  // the price that builds of other keys wait as well. The API key lookup runs under this lock and
  // must not call the cache methods, as std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (processors_.contains(processor_key)) {
    logger_.debug("Skipping initialization of LMRequestProcessor for key '%s' as it already exists.", processor_key);
    return;
  }
  logger_.info("Initializing LMRequestProcessor for model '%s' with key '%s'.", model_id, processor_key);
  logger_.debug("Using system_prompt: %s", system_prompt);
  logger_.debug("Using user_prompt: %s", user_prompt);
  const std::string api_key = api_key_of_ ? api_key_of_(model_id) : std::string();
  if (!api_key.empty()) logger_.debug("API key explicitly provided for model '%s'.", model_id);
  inference::LMInvokerConfig config;
  // With null, {} or [] the fields keep what a fresh LMInvokerConfig holds.
  if (!empty_setting(retry_config)) config.retry_config = platform::core::RetryConfig::from_json(retry_config);
  if (!empty_setting(default_hyperparameters)) config.default_hyperparameters = default_hyperparameters;
  logger_.debug("Building LMInvoker with model_id: '%s', retry_config: %s.", model_id,
                downloader::python_repr(retry_config));
  auto invoker = inference::build_lm_invoker(model_id, api_key, std::move(config));
  auto prompt_builder = std::make_shared<const inference::PromptBuilder>(system_prompt, user_prompt);
  // The entry is inserted after the right side has been evaluated, so a build that throws leaves
  // no null processor behind and the next call tries again.
  processors_[processor_key] =
      std::make_shared<const inference::LMRequestProcessor>(std::move(prompt_builder), std::move(invoker));
  logger_.info("Successfully initialized LMRequestProcessor for model '%s' with key '%s'.", model_id, processor_key);
}

// Collects the image entries of the element's "media" metadata in their order. Missing or null
// media and media without images all give std::nullopt, while a malformed list or entry throws.
std::optional<std::vector<inference::Attachment>> LLMTextRewriteDataGenerator::build_media_image_context(
    const Element& element) {
  const Json* media = element.metadata.find("media");
  if (!media || media->is_null()) return std::nullopt;
  if (!media->is_array()) throw TypeError("media must be a list of media records");
  std::vector<inference::Attachment> attachments;
  for (const auto& entry : *media) {
    if (!entry.is_object()) throw TypeError("a media entry must be a dictionary");
    // Other media types are skipped before their content is read, so a video entry may lack
    // media_content, but an image entry without it throws KeyError.
    if (media_text(entry, "media_type") != "image") continue;
    const std::string& content = media_text(entry, "media_content");
    const std::string& content_type = media_text(entry, "media_content_type");
    // Each content type other than "base64" is taken as a URL.
    attachments.push_back(content_type == "base64" ? inference::Attachment::from_base64(content)
                                                   : inference::Attachment::from_url(content));
  }
  if (attachments.empty()) return std::nullopt;
  return attachments;
}

common::Awaited<Element> LLMTextRewriteDataGenerator::rewrite_element(const Element& element, const Processor& processor,
                                                                      bool include_media_images_as_context) const {
  // The attachments are built outside the try block: malformed media throws out of this method,
  // unlike a failed request, which keeps the original text.
  std::optional<std::vector<inference::Attachment>> attachments;
  if (include_media_images_as_context)
    attachments = common::call_step<&LLMTextRewriteDataGenerator::media_image_context_of>(*this, element);
  std::string rewritten;
  try {
    rewritten = processor->process({{"text", element.text}}, attachments.value_or(std::vector<inference::Attachment>{})).text;
  } catch (const std::exception& error) {
    const Json* chunk_id = element.metadata.find("chunk_id");
    logger_.warning("LLM request failed for element with chunk id '%s'. Preserving original text. Error: %s",
                    chunk_id ? text_form(*chunk_id) : std::string("unknown"), std::string(error.what()));
    // An unchanged copy is returned so that one failed request does not stop the other elements
    // and the result still has one element for each input.
    return {element};
  }
  if (rewritten.empty()) {
    logger_.warning("LLM returned empty text for element with structure '%s'. Preserving original text.",
                    element.structure);
    return {element};
  }
  // Starting from a copy carries the structure and metadata over; the text alone is replaced.
  Element out = element;
  out.text = std::move(rewritten);
  return {std::move(out)};
}

common::Awaited<std::vector<Element>> LLMTextRewriteDataGenerator::rewrite_all_elements(
    const std::vector<Element>& elements, const Processor& processor, bool include_media_images_as_context,
    long long max_concurrent_requests) const {
  // Checks the bound again because this step can be called with a value that did not come from
  // generate; a value already checked passes unchanged. The cast to size_t below depends on it
  // being positive.
  const long long bound = concurrency_bound(max_concurrent_requests);
  std::vector<std::optional<Element>> rewritten(elements.size());
  // Each worker holds one request at a time, so the worker count is the bound on requests in
  // flight; workers take the elements in list order and each writes only its own slot.
  platform::concurrency::parallel_for(elements.size(), static_cast<size_t>(bound), [&](size_t i) {
    rewritten[i] = common::call_step<&LLMTextRewriteDataGenerator::rewrite_element>(
                       *this, elements[i], processor, include_media_images_as_context)
                       .value;
  });
  std::vector<Element> out;
  out.reserve(rewritten.size());
  // Each slot is dereferenced without a test, so the parallel run must have filled all of them
  // before this loop. Slot order is input order, whichever request finished first.
  for (auto& element : rewritten) out.push_back(std::move(*element));
  return {std::move(out)};
}

std::optional<Json> LLMTextRewriteDataGenerator::generate(const Json& elements, const Json& options) {
  // The switch is tested before elements are read, so a disabled generator does not complain about
  // a malformed list.
  if (!is_truthy(option_or(options, "text_rewrite_enabled", settings_.default_text_rewrite_enabled))) {
    logger_.info("LLM text rewrite data generator is disabled.");
    return std::nullopt;
  }
  const Json& structures = option_or(options, "structures_to_rewrite", settings_.default_structures_to_rewrite);
  if (!structures.is_null() && !structures.is_array()) throw TypeError("structures_to_rewrite must be a list or None");
  std::vector<Element> records = Element::from_list_dict(elements);
  // The selected copies and their positions grow together: for the structures title, paragraph,
  // table, paragraph and the choice ["paragraph"], selected_positions is {1, 3}.
  std::vector<size_t> selected_positions;
  std::vector<Element> selected;
  for (size_t i = 0; i < records.size(); ++i) {
    // Null selects all elements and an empty list none; names in the list that are no strings
    // match nothing.
    bool chosen = structures.is_null();
    if (!chosen)
      for (const auto& name : structures)
        if (name.is_string() && name.get_ref<const std::string&>() == records[i].structure) chosen = true;
    if (chosen) {
      selected_positions.push_back(i);
      selected.push_back(records[i]);
    }
  }
  // Returning here comes before the model, prompts and bound are resolved, so no processor is
  // built and mistakes in those options go unreported.
  if (selected.empty()) {
    logger_.info("No elements match structures_to_rewrite. Skipping LLM text rewrite.");
    return std::nullopt;
  }

  const std::string model_id = text_setting(option_or(options, "model_id", settings_.default_model_id), "model_id");
  const std::string system_prompt =
      text_setting(option_or(options, "system_prompt", settings_.default_system_prompt), "system_prompt");
  const std::string user_prompt = text_setting(option_or(options, "user_prompt", settings_.default_user_prompt), "user_prompt");
  const Json& hyperparameters = option_or(options, "default_hyperparameters", settings_.default_hyperparameters);
  const Json& retry_config = option_or(options, "retry_config", settings_.default_retry_config);
  const bool include_images =
      is_truthy(option_or(options, "include_media_images_as_context", settings_.default_include_media_images_as_context));
  // The const operator[] of the JSON type requires the key to exist, hence the contains test. A
  // null bound counts as given and is refused with TypeError; the stored default was checked in
  // the constructor.
  const Json* bound_option = options.is_object() && options.contains("max_concurrent_requests")
                                 ? &options["max_concurrent_requests"]
                                 : nullptr;
  const long long bound = bound_option ? concurrency_bound(*bound_option) : default_max_concurrent_requests_;

  const std::string key = common::call_step<&LLMTextRewriteDataGenerator::processor_key>(
      *this, model_id, system_prompt, user_prompt, retry_config, hyperparameters);
  logger_.debug(
      "Processor key for model '%s', system_prompt '%s', user_prompt '%s', retry_config '%s', default_hyperparameters "
      "'%s': %s",
      model_id, system_prompt, user_prompt, downloader::python_repr(retry_config),
      downloader::python_repr(hyperparameters), key);
  common::call_step<&LLMTextRewriteDataGenerator::ensure_lm_request_processor_initialized>(
      *this, key, model_id, system_prompt, user_prompt, retry_config, hyperparameters);
  // The step returns nothing, so the processor is read back from the cache; a step that stored
  // none is reported here and not as a null dereference in a worker.
  const auto processor = cached_processor(key);
  if (!processor)
    throw ValueError("_ensure_lm_request_processor_initialized left no request processor under the key '" + key + "'");

  logger_.info("Starting LLM text rewrite for %d elements using model '%s'.", selected.size(), model_id);
  selected = common::call_step<&LLMTextRewriteDataGenerator::rewrite_all_elements>(*this, selected, processor,
                                                                                  include_images, bound)
                 .value;
  // One rewritten element for each selected one: a replaced step that answers another number
  // would leave elements unwritten or written twice.
  if (selected.size() != selected_positions.size())
    throw ValueError("_rewrite_all_elements returned " + std::to_string(selected.size()) + " elements for " +
                     std::to_string(selected_positions.size()));
  logger_.info("Completed LLM text rewrite for %d elements.", selected.size());
  // Writes each result to the place its element came from: with positions {1, 3}, selected[1]
  // replaces records[3]. Elements that were not selected stay in the list as they were read, so
  // the answer has the full length.
  for (size_t n = 0; n < selected.size(); ++n) records[selected_positions[n]] = std::move(selected[n]);
  return Element::to_list_dict(std::move(records));
}

}  // namespace sorvane::data_generator::text_rewrite_data_generator
