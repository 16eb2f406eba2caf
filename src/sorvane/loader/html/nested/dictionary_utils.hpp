#pragma once
// Small in-place operations on the dictionaries of the nested content tree.

#include <string>

#include "base/json.hpp"

namespace sorvane::loader::html::nested {

class DictionaryUtils {
 public:
  // Sets the key unless the value is null (empty texts and zero are set).
  static Json& add_or_skip_value(Json& dictionary, const std::string& key, Json value);
  // Appends to the list under the key, starting one when the key is missing or null.
  static Json& append_value(Json& dictionary, const std::string& key, Json value);
  // Moves a present key to the end of the key order.
  static Json& put_key_to_bottom(Json& dictionary, const std::string& key);
};

}  // namespace sorvane::loader::html::nested
