#pragma once
// The bound on the attribute work of pages handed to libxml2's HTML parser. The parser compares
// each attribute of a start tag with the names the tag already keeps (a repeated name is dropped
// at the one it matches) and appends each new name at the end of the element's attribute list,
// so a tag costs time in the square of its distinct names: a single tag of 40,000 names takes
// seconds, one of a million never finishes. Repeated names cost next to nothing when they match
// early: 100,000 repeats of one name are read in linear time, like any other text.
//
// Every page is first scanned, in time linear in its length, for the comparisons its start tags
// will cost: an attribute matching the k-th kept name costs k, a new one costs twice the names
// already kept (the comparisons and the walk to the end of the list). A page whose comparisons
// pass WORK_ALLOWANCE plus WORK_PER_BYTE for each byte of it is refused before it is parsed; at
// about 3 ns a comparison, that is some 50 ms for any page and under a microsecond a byte.
//
// The scan follows the parser's own reading of the text (libxml2 2.9 in recovery mode, text
// given as UTF-8): where start tags begin (not in comments, processing instructions, document
// type declarations, script and style content), and how a start tag's attributes, names and
// values end. Where the parser's path depends on more than the text (an end tag at the start of
// script content may or may not close it, depending on the open elements), the scan follows
// every path the parser may take, so its counts are never below the parser's.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::platform::html {

inline constexpr size_t WORK_ALLOWANCE = size_t{1} << 24;
inline constexpr size_t WORK_PER_BYTE = 256;

// The most comparisons of attribute names the parser may make on a page of `bytes` bytes.
size_t attribute_work_limit(size_t bytes);

// A page whose start tags cost more comparisons than the limit (Python: ValueError).
class TooManyAttributesError : public ValueError {
 public:
  TooManyAttributesError(size_t work, size_t bytes);
  // The same error with `source_name` (a file, an address, or "HTML string") in front.
  TooManyAttributesError(const TooManyAttributesError& error, const std::string& source_name);

  size_t work() const { return work_; }
  size_t bytes() const { return bytes_; }

 private:
  size_t work_;
  size_t bytes_;
};

struct AttributeScan {
  size_t most = 0;  // the most attributes the parser may read in one start tag, repeats counted
  size_t work = 0;  // the comparisons of attribute names the parser may make over the page
};

// Scans `html`; the scan ends once the work passes `stop_above`.
AttributeScan scan_tag_attributes(std::string_view html, size_t stop_above = static_cast<size_t>(-1));

// The most attributes the parser may read in one start tag of `html`, repeated names counted.
size_t most_tag_attributes(std::string_view html);

// Raises TooManyAttributesError when the start tags of `html` cost more than the limit.
void check_tag_attributes(std::string_view html);

}  // namespace sorvane::platform::html
