/*
 * Checks two text rewrites of DOCX2PythonLoader against tables of input and expected output. One
 * turns HTML anchors into Markdown links, the other puts a note's text in brackets where its
 * marker stands. Text that does not fit the expected form must come back unchanged, so many rows
 * have the same text on both sides.
 */
#include "sorvane/loader/docx/docx2python_loader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::loader::docx {
namespace {

// A match needs a lower-case tag, white space after "<a", a double-quoted href and link text
// without tags inside. Line breaks are accepted both within the opening tag and in the link text,
// and an empty address or text still makes a link.
TEST(HyperlinksToMarkdown, FollowsTheAnchorPattern) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a href=\"u\">t</a>", "[t](u)"},
      {"x <a class=\"c\" href=\"u\" id=\"i\">t</a> y", "x [t](u) y"},
      {"<a\nhref=\"u\"\n>multi\nline</a>", "[multi\nline](u)"},
      {"<a href=\"\"></a>", "[]()"},
      {"<a href=\"u\">t</a><a href=\"v\">w</a>", "[t](u)[w](v)"},
      // the last href before the end of the opening tag is the one taken
      {"<a href=\"u\" data-href=\"v\">t</a>", "[t](v)"},
      // a quoted address may hold ">"
      {"<a href=\"a>b\">t</a>", "[t](a>b)"},
      {"<a href=\"u\"><b>t</b></a>", "<a href=\"u\"><b>t</b></a>"},
      {"<a href='u'>t</a>", "<a href='u'>t</a>"},
      {"<A HREF=\"u\">t</A>", "<A HREF=\"u\">t</A>"},
      {"<a name=\"n\">t</a>", "<a name=\"n\">t</a>"},
      {"<ahref=\"u\">t</a>", "<ahref=\"u\">t</a>"},
      {"<a href=\"u\">unclosed", "<a href=\"u\">unclosed"},
      // the opening tag may hold another "<a"
      {"<a <a href=\"u\">t</a>", "[t](u)"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(DOCX2PythonLoader::hyperlinks_to_markdown(input), expected) << input;
}

// Numbers count from 1, so footnote2 takes the second entry; 0, a number past the list, a missing
// number and a leading zero leave the marker as it is. A marker owns exactly four dashes on either
// side: six in front leave two behind, and eight between two markers are shared evenly.
TEST(NotesInPlace, EachMarkerGetsItsOwnNoteOnce) {
  const std::vector<std::string> footnotes = {"one", "two ----footnote1----", "three"};
  const std::vector<std::string> endnotes = {"end"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a----footnote1----b", "a[one]b"},
      // text put in is not searched again
      {"----footnote2----", "[two ----footnote1----]"},
      {"----footnote12----", "----footnote12----"},
      {"----footnote0----|----footnote4----|----footnote----", "----footnote0----|----footnote4----|----footnote----"},
      {"----footnote1--------endnote1----", "[one][end]"},
      {"------footnote3----", "--[three]"},
      {"----endnote2----", "----endnote2----"},
      {"----footnote01----|----endnote01----", "----footnote01----|----endnote01----"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(DOCX2PythonLoader::notes_in_place(input, footnotes, endnotes), expected) << input;
}

}  // namespace
}  // namespace sorvane::loader::docx
