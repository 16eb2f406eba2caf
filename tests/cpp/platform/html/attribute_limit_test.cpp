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

// `count` attributes, each named after `name(i)`, in a <p> inside a <pre>.
template <class Name>
std::string tag_of(size_t count, Name name) {
  std::string out = "<html><body><pre><p";
  for (size_t i = 0; i < count; ++i) out += " " + name(i);
  return out + ">x</p></pre></body></html>";
}

struct WorkCase {
  std::string html;
  size_t work;
};

TEST(AttributeLimit, CountsTheComparisonsOfAttributeNames) {
  const std::vector<WorkCase> cases = {
      {"<p a b c>", 0 + 2 + 4},
      {"<p a a a a>", 0 + 1 + 1 + 1},
      {"<p a b b B>", 0 + 2 + 2 + 2},  // names are compared in lower case
      {"<p a b><q a b>", 2 + 2},       // each tag keeps its own names
      {"<p a b c c>", 0 + 2 + 4 + 3},
      {"<!-- <p a b c> --><p a>", 0},
      {"<pre>x<y x<y x<y </pre>", 0 + 1},  // the tag opened by the first "<y" reads "x" twice
  };
  for (const WorkCase& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(scan_tag_attributes(c.html).work, c.work);
  }
}

struct PageCase {
  const char* what;
  std::string html;
  bool refused;
};

TEST(AttributeLimit, RefusesOnlyPagesOfCostlyAttributes) {
  const auto repeat = [](size_t) { return std::string("x<y"); };
  const auto distinct = [](size_t i) { return "a" + std::to_string(i); };
  const auto then_last = [](size_t i) { return "a" + std::to_string(i < 5000 ? i : 4999); };
  std::string many_tags;
  for (int i = 0; i < 50; ++i) many_tags += tag_of(1000, distinct);
  const std::vector<PageCase> cases = {
      // Repeats of one name: the parser reads 100,000 of them in linear time.
      {"text of a<b", tag_of(100000, repeat), false},
      {"1,000 names", tag_of(1000, distinct), false},
      {"50 tags of 1,000 names", many_tags, false},
      {"4,000 names", tag_of(4000, distinct), false},
      {"40,000 names", tag_of(40000, distinct), true},
      {"5,000 names and 95,000 repeats of the last", tag_of(100000, then_last), true},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.refused) {
      EXPECT_NO_THROW(HtmlDocument("", c.html));
      continue;
    }
    try {
      const HtmlDocument document("", c.html);
      ADD_FAILURE() << "parsed";
    } catch (const TooManyAttributesError& error) {
      EXPECT_GT(error.work(), attribute_work_limit(c.html.size()));
      EXPECT_EQ(error.bytes(), c.html.size());
      EXPECT_NE(std::string(error.what()).find("would compare"), std::string::npos);
    }
  }
  // Attributes in script content, comments and values are no attributes of a tag.
  EXPECT_NO_THROW(check_tag_attributes("<script>a<b" + names("c", 40000) + "</script>"));
  EXPECT_NO_THROW(check_tag_attributes("<!-- <b" + names("c", 40000) + " -->"));
  EXPECT_NO_THROW(check_tag_attributes("<p title='<b" + names("c", 40000) + "'>"));
}

TEST(AttributeLimit, TheScanStopsPastTheGivenWork) {
  const std::string page = "<p" + names("a", 1500) + "><q" + names("b", 3000) + ">";
  EXPECT_LT(scan_tag_attributes(page, 1000).work, scan_tag_attributes(page).work);
  EXPECT_GT(scan_tag_attributes(page, 1000).work, 1000u);
}

}  // namespace
}  // namespace sorvane::platform::html
