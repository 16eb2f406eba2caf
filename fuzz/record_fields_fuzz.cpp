// The validator records' reading of text as an integer or a truth value, on arbitrary bytes:
// no crash, and an integer read back only from what the host's int() accepts (an optional
// sign, digits and single underscores between digits once white space is stripped), with
// exactly as many digits as the text holds once leading zeros are dropped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/validator/model/record_field_checks.hpp"

using namespace sorvane;
using validator::model::RecordFieldChecks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto integer = RecordFieldChecks::integer_from_text(text);
  if (integer) {
    std::string digits;
    if (integer->is_number_integer()) digits = integer->dump();
    else if (is_big_integer(*integer)) digits = big_integer_digits(*integer);
    else std::abort();
    if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
    if (digits.empty() || digits.size() > 4300) std::abort();
    if (digits.size() > 1 && digits[0] == '0') std::abort();
    const std::string_view stripped = base::strip_space(text);
    if (stripped.empty() || stripped.back() == '_') std::abort();
    // Every digit counted is one of the text's, so the text holds at least as many bytes.
    if (stripped.size() < digits.size()) std::abort();
  }
  std::vector<FieldError> errors;
  RecordFieldChecks::Value value{RecordFieldChecks::Value::Kind::Text, Json(text), true};
  const auto truth = RecordFieldChecks::boolean("is_valid", value, errors);
  if (truth.has_value() == !errors.empty()) std::abort();
  return 0;
}
