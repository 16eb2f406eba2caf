#include "sorvane/loader/html/nested/html_nested_loader.hpp"

#include "platform/html/html_document.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/html/exception/html_load_exception.hpp"
#include "sorvane/loader/html/nested/html_nested_base_handler.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::nested {

HTMLNestedLoader::HTMLNestedLoader() : HTMLBaseLoader(&HTMLNestedLoader::load_from_html_string_to_nested) {}

Json HTMLNestedLoader::load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                                       const utils::RemovedComponents* removed_components,
                                                       const Json& element_metadata) {
  try {
    const platform::html::HtmlDocument response(url, html_content);
    const utils::RemovedComponents default_components;
    if (!removed_components) removed_components = &default_components;
    Json metadata = utils::extract_html_head(response, element_metadata).model_dump();
    Json walked = get_element_content(response.body(), removed_components);
    const std::string content_key(sorvane::utils::ContentDataKeys::CONTENT);
    if (walked.empty() || !walked[0].contains(content_key) || !walked[0][content_key].is_array() ||
        walked[0][content_key].empty())
      throw IndexError("list index out of range");
    Json content = std::move(walked[0][content_key]);
    content[0][std::string(sorvane::utils::MetaDataKeys::METADATA)] = std::move(metadata);
    return content;
  } catch (const utils::TableSizeError& error) {
    throw utils::TableSizeError(error, utils::source_name(element_metadata));
  } catch (...) {
    throw exception::HtmlLoadException::wrap("Failed to get info from response: ", std::current_exception());
  }
}

}  // namespace sorvane::loader::html::nested
