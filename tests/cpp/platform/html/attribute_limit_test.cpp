#include "platform/html/attribute_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/html_document.hpp"

namespace sorvane::platform::html {
namespace {

// The most attributes any element of the parsed page carries (libxml2 keeps one of repeats).
size_t most_in_tree(const HtmlDocument& document) {
  size_t most = 0;
  std::vector<Node> stack = {document.root()};
  while (!stack.empty()) {
    const Node node = stack.back();
    stack.pop_back();
    most = std::max(most, node.attributes().size());
    for (const Node& child : node.element_children()) stack.push_back(child);
  }
  return most;
}

std::string names(const std::string& prefix, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += " " + prefix + std::to_string(i);
  return out;
}

// `count` letters that do not repeat within 26.
std::string letters(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

struct Case {
  std::string html;
  size_t count;       // the scan's count
  bool parser_agrees; // the parser keeps as many on one element (no path the parser may skip)
};

TEST(AttributeLimit, CountsTheAttributesThatTheParserReads) {
  const std::vector<Case> cases = {
      {"<p a b c>x</p>", 3, true},
      {"<p a=\"1\" b='2' c=3 d>", 4, true},
      {"<p a a a>", 3, false},  // repeats are read (and compared), one is kept
      {"<p a=\"x>y\" b c>", 3, true},
      {"<p a=x>y b c>", 1, true},
      {"<p a/b c/>", 2, true},
      {"<p 1a -b c>", 1, true},
      {"<p a=\"b\"c=\"d\">", 2, true},
      {"<p " + letters(250) + ">", 3, true},  // names are read in pieces of 100
      {"<p" + letters(150) + " a>", 2, true},
      {"a<b c d>", 2, true},
      {"<_a b c><:a b c>", 0, true},
      {"</p a b c><p a>", 1, true},
      {"<p a='x", 1, true},
      {"<!-- <p a b c d> --><p a>", 1, true},
      {"<!-- x --!><p a b>", 2, true},
      {"<!--><p a b c>--><p a>", 1, true},
      {"<!DOCTYPE html PUBLIC \"-//x>y\" \"z\"><p a b>", 2, true},
      {"<?php echo \"<p a b c>\" ?><p a>", 1, true},
      {"<?1 <p a b c>", 3, true},
      {"<script><p a b c></script><p a>", 1, true},
      {"<SCRIPT>a<b c d</script ><p a b>", 2, true},
      {"<style>p{a<b c d}</style><p a>", 1, true},
      {"<script/><p a b>", 2, true},
      {"<script><noscript a b c>", 3, true},
      {"<style><body a b c>", 3, true},
      // An end tag in script content may or may not close it: both paths are counted.
      {"<script type=x>a</scriptx><p a b c></script>", 3, false},
      {"<script></scriptx><p a b c>", 3, false},
      {"<div><script></div><p a b c>", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(most_tag_attributes(c.html), c.count);
    if (c.parser_agrees) {
      EXPECT_EQ(most_in_tree(HtmlDocument("", c.html)), c.count);
    }
  }
}

TEST(AttributeLimit, NulEndsATagAndThePage) {
  const std::string html("<p a\0 b c><p d e f g>", 21);
  EXPECT_EQ(most_tag_attributes(html), 1u);
}

// Pages put together from pieces of markup that change how the parser reads what follows (a
// deterministic mix): the scan never counts fewer attributes than the parser keeps on an element.
TEST(AttributeLimit, NeverCountsFewerThanTheParserKeeps) {
  const std::vector<std::string> pieces = {
      "<p", "<q", ">", "/>", "=", "\"", "'", " ", "x", "<script>", "</script>", "<style>", "</style>", "</x>",
      "<!--", "-->", "--!>", "<?a", "<?", "<!DOCTYPE a PUBLIC ", "<!doctype ", "<noscript", "<body", "</", "<",
      "\n", "&amp;", "<a b='", "<a b=\"", "</scriptx>", "<title>"};
  uint64_t state = 12345;
  size_t name = 0;
  for (int page = 0; page < 3000; ++page) {
    std::string html;
    const int length = 4 + static_cast<int>(state % 40);
    for (int k = 0; k < length; ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const size_t pick = (state >> 33) % (pieces.size() + 3);
      html += pick < pieces.size() ? pieces[pick] : " n" + std::to_string(name++);
    }
    SCOPED_TRACE(html);
    EXPECT_GE(most_tag_attributes(html), most_in_tree(HtmlDocument("", html)));
  }
}

TEST(AttributeLimit, PagesOverTheLimitAreRefusedBeforeParsing) {
  const std::string at_limit = "<html><body><p" + names("a", MAX_TAG_ATTRIBUTES) + ">x</p></body></html>";
  EXPECT_EQ(most_in_tree(HtmlDocument("", at_limit)), MAX_TAG_ATTRIBUTES);

  const std::string over = "<p" + names("a", 40000) + ">x</p>";
  try {
    const HtmlDocument document("", over);
    FAIL() << "parsed a tag of 40000 attributes";
  } catch (const TooManyAttributesError& error) {
    EXPECT_EQ(error.count(), 40000u);
    EXPECT_NE(std::string(error.what()).find("40000 attributes, more than the limit of 1000"), std::string::npos);
  }
  // The count ends at the first tag past the limit.
  EXPECT_EQ(most_tag_attributes("<p" + names("a", 1500) + "><q" + names("b", 3000) + ">", 1000), 1500u);
  // Attributes in script content, comments and values are no attributes of a tag.
  EXPECT_NO_THROW(check_tag_attributes("<script>a<b" + names("c", 5000) + "</script>"));
  EXPECT_NO_THROW(check_tag_attributes("<!-- <b" + names("c", 5000) + " -->"));
  EXPECT_NO_THROW(check_tag_attributes("<p title='<b" + names("c", 5000) + "'>"));
}

}  // namespace
}  // namespace sorvane::platform::html
