#pragma once
// The bound on attributes per start tag for pages handed to libxml2's HTML parser. The parser
// compares each attribute of a start tag with every earlier one and appends it at the end of
// the element's attribute list, so one tag costs time in the square of its attribute count: a
// page of a single tag with a million attributes never finishes. Every page is first scanned,
// in time linear in its length, for the tag with the most attributes, and a page with a tag of
// more than MAX_TAG_ATTRIBUTES is refused before it is parsed.
//
// The scan follows the parser's own reading of the text (libxml2 2.9 in recovery mode, text
// given as UTF-8): where start tags begin (not in comments, processing instructions, document
// type declarations, script and style content), and how a start tag's attributes, names and
// values end. Where the parser's path depends on more than the text (an end tag at the start of
// script content may or may not close it, depending on the open elements), the scan follows
// every path the parser may take, so its count is never below the parser's.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::platform::html {

// The most attributes one start tag may hold, repeated names counted.
inline constexpr size_t MAX_TAG_ATTRIBUTES = 1000;

// A page with a start tag of more attributes than the limit (Python: ValueError).
class TooManyAttributesError : public ValueError {
 public:
  explicit TooManyAttributesError(size_t count);
  // The same error with `source_name` (a file, an address, or "HTML string") in front.
  TooManyAttributesError(const TooManyAttributesError& error, const std::string& source_name);

  size_t count() const { return count_; }

 private:
  size_t count_;
};

// The most attributes the parser may read in one start tag of `html`, repeated names counted.
// The scan ends at the first tag with more than `stop_above`, whose count it returns.
size_t most_tag_attributes(std::string_view html, size_t stop_above = static_cast<size_t>(-1));

// Raises TooManyAttributesError when a start tag of `html` holds more than MAX_TAG_ATTRIBUTES.
void check_tag_attributes(std::string_view html);

}  // namespace sorvane::platform::html
