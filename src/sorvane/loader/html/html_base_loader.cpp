#include "sorvane/loader/html/html_base_loader.hpp"

#include "base/errors.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"

namespace sorvane::loader::html {

HTMLBaseLoader::HTMLBaseLoader(Conversion load_from_html_string)
    : load_from_html_string_(std::move(load_from_html_string)) {}

Json HTMLBaseLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  Json element_metadata;
  if (options.is_object())
    if (const auto it = options.find("element_metadata"); it != options.end()) element_metadata = *it;
  return load_html(source, nullptr, element_metadata);
}

Json HTMLBaseLoader::load_html(const std::string& source, const utils::RemovedComponents* removed_components,
                               const Json& element_metadata) const {
  if (!utils::is_html_content(source)) throw ValueError("The provided source does not appear to be HTML.");
  if (!load_from_html_string_) throw NotImplementedError("HTMLBaseLoader has no page conversion");
  return load_from_html_string_("result", source, removed_components, element_metadata);
}

std::string HTMLBaseLoader::read_page_file(const std::string& path) {
  std::string text = base::read_file_bytes(path);
  base::check_utf8(text);
  text.erase(0, text.size() - base::strip_bom(text).size());
  return text;
}

}  // namespace sorvane::loader::html
