#pragma once
// Reads a stored element list back, optionally re-keyed for a new file identifier.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::json {

// The file extension this loader accepts.
inline constexpr std::string_view JSON = "json";

class JSONElementsLoader : public BaseLoader {
 public:
  // Chunk relation fields that follow the file identifier, in the order they are re-keyed.
  static constexpr std::string_view RELATION_FIELDS[] = {"chunk_id", "next_chunk", "previous_chunk",
                                                         "parent_chunk", "children_chunk"};

  // `source` is the path of a JSON file holding an element list; `loaded_elements` is ignored.
  // The option `file_id`, when given, re-keys the elements (it must be text).
  // A list whose elements would need more memory than the process has left raises
  // std::bad_alloc
  // before it is parsed.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "JSONElementsLoader"; }

  // The number of items of a JSON text that is a list (0 for any other text), counted on the
  // text before it is parsed: the values at the list's own level, outside strings. Text that is
  // no valid JSON gets a count all the same; the parser refuses it after.
  static size_t count_list_items(std::string_view text);

  // Gives every element `new_file_id`; in elements that had a file identifier, each set chunk
  // relation value loses one leading copy of the old identifier and gains the new one in front.
  // Changes the records in place and returns them. A set relation value that is not text
  // raises AttributeError; a set old identifier that is not text, met with a set relation
  // value, raises TypeError.
  static std::vector<model::Element>& _update_elements_file_id(std::vector<model::Element>& elements,
                                                               const std::string& new_file_id);
  // The re-keying step of `load`: the rule above.
  void update_elements_file_id(std::vector<model::Element>& elements, const std::string& new_file_id) const {
    _update_elements_file_id(elements, new_file_id);
  }
};

}  // namespace sorvane::loader::json

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::json::JSONElementsLoader> = step_table(
    step<&loader::json::JSONElementsLoader::update_elements_file_id>("_update_elements_file_id",
                                                                     {"elements", "new_file_id"}));

}  // namespace sorvane::common
