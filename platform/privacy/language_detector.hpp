#pragma once
// The language of a text, by CLD2.

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::platform::privacy {

// A text whose language cannot be told reliably (too short, unknown, mixed, not UTF-8).
class LanguageDetectionError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The ISO 639-1 style code ("en", "id", "fr", ...) of the text's language.
std::string detect_language(std::string_view text);

}  // namespace sorvane::platform::privacy
