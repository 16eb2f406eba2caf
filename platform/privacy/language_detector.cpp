/*
 * Hands a text to CLD2 as plain text and returns a short code for the winning language, turning
 * malformed UTF-8, an unknown language or an unreliable guess into LanguageDetectionError.
 */
#include "platform/privacy/language_detector.hpp"

#include <cld2/public/compact_lang_det.h>

#include <climits>

namespace CLD2 {
const char* LanguageCode(Language lang);  // declared in CLD2's internal headers
}

namespace sorvane::platform::privacy {

std::string detect_language(std::string_view text) {
  // CLD2 reads an int length; the leading part of a longer text decides.
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
  bool reliable = false;
  int valid_prefix = 0;
  const CLD2::Language language = CLD2::DetectLanguageCheckUTF8(text.data(), length, true, &reliable, &valid_prefix);
  // CLD2 reports how many leading bytes are well formed, so a count short of the length means
  // malformed input.
  if (valid_prefix < length) throw LanguageDetectionError("Text is not valid UTF-8");
  if (language == CLD2::UNKNOWN_LANGUAGE || !reliable)
    throw LanguageDetectionError("No features in text; the language could not be detected reliably");
  const char* code = CLD2::LanguageCode(language);
  // "un" is CLD2's own code for an unknown language.
  if (!code || !*code || std::string_view(code) == "un")
    throw LanguageDetectionError("No features in text; the language could not be detected reliably");
  return code;
}

}  // namespace sorvane::platform::privacy
