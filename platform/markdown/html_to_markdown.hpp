#pragma once
// HTML text to markdown: ATX headings ("# Title"), paragraphs, emphasis, links, images, code
// spans and fenced blocks, block quotes, nested lists and pipe tables. The page is parsed by
// libxml2's HTML parser with error recovery and no network access; scripts, styles and the
// head are left out. The walk uses an explicit stack and touches every node once; nesting that
// would rewrite text more than a fixed number of times keeps its text without the markup, so
// the work stays linear in the size of the page.

#include <string>
#include <string_view>

namespace sorvane::platform::markdown {

// Raises ValueError for a text of 2 GiB or more (beyond what the parser takes), and for a page
// whose start tags pass html::attribute_work_limit.
std::string convert_to_markdown(std::string_view html);

}  // namespace sorvane::platform::markdown
