/*
 * Edits dictionaries in place and returns the reference it was given, so that calls can be
 * chained.
 */
#include "sorvane/loader/html/nested/dictionary_utils.hpp"

namespace sorvane::loader::html::nested {

Json& DictionaryUtils::add_or_skip_value(Json& dictionary, const std::string& key, Json value) {
  if (!value.is_null()) dictionary[key] = std::move(value);
  return dictionary;
}

Json& DictionaryUtils::append_value(Json& dictionary, const std::string& key, Json value) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) dictionary[key] = Json::array({std::move(value)});
  else it->push_back(std::move(value));
  return dictionary;
}

Json& DictionaryUtils::put_key_to_bottom(Json& dictionary, const std::string& key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return dictionary;
  Json value = std::move(*it);
  // Setting a key that is present would keep its place, so it is erased first; the value is moved
  // out before that because erasing destroys it.
  dictionary.erase(key);
  dictionary[key] = std::move(value);
  return dictionary;
}

}  // namespace sorvane::loader::html::nested
