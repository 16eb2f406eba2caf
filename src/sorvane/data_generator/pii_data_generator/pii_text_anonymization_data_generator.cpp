/*
 * Anonymises a list of elements with one task per element, run in parallel. generate checks the
 * switch in the options and calls anonymize_elements, which converts the JSON to records, lets
 * anonymize_records spread them over workers, and converts them back. For each element a worker
 * detects the language, has a fresh anonymizer rewrite the text and fills in the metadata. Workers
 * share the analyzer, the options and the detector; calls to the detector pass one at a time
 * through detection_lock_.
 */
#include "sorvane/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/json_values.hpp"
#include "platform/concurrency/parallel_for.hpp"
#include "platform/privacy/language_detector.hpp"
#include "platform/privacy/text_anonymizer.hpp"

namespace sorvane::data_generator::pii_data_generator {

namespace {

// Language detection is serialised across the process; nothing else runs under this lock.
class OwnDetectionLock : public DetectionLock {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

std::shared_ptr<DetectionLock> own_detection_lock() {
  // A function-local static is initialised once even when threads race here, so generators that
  // were given no lock share one mutex.
  static const auto lock = std::make_shared<OwnDetectionLock>();
  return lock;
}

constexpr std::size_t kDefaultLimit = 100;

}  // namespace

PIITextAnonymizationDataGenerator::PIITextAnonymizationDataGenerator(
    std::shared_ptr<const platform::privacy::TextAnalyzer> analyzer, PIIOptions options, std::string logger_name,
    Detector detector, std::shared_ptr<DetectionLock> detection_lock)
    : analyzer_(analyzer ? std::move(analyzer) : std::make_shared<const platform::privacy::TextAnalyzer>()),
      options_(std::move(options)),
      logger_(platform::logging::LoggerManager().get_logger(logger_name)),
      detector_(detector ? std::move(detector) : Detector(&platform::privacy::detect_language)),
      detection_lock_(detection_lock ? std::move(detection_lock) : own_detection_lock()) {
  // A limit that is no integer, 0 or negative becomes 100 here; element_bound relies on this to
  // give a value of at least 1.
  const std::optional<std::int64_t> limit = saturated_integer(options_.element_processing_limit);
  if (!limit || *limit <= 0) options_.element_processing_limit = kDefaultLimit;
}

std::int64_t PIITextAnonymizationDataGenerator::element_bound() const {
  return saturated_integer(options_.element_processing_limit).value_or(static_cast<std::int64_t>(kDefaultLimit));
}

std::string PIITextAnonymizationDataGenerator::detect_language(const std::string& text) const {
  std::string code;
  try {
    // The guard lives inside the try block, so when the detector throws, the lock is released
    // before the handler logs and falls back.
    std::lock_guard<DetectionLock> lock(*detection_lock_);
    code = detector_(text);
  } catch (const std::exception& error) {
    logger_.warning("Failed to detect language with error: %s", error.what());
    return options_.default_language;
  }
  // Codes are compared exactly: with the default options "en" is kept, while "fr" gives "id".
  const auto& supported = options_.supported_languages;
  if (std::find(supported.begin(), supported.end(), code) != supported.end()) return code;
  logger_.debug("Detected language %s is not supported.", code);
  return options_.default_language;
}

void PIITextAnonymizationDataGenerator::anonymize_single_element(std::size_t index, model::Element& element) const {
  const std::string language = detect_language(element.text);
  logger_.debug("[element=%d] Detected language: %s.", index, language);
  // A new anonymizer for each element confines the placeholder mapping read below to this one
  // text.
  platform::privacy::TextAnonymizer anonymizer(analyzer_);
  std::string anonymized = anonymizer.anonymize(element.text, language, options_.pii_entities);

  Json mapping = Json::object();
  Json entities = Json::array();
  std::unordered_set<std::string> seen;
  // The mapping is flattened over the types. If two placeholders stand for the same value, say
  // "Ann", mapping gets two entries but entities one, and the count logged below is 1.
  for (const auto& [type, entries] : anonymizer.deanonymizer_mapping()) {
    for (const auto& [placeholder, value] : entries) {
      mapping[placeholder] = value;
      if (seen.insert(value).second) entities.push_back(value);
    }
  }
  // The element is first written here, so an exception further up leaves its text and metadata as
  // they were.
  element.text = std::move(anonymized);
  element.metadata.set("entities", std::move(entities));
  element.metadata.set("pii_mapping", std::move(mapping));
  logger_.debug("[element=%d] Completed: %d unique PII value(s) found.", index, seen.size());
}

std::vector<model::Element>& PIITextAnonymizationDataGenerator::anonymize_records(
    std::vector<model::Element>& records) const {
  // The cast needs a positive bound, since a negative one would wrap to a huge count. Each task is
  // given its own records[i], so the records need no lock.
  const std::size_t bound = static_cast<std::size_t>(element_bound());
  platform::concurrency::parallel_for(records.size(), platform::concurrency::worker_count(records.size(), bound),
                                      [&](std::size_t i) { anonymize_element(i, records[i]); });
  return records;
}

void PIITextAnonymizationDataGenerator::anonymize_element(std::size_t index, model::Element& element) const {
  anonymize_single_element(index, element);
}

namespace {

// The host's truth of an option value.
bool truthy(const Json& value) {
  // Follows Python's rules: 0, 0.0, "", [] and {} are false, but the string "false" is not empty
  // and so counts as true.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

}  // namespace

std::optional<Json> PIITextAnonymizationDataGenerator::generate(const Json& elements, const Json& options) {
  if (options.is_object()) {
    // A missing switch, or options that are no object, leave anonymisation on; a switch of null
    // turns it off.
    auto enabled = options.find("pii_enabled");
    if (enabled != options.end() && !truthy(*enabled)) {
      logger_.info("PII text anonymization data generator is disabled.");
      return std::nullopt;
    }
  }
  return anonymize_elements(elements);
}

Json PIITextAnonymizationDataGenerator::anonymize_elements(const Json& elements) const {
  const std::size_t count = elements.is_array() ? elements.size() : 0;
  logger_.info("Starting PII text anonymization data generator: %d element(s), concurrency=%d.", count,
               display_text(options_.element_processing_limit));
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  anonymize_records(records);
  Json out = model::Element::to_list_dict(std::move(records));
  logger_.info("Completed PII text anonymization data generator: %d element(s).", count);
  return out;
}

}  // namespace sorvane::data_generator::pii_data_generator
