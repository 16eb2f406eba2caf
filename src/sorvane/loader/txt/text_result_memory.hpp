#pragma once
// What the elements of a text file will take once the host holds them, reckoned from the text
// before any element is made: a file whose elements cannot fit is refused up front rather than
// half loaded, and one whose elements fit is not refused.

#include <cstddef>
#include <string_view>

namespace sorvane::loader::txt {

// The bytes that loading `content` (UTF-8, already read) as one element per line will take beyond
// `content` itself, each element's metadata naming `source`. Each element costs the host two
// small dicts (the element and its own metadata) and a list slot, a str of its line sized as
// the host sizes one for the widest character the line holds (one to four bytes a character),
// and the source as one more str when it is too long to be shared; the core's copy of the
// elements it is handing over comes on top. Lines that recur and share one str are counted
// each on its own, so a file of repeated lines is reckoned a little above its use.
size_t text_result_memory(std::string_view content, std::string_view source);

}  // namespace sorvane::loader::txt
