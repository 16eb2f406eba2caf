#pragma once
// Scripts written without spaces between words: Han ideographs, kana, bopomofo and the
// punctuation and full-width forms set among them. Where text is joined from pieces (lines of
// a paragraph, words of a table cell, characters set apart), a line break or a gap between two
// such characters falls inside a word or sentence and takes no space.
//
// Hangul is not among them: Korean separates its words with spaces, so a line break between
// two syllables is read as one.

#include <string>
#include <string_view>

namespace sorvane::base {

bool is_unspaced_script(char32_t code_point);

// Whether the last code point of `before` and the first of `after` are both of such a script
// (false when either is empty).
bool joins_without_space(std::string_view before, std::string_view after);

// Appends `piece` to `out`, putting `separator` between them unless `out` is empty or the two
// join without a space.
void append_joined(std::string& out, std::string_view piece, std::string_view separator = " ");

}  // namespace sorvane::base
