#include "sorvane/loader/txt/txt_loader.hpp"

#include "platform/magic/magic.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::txt {

TXTLoader::TXTLoader(const std::vector<std::string>& supported_prefix_mime_types)
    : supported_prefix_mime_types_(supported_prefix_mime_types) {
  if (supported_prefix_mime_types.empty())
    supported_prefix_mime_types_ = Json(std::vector<std::string>(DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.begin(),
                                                                 DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.end()));
}

std::vector<std::string> TXTLoader::supported_prefix_mime_types() const {
  std::lock_guard lock(mutex_);
  return supported_prefix_mime_types_.get<std::vector<std::string>>();
}

void TXTLoader::set_supported_prefix_mime_types(const std::vector<std::string>& prefixes) {
  std::lock_guard lock(mutex_);
  supported_prefix_mime_types_ = Json(prefixes);
}

AttributeMap TXTLoader::attribute_map() const {
  return {{"supported_prefix_mime_types", json_stable_value(supported_prefix_mime_types_)}};
}

bool TXTLoader::is_text_file(const std::string& source) const {
  try {
    const std::string mime_type = platform::magic::mime_type_of_file(source);
    class_logger().info("MIME type of " + source + ": " + mime_type);
    for (const auto& prefix : supported_prefix_mime_types())
      if (mime_type.rfind(prefix, 0) == 0) return true;
    return false;
  } catch (const std::exception& error) {
    class_logger().error(std::string("Error checking if file is a text file: ") + error.what());
    return false;
  }
}

Json TXTLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  if (!is_text_file(source)) {
    class_logger().error("File " + source + " is not a text file.");
    throw ValueError("File is not a text file.");
  }
  const model::ElementMetadata metadata =
      create_base_element_metadata(metadata_source(source, options), std::string(model::TXT));

  const std::string content = base::read_file_bytes(source);
  base::check_utf8(content);

  // Universal line ends: CR LF and a lone CR both end a line and read as LF.
  std::vector<model::Element> elements;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      elements.emplace_back(content.substr(start), std::string(model::UNCATEGORIZED_TEXT), metadata);
      break;
    }
    elements.emplace_back(content.substr(start, end - start) + '\n', std::string(model::UNCATEGORIZED_TEXT),
                          metadata);
    start = end + 1;
    if (content[end] == '\r' && start < content.size() && content[start] == '\n') ++start;
  }
  return model::Element::to_list_dict(std::move(elements));
}

}  // namespace sorvane::loader::txt
