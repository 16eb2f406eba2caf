#pragma once
// The field checks of the validator records, in the lax mode of a data-model library: values
// that mean the field's type are converted (1 and "yes" to true, 2.0 and " 7 " to 7), anything
// else is reported by field with that library's wording and error type. Each check appends the
// field's error to `errors` and answers none when the field is refused, so that one call of a
// record's constructor reports every offending field at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "sorvane/validator/model/record_arguments.hpp"

namespace sorvane::validator::model {

class RecordFieldChecks {
 public:
  using Value = RecordArguments::Value;

  // A required text field: true when given as text.
  static bool text(const std::string& field, const std::optional<Value>& value, std::vector<FieldError>& errors);
  // A required boolean: a bool; an integer or real equal to 0 or 1; one of the words 0, off, f,
  // false, n, no / 1, on, t, true, y, yes in any case, white space around it ignored.
  static std::optional<bool> boolean(const std::string& field, const std::optional<Value>& value,
                                     std::vector<FieldError>& errors);
  // A required integer: an integer (a bool as 0 or 1); a finite real without fractional part;
  // text that reads as a base-10 integer (see integer_from_text).
  static std::optional<Json> integer(const std::string& field, const std::optional<Value>& value,
                                     std::vector<FieldError>& errors);
  // An optional mapping with text keys: true when given as one.
  static bool text_keyed_mapping(const std::string& field, const Value& value, std::vector<FieldError>& errors);

  // Text as the host's int() reads it after stripping white space: an optional sign, then
  // decimal digits of any script, single underscores allowed between digits; at most 4300
  // digits (the host's default limit for reading integers from text). None otherwise.
  static std::optional<Json> integer_from_text(std::string_view text);
  // The integer a finite real without fractional part equals, exactly; none for any other real.
  static std::optional<Json> integer_from_real(double real);
};

}  // namespace sorvane::validator::model
