// HTML to markdown on arbitrary bytes: never a crash, and the markdown stays within a fixed
// multiple of the input (markup only adds bounded prefixes and markers). The attribute scan that
// guards the parse counts at least as many attributes as the parser puts on any element of the
// page as given (NUL bytes and all).

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/html/attribute_limit.hpp"
#include "platform/markdown/html_to_markdown.hpp"

namespace {

void check_attribute_scan(const std::string& html) {
  if (html.empty() || html.size() >= static_cast<size_t>(INT_MAX)) return;
  const size_t most = sorvane::platform::html::most_tag_attributes(html);
  xmlDoc* doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                               HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                   HTML_PARSE_COMPACT | XML_PARSE_HUGE);
  if (!doc) return;
  std::vector<xmlNode*> stack;
  for (xmlNode* node = doc->children; node; node = node->next) stack.push_back(node);
  while (!stack.empty()) {
    xmlNode* node = stack.back();
    stack.pop_back();
    if (node->type != XML_ELEMENT_NODE) continue;
    size_t count = 0;
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) ++count;
    if (count > most) __builtin_trap();
    for (xmlNode* child = node->children; child; child = child->next) stack.push_back(child);
  }
  xmlFreeDoc(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  std::string markdown;
  try {
    markdown = sorvane::platform::markdown::convert_to_markdown(html);
  } catch (const sorvane::ValueError&) {
    return 0;  // a page over the attribute limit
  }
  if (markdown.size() > 256 * size + 64) std::abort();
  check_attribute_scan(html);
  return 0;
}
