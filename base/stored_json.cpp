#include "base/stored_json.hpp"

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_json.hpp"

namespace sorvane::base {

std::string stored_json_text(const Json& value, std::string_view what) {
  if (!texts_are_utf8(value))
    throw ValueError(std::string(what) + " holds text that is not UTF-8 (a lone surrogate) and cannot be stored");
  // One line, non-ASCII kept as UTF-8; NaN and infinities are refused here, as the reader
  // would refuse them later.
  JsonTextStyle style;
  style.indent = -1;
  style.compact = true;
  style.ascii_only = false;
  style.allow_nan = false;
  return json_text(value, style);
}

Json stored_json_value(std::string_view text) { return parse_json_exact(text); }

}  // namespace sorvane::base
