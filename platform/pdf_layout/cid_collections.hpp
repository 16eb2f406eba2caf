#pragma once
// The character collection whose CIDs a predefined CJK CMap yields, from the CMap's name.
//
// A composite font's CIDs mean the characters of the collection its encoding was written for.
// A file may name that collection wrongly or not at all in the font's CIDSystemInfo (an
// "Identity" ordering beside a Shift-JIS encoding); the encoding's own name still says which
// collection, and so which Unicode table, its CIDs belong to.

#include <string_view>

namespace sorvane::platform::pdf_layout {

// "Adobe-Japan1", "Adobe-GB1", "Adobe-CNS1" or "Adobe-Korea1" for the name of a predefined
// CMap of that collection ("90ms-RKSJ-H", "UniGB-UCS2-H", "H", ...); empty for any other name
// (Identity-H, a file's own CMap).
std::string_view cmap_collection(std::string_view cmap_name);

}  // namespace sorvane::platform::pdf_layout
