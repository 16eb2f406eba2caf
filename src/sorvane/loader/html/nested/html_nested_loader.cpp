/*
 * Converts a page's HTML into the tree of its body plus the metadata of its head. load_page parses
 * the page, reads the head, walks the body and checks that something came out;
 * load_from_html_string_to_nested then writes the tree as JSON. The constructor hands that second
 * function to the base class as the conversion to run.
 */
#include "sorvane/loader/html/nested/html_nested_loader.hpp"

#include <new>

#include "platform/html/attribute_limit.hpp"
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
  Page page = load_page(url, html_content, removed_components, element_metadata);
  // Node 0 is the body itself, so writing starts at 1: a body with two text children has end 3,
  // and nodes 1 and 2 are written.
  Json content = page.tree.to_json(1, page.tree.nodes().front().end);
  // The first entry exists because load_page throws for a body without children.
  content[0][std::string(sorvane::utils::MetaDataKeys::METADATA)] = std::move(page.metadata);
  return content;
}

HTMLNestedLoader::Page HTMLNestedLoader::load_page(const std::string& url, std::string_view html_content,
                                                   const utils::RemovedComponents* removed_components,
                                                   const Json& element_metadata) {
  try {
    Page page;
    const platform::html::HtmlDocument response = utils::parse_page(url, html_content, element_metadata);
    const utils::RemovedComponents default_components;
    if (!removed_components) removed_components = &default_components;
    page.metadata = utils::extract_html_head(response, element_metadata).model_dump();
    NestedTree tree;
    // Room has to be made before the tree is moved into the walk, which adds its nodes to the tree
    // it is given.
    tree.reserve_for(html_content);
    page.tree = walk_element_content(response.body(), removed_components, std::move(tree));
    // The result is the children of the body element: a body that was dropped, or that has no
    // child node, leaves none.
    const auto& nodes = page.tree.nodes();
    // A body without children has end 1, and one text child makes it 2, so an end below 2 means an
    // empty result.
    if (nodes.empty() || nodes.front().kind != NestedTree::Kind::Element || nodes.front().end < 2)
      throw IndexError("list index out of range");
    return page;
  } catch (const utils::TableSizeError& error) {
    // This and the following handlers must stand before the catch-all, which would turn their
    // errors into an HtmlLoadException and hide the type from the caller.
    throw utils::TableSizeError(error, utils::source_name(element_metadata));
  } catch (const platform::html::TooManyAttributesError&) {
    throw;
  } catch (const Interruption&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // a lack of memory says nothing of the page
  } catch (...) {
    throw exception::HtmlLoadException::wrap("Failed to get info from response: ", std::current_exception());
  }
}

}  // namespace sorvane::loader::html::nested
