/*
 * Turns loosely typed argument values into the types a record needs. Each field check either
 * accepts the value or appends one FieldError and returns none or false; a refusal does not throw,
 * so a caller can run the checks in a row and look at the errors at the end. Integers too large
 * for 64 bits are built as decimal digits and handed to big_integer. The functions keep no state
 * of their own; the error list passed in is what they share.
 */
#include "sorvane/validator/model/record_field_checks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::validator::model {

namespace {

using Kind = RecordArguments::Value::Kind;

// Must be in ascending order, since digit_value finds its entry by binary search.
constexpr char32_t kDigitZeros[] = {
#include "sorvane/validator/model/decimal_digit_zeros.inc"
};

// The host's default limit on the digits an integer read from text may have.
constexpr size_t kMaxIntegerDigits = 4300;

// The value of a decimal digit of any script, or -1.
int digit_value(char32_t code_point) {
  // Finds the last zero not above the code point; the digit is the distance from it. From a zero
  // at U+0030, "7" (U+0037) gives 7, while ":" is 10 away and is refused.
  const auto* after = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), code_point);
  if (after == std::begin(kDigitZeros)) return -1;
  const char32_t offset = code_point - *(after - 1);
  return offset < 10 ? static_cast<int>(offset) : -1;
}

// An integer from its sign and decimal digits (no leading zeros unless it is zero).
Json integer_of(bool negative, const std::string& digits) {
  // Negative zero, as in "-0", becomes plain 0.
  const std::string text = (negative && digits != "0" ? "-" : "") + digits;
  std::int64_t small = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), small);
  // from_chars reports an error beyond 64 bits, and the full text then goes to big_integer.
  if (error == std::errc() && end == text.data() + text.size()) return Json(small);
  return big_integer(text);
}

// Decimal digits times two, in place.
void double_digits(std::string& digits) {
  int carry = 0;
  // Works from the last digit: for 75, the 5 gives 0 carry 1, the 7 gives 15, so 5 carry 1, and
  // the final carry put in front makes 150.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int twice = (*it - '0') * 2 + carry;
    *it = static_cast<char>('0' + twice % 10);
    carry = twice / 10;
  }
  if (carry) digits.insert(digits.begin(), static_cast<char>('0' + carry));
}

bool is_word(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

}  // namespace

bool RecordFieldChecks::text(const std::string& field, const std::optional<Value>& value,
                             std::vector<FieldError>& errors) {
  if (!value) {
    errors.push_back({field, "Field required", "missing"});
    return false;
  }
  if (value->kind != Kind::Text) {
    errors.push_back({field, "Input should be a valid string", "string_type"});
    return false;
  }
  return true;
}

// An accepted false is a filled optional, so callers must test for presence, not truth.
std::optional<bool> RecordFieldChecks::boolean(const std::string& field, const std::optional<Value>& value,
                                               std::vector<FieldError>& errors) {
  if (!value) {
    errors.push_back({field, "Field required", "missing"});
    return std::nullopt;
  }
  const FieldError unreadable{field, "Input should be a valid boolean, unable to interpret input", "bool_parsing"};
  switch (value->kind) {
    case Kind::Bool:
      return value->value.get<bool>();
    case Kind::Integer:
    case Kind::Real:
      // Only the numbers 0 and 1 (of either kind) mean a truth value; an integer beyond 64
      // bits is neither.
      if (value->value.is_number() && (value->value == 0 || value->value == 1)) return value->value == 1;
      errors.push_back(unreadable);
      return std::nullopt;
    case Kind::Text: {
      std::string word(base::strip_space(value->value.get_ref<const std::string&>()));
      // Only ASCII letters are folded; " YES " ends up as "yes".
      for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (is_word(word, {"1", "on", "t", "true", "y", "yes"})) return true;
      if (is_word(word, {"0", "off", "f", "false", "n", "no"})) return false;
      errors.push_back(unreadable);
      return std::nullopt;
    }
    default:
      errors.push_back({field, "Input should be a valid boolean", "bool_type"});
      return std::nullopt;
  }
}

std::optional<Json> RecordFieldChecks::integer(const std::string& field, const std::optional<Value>& value,
                                               std::vector<FieldError>& errors) {
  if (!value) {
    errors.push_back({field, "Field required", "missing"});
    return std::nullopt;
  }
  switch (value->kind) {
    case Kind::Bool:
      return Json(value->value.get<bool>() ? 1 : 0);
    case Kind::Integer:
      // Passed on unchanged, so an integer beyond 64 bits keeps its exact value.
      return value->value;
    case Kind::Real:
      if (auto integer = integer_from_real(value->value.get<double>())) return integer;
      errors.push_back(
          {field, "Input should be a valid integer, got a number with a fractional part", "int_from_float"});
      return std::nullopt;
    case Kind::Text:
      if (auto integer = integer_from_text(value->value.get_ref<const std::string&>())) return integer;
      errors.push_back({field, "Input should be a valid integer, unable to parse string as an integer", "int_parsing"});
      return std::nullopt;
    default:
      errors.push_back({field, "Input should be a valid integer", "int_type"});
      return std::nullopt;
  }
}

// Takes a value, not an optional: the caller deals with a field that was left out.
bool RecordFieldChecks::text_keyed_mapping(const std::string& field, const Value& value,
                                           std::vector<FieldError>& errors) {
  // The kind is tested first, because text_keys starts out true for the other kinds too.
  if (value.kind != Kind::Mapping) {
    errors.push_back({field, "Input should be a valid dictionary", "dict_type"});
    return false;
  }
  if (!value.text_keys) {
    errors.push_back({field, "Input should be a valid string", "string_type"});
    return false;
  }
  return true;
}

std::optional<Json> RecordFieldChecks::integer_from_text(std::string_view text) {
  text = base::strip_space(text);
  size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  std::string digits;
  bool after_digit = false;  // an underscore stands only between two digits
  while (pos < text.size()) {
    char32_t code_point = 0;
    const size_t length = base::decode_utf8(text, pos, code_point);
    // Going on with a length of 0 would leave pos where it is and never end the loop.
    if (length == 0) return std::nullopt;
    pos += length;
    if (code_point == U'_') {
      // Refuses "_1" and "1__2"; a trailing underscore, as in "1_", is caught after the loop.
      if (!after_digit) return std::nullopt;
      after_digit = false;
      continue;
    }
    const int digit = digit_value(code_point);
    if (digit < 0) return std::nullopt;
    // Leading zeros count toward the limit, underscores do not.
    if (digits.size() == kMaxIntegerDigits) return std::nullopt;
    digits.push_back(static_cast<char>('0' + digit));
    after_digit = true;
  }
  if (digits.empty() || !after_digit) return std::nullopt;
  // All zeros give npos, and min then keeps the last one: "000" becomes "0", and "007" becomes
  // "7".
  const size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  return integer_of(negative, digits.substr(first));
}

std::optional<Json> RecordFieldChecks::integer_from_real(double real) {
  // floor leaves infinity unchanged, so the equality alone would let it through.
  if (!std::isfinite(real) || real != std::floor(real)) return std::nullopt;
  // Every real below 2**63 in size converts directly.
  if (std::fabs(real) < 9223372036854775808.0) return Json(static_cast<std::int64_t>(real));
  int exponent = 0;
  // fraction lies in [0.5, 1), so scaling it by 2**53 below gives a whole number.
  const double fraction = std::frexp(std::fabs(real), &exponent);
  // real = mantissa * 2**(exponent - 53), exactly, with a 53-bit mantissa.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  std::string digits = std::to_string(mantissa);
  // For 2**63, exponent is 64 and the mantissa 4503599627370496; eleven doublings give
  // 9223372036854775808. Since -2**63 takes this path too but still fits 64 bits, integer_of
  // decides the final form.
  for (int i = 0; i < exponent - 53; ++i) double_digits(digits);
  return integer_of(real < 0, digits);
}

}  // namespace sorvane::validator::model
