/*
 * Reads elements back from a JSON file that holds a list of them, and can move them to a new file
 * id. load() estimates the number of items from the raw text and has the memory checked before the
 * parser builds anything. When a file_id option is given, the id and the relation fields that
 * start with the old id are rewritten in place before the elements are turned back into
 * dictionaries.
 */
#include "sorvane/loader/json/json_elements_loader.hpp"

#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/json_values.hpp"
#include "base/json_file.hpp"
#include "base/text_file.hpp"

namespace sorvane::loader::json {

// Counts the commas directly inside the outer list and adds one. The text [{"a": [1, 2]}, "x,y"]
// gives 2, as the other commas lie deeper or in a string. An empty list, or a text that is no
// list, gives 0. The JSON is not validated here.
size_t JSONElementsLoader::count_list_items(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i == text.size() || text[i] != '[') return 0;
  size_t depth = 0, separators = 0;
  bool holds_any = false, in_string = false, escaped = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ']' || c == '}') {
      // The scan starts on the opening bracket, so depth is at least 1 here and cannot fall below
      // zero.
      if (--depth == 0) break;  // the end of the list
    } else if (c == '[' || c == '{') {
      if (depth++ == 0) continue;  // the list's own bracket
    } else if (c == ',') {
      if (depth == 1) ++separators;
    } else if (c == '"') {
      in_string = true;
    } else if (is_space(c)) {
      continue;
    }
    holds_any = true;
  }
  return holds_any ? separators + 1 : 0;
}

Json JSONElementsLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {std::string(JSON)}, "JSON Elements Loader");
  const std::string text = base::read_file_bytes(source);
  check_file_result_memory(count_list_items(text), text.size());
  std::vector<model::Element> records = model::Element::from_list_dict(base::parse_json_text(text));
  if (option_given(options, "file_id")) {
    const Json& file_id = options["file_id"];
    if (!file_id.is_string()) throw TypeError("file_id must be str, not " + host_type_name(file_id));
    common::call_step<&JSONElementsLoader::update_elements_file_id>(*this, records, file_id.get<std::string>());
  }
  return model::Element::to_list_dict(std::move(records));
}

std::vector<model::Element>& JSONElementsLoader::_update_elements_file_id(std::vector<model::Element>& elements,
                                                                         const std::string& new_file_id) {
  for (auto& element : elements) {
    auto& metadata = element.metadata;
    const Json* stored = metadata.find("file_id");
    // A copy is needed, because the set below replaces the value that stored points to.
    const Json old_file_id = stored ? *stored : Json();
    metadata.set("file_id", new_file_id);
    // Without an old id there is no prefix to exchange, so the relation fields stay as they are.
    if (!is_truthy(old_file_id)) continue;

    for (const std::string_view field_name : RELATION_FIELDS) {
      const std::string field(field_name);
      const Json* value = metadata.find(field);
      if (!value || !is_truthy(*value)) continue;
      if (!value->is_string())
        throw AttributeError("cannot re-key " + field + ": '" + host_type_name(*value) + "' value is not text");
      if (!old_file_id.is_string())
        throw TypeError("cannot re-key " + field + ": the stored file_id is '" + host_type_name(old_file_id) +
                        "', not text");
      const std::string& text = value->get_ref<const std::string&>();
      const std::string& old_text = old_file_id.get_ref<const std::string&>();
      // The old id is cut off only at the start. Going from "f1" to "f2", "f1_3" becomes "f2_3",
      // while "x_3" keeps all its text and becomes "f2x_3".
      const size_t skip = text.rfind(old_text, 0) == 0 ? old_text.size() : 0;
      metadata.set(field, new_file_id + text.substr(skip));
    }
  }
  return elements;
}

}  // namespace sorvane::loader::json
