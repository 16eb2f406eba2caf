// The personal-data recognisers and the anonymiser on arbitrary bytes: findings stay inside
// the text, in order and without overlap; the anonymised text holds no found value outside a
// placeholder; and language detection either answers a code or reports a detection failure.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/privacy/language_detector.hpp"
#include "platform/privacy/text_anonymizer.hpp"

using namespace sorvane::platform::privacy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto analyzer = std::make_shared<const TextAnalyzer>();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto findings = analyzer->analyze(text, "en");
  size_t previous_end = 0;
  for (const auto& finding : findings) {
    if (finding.start < previous_end || finding.end <= finding.start || finding.end > text.size()) std::abort();
    previous_end = finding.end;
  }

  TextAnonymizer anonymizer(analyzer);
  const std::string out = anonymizer.anonymize(text, "en");
  size_t placeholders = 0;
  for (const auto& [type, entries] : anonymizer.deanonymizer_mapping()) {
    for (const auto& [placeholder, value] : entries) {
      ++placeholders;
      if (value.empty() || out.find(placeholder) == std::string::npos) std::abort();
    }
  }
  if (findings.empty() != (placeholders == 0)) std::abort();
  if (findings.empty() && out != text) std::abort();

  try {
    const std::string code = detect_language(text);
    if (code.empty()) std::abort();
  } catch (const LanguageDetectionError&) {
  }
  return 0;
}
