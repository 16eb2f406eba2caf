#pragma once
// Replaces the personal data in the text of every element with placeholders, in the language
// detected for the text (or a default), and records in each element's metadata the distinct
// values found ("entities", in first-seen order) and the placeholder mapping ("pii_mapping").
// Elements are processed in parallel within a bound; the result keeps the input order and the
// input is never changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "base/step_names.hpp"
#include "platform/privacy/text_analyzer.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::data_generator::pii_data_generator {

struct PIIOptions {
  std::optional<std::vector<std::string>> pii_entities;  // none: the analyzer's own set
  std::string default_language = "id";
  std::vector<std::string> supported_languages{"en", "id"};
  // An integer of any size, kept as given (a bound beyond 64 bits is no bound but reads back as
  // given); 0 or below: 100.
  Json element_processing_limit = 100;
};

// The lock that serialises language detection across the process. A host whose own code takes
// the same lock (a lock object of its own runtime, say) hands it in; otherwise a lock of the
// library's own serves every instance.
class DetectionLock {
 public:
  virtual ~DetectionLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;  // never throws
};

// A subclass's own `_anonymize_elements`, `_anonymize_element`, `_detect_language` and
// `_anonymize_single_element` are the steps that `generate` runs.
enum class AnonymizationStep {
  kDetectLanguage,
  kAnonymizeSingleElement,
  kAnonymizeElements,
  kAnonymizeElement,
  kCount
};
constexpr common::StepNames<AnonymizationStep> step_names(AnonymizationStep) {
  return {{AnonymizationStep::kDetectLanguage, "_detect_language"},
          {AnonymizationStep::kAnonymizeSingleElement, "_anonymize_single_element"},
          {AnonymizationStep::kAnonymizeElements, "_anonymize_elements"},
          {AnonymizationStep::kAnonymizeElement, "_anonymize_element"}};
}

class PIITextAnonymizationDataGenerator : public BaseDataGenerator {
 public:
  // Answers a language code or throws when the text's language cannot be told.
  using Detector = std::function<std::string(std::string_view)>;

  PIITextAnonymizationDataGenerator(std::shared_ptr<const platform::privacy::TextAnalyzer> analyzer, PIIOptions options,
                                    std::string logger_name = "PIITextAnonymizationDataGenerator",
                                    Detector detector = nullptr, std::shared_ptr<DetectionLock> detection_lock = nullptr);

  // The anonymised copy of an element list (element dictionaries); with the option
  // "pii_enabled" false, std::nullopt: the caller's list is the result.
  std::optional<Json> generate(const Json& elements, const Json& options) override;
  Json anonymize_elements(const Json& elements) const;

  // All the elements, in place, at most `element_processing_limit` at once; returns them in
  // input order. Runs `anonymize_element` for each.
  virtual std::vector<model::Element>& anonymize_records(std::vector<model::Element>& records) const;
  // One element of that run; runs `anonymize_single_element`.
  virtual void anonymize_element(std::size_t index, model::Element& element) const;

  // The detected language when supported, else the default (with a log line saying why).
  // Like the steps above and below, a derived class may replace it.
  virtual std::string detect_language(const std::string& text) const;
  // Anonymises one element in place; the index serves the log lines only. Runs on worker threads.
  virtual void anonymize_single_element(std::size_t index, model::Element& element) const;

  const PIIOptions& options() const { return options_; }
  // The limit as a count of elements in flight: one beyond 64 bits is held at the largest.
  std::int64_t element_bound() const;
  const std::shared_ptr<const platform::privacy::TextAnalyzer>& analyzer() const { return analyzer_; }
  const platform::logging::Logger& logger() const { return logger_; }

 private:
  std::shared_ptr<const platform::privacy::TextAnalyzer> analyzer_;
  PIIOptions options_;
  platform::logging::Logger logger_;
  Detector detector_;
  std::shared_ptr<DetectionLock> detection_lock_;
};

}  // namespace sorvane::data_generator::pii_data_generator
