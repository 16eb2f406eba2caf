#include "sorvane/loader/json/json_elements_loader.hpp"

#include "sorvane/errors.hpp"
#include "sorvane/loader/json/json_file.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::json {

namespace {

// Whether a stored value counts as set: anything but null, false, zero, empty text and empty
// containers.
bool is_set(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

// The host's name of a JSON value's type, for error messages.
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "bytes";
  }
}

}  // namespace

Json JSONElementsLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {std::string(JSON)}, "JSON Elements Loader");
  std::vector<model::Element> records = model::Element::from_list_dict(read_json_file(source));
  if (option_given(options, "file_id")) {
    const Json& file_id = options["file_id"];
    if (!file_id.is_string()) throw TypeError("file_id must be str, not " + kind_of(file_id));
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
    if (!is_set(old_file_id)) continue;

    for (const std::string_view field_name : RELATION_FIELDS) {
      const std::string field(field_name);
      const Json* value = metadata.find(field);
      if (!value || !is_set(*value)) continue;
      if (!value->is_string())
        throw AttributeError("cannot re-key " + field + ": '" + kind_of(*value) + "' value is not text");
      if (!old_file_id.is_string())
        throw TypeError("cannot re-key " + field + ": the stored file_id is '" + kind_of(old_file_id) +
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
