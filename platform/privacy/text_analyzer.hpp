#pragma once
// Finds personal data in text: e-mail addresses, phone numbers, payment card numbers (Luhn
// checked), IBANs (mod-97 checked), IP addresses, web addresses and Indonesian population
// numbers (NIK, with a plausible birth date). Every recogniser is a linear-time RE2 scan plus a
// check of the candidate, so any input is safe to analyse. Thread-safe once built.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::privacy {

struct RecognizerResult {
  std::string entity_type;  // e.g. "EMAIL_ADDRESS"
  std::size_t start = 0;    // byte offsets into the analysed text
  std::size_t end = 0;
  double score = 0;
};

class TextAnalyzer {
 public:
  TextAnalyzer();
  ~TextAnalyzer();
  TextAnalyzer(const TextAnalyzer&) = delete;
  TextAnalyzer& operator=(const TextAnalyzer&) = delete;

  // The entity types this analyzer recognises, in a fixed order.
  static const std::vector<std::string>& supported_entities();

  // Findings that do not overlap, in text order. `entities` limits the types looked for (an
  // unknown name raises ValueError); none means all. The language is accepted as given: the
  // recognisers are the same for every language.
  std::vector<RecognizerResult> analyze(std::string_view text, const std::string& language,
                                        const std::optional<std::vector<std::string>>& entities = std::nullopt) const;

 private:
  struct Recognizers;
  std::unique_ptr<Recognizers> recognizers_;
};

// Checks used by the recognisers, exposed for tests.
bool luhn_valid(std::string_view digits);
bool iban_valid(std::string_view compact);  // upper-case letters and digits, no spaces

}  // namespace sorvane::platform::privacy
