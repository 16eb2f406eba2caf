#include "sorvane/loader/json/json_elements_loader.hpp"

#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/json_values.hpp"
#include "base/json_file.hpp"

namespace sorvane::loader::json {

Json JSONElementsLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {std::string(JSON)}, "JSON Elements Loader");
  std::vector<model::Element> records = model::Element::from_list_dict(base::read_json_file(source));
  if (option_given(options, "file_id")) {
    const Json& file_id = options["file_id"];
    if (!file_id.is_string()) throw TypeError("file_id must be str, not " + host_type_name(file_id));
    _update_elements_file_id(records, file_id.get<std::string>());
  }
  return model::Element::to_list_dict(std::move(records));
}

std::vector<model::Element>& JSONElementsLoader::_update_elements_file_id(std::vector<model::Element>& elements,
                                                                         const std::string& new_file_id) {
  for (auto& element : elements) {
    auto& metadata = element.metadata;
    const Json* stored = metadata.find("file_id");
    const Json old_file_id = stored ? *stored : Json();
    metadata.set("file_id", new_file_id);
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
      const size_t skip = text.rfind(old_text, 0) == 0 ? old_text.size() : 0;
      metadata.set(field, new_file_id + text.substr(skip));
    }
  }
  return elements;
}

}  // namespace sorvane::loader::json
