/*
 * Feeds HTML strings to convert_to_markdown and compares or searches the Markdown that comes back.
 * A table of small inputs pins the exact output per element, including escapes and blank lines
 * between blocks. The other tests use damaged or oversized input, where the point is that text
 * survives, output stays small, or the page is refused with an exception.
 */
#include "platform/markdown/html_to_markdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/html/attribute_limit.hpp"

using sorvane::platform::markdown::convert_to_markdown;

TEST(HtmlToMarkdown, ConvertsTheCommonElements) {
  struct Case {
    const char* html;
    const char* markdown;
  };
  const Case cases[] = {
      {"<h1>T</h1>", "# T"},
      {"<h3>  Deep\n title </h3><p>Text</p>", "### Deep title\n\nText"},
      {"<p>one</p><p>two</p>", "one\n\ntwo"},
      {"<p>a <b>bold</b> and <em>it</em></p>", "a **bold** and *it*"},
      {"<p><strong> x </strong>y</p>", "**x** y"},
      {"<p><a href=\"https://e.x/a b\" title=\"T\">go</a></p>", "[go](https://e.x/a%20b \"T\")"},
      {"<p><a>plain</a></p>", "plain"},
      {"<img src=\"p.png\" alt=\"a [b]\">", "![a \\[b\\]](p.png)"},
      {"<p>use <code>x*y</code></p>", "use `x*y`"},
      {"<pre><code>a  b\n  c</code></pre>", "```\na  b\n  c\n```"},
      {"<blockquote><p>q1</p><p>q2</p></blockquote>", "> q1\n>\n> q2"},
      {"<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>", "- a\n- b\n  - c"},
      {"<ol><li>x</li><li>y</li></ol>", "1. x\n2. y"},
      {"<table><tr><th>h1</th><th>h|2</th></tr><tr><td>a</td><td>b\nc</td></tr></table>",
       "| h1 | h\\|2 |\n| --- | --- |\n| a | b c |"},
      {"<p>line<br>next</p>", "line  \nnext"},
      {"<p>a</p><hr><p>b</p>", "a\n\n---\n\nb"},
      {"<html><head><title>skip</title><style>p{}</style></head><body><script>x()</script><p>kept</p></body></html>",
       "kept"},
      {"<p>5 * 3 = my_var &amp; more</p>", "5 \\* 3 = my\\_var & more"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to_markdown(c.html), c.markdown) << c.html;
}

TEST(HtmlToMarkdown, DeepNestingStaysLinearAndKeepsTheText) {
  std::string html;
  // None of these tags is closed, so 5000 rounds leave 20,000 elements open around the text. The
  // size limit below therefore allows less than one output byte per open element.
  for (int i = 0; i < 5000; ++i) html += "<blockquote><b><ul><li>";
  html += "core";
  const std::string markdown = convert_to_markdown(html);
  EXPECT_NE(markdown.find("core"), std::string::npos);
  // Each nesting level adds a bounded prefix only while markup is kept.
  EXPECT_LT(markdown.size(), 20000u);
}

TEST(HtmlToMarkdown, BlocksInsideInlineContextsKeepTheText) {
  // Blocks inside cells, headings and emphasis trim white space written before the outer
  // element began; the outer element must still find its own text.
  const char* const cases[] = {
      "<table><tr><th><td><h2>a <h2>x</h2></td></tr></table>",
      "<b>a <h1> </h1>x</b>",
      "<td>a <h2>b</h2><h2> </h2>x</td>",
      "<a href=\"u\">a <br><h3></h3>x</a>",
  };
  // Found by fuzzing: a heading in a cell trimmed the space before the cell's own start.
  const std::string found("<tr><th><td><h\xbd""2r><tr3v\x06""\xeb"">\x0e""\x00""\x00""\x00""<h2<ta\x01""\x00""\x00""\x00""\x00""\x00""\x00""\x00""b\x00""\x05""l><tab<td><\x01""\x00""\x00""\x00""h2>|c</td", 71);
  // The string is built with an explicit length because it holds zero bytes, at which construction
  // from a plain C string would stop.
  EXPECT_NO_THROW(convert_to_markdown(found));
  for (const char* html : cases) {
    std::string markdown;
    EXPECT_NO_THROW(markdown = convert_to_markdown(html)) << html;
    // In these inputs the letter x occurs only as text after or inside the inner block, so finding
    // it proves that the outer element went on past that block.
    EXPECT_NE(markdown.find('x'), std::string::npos) << html;
  }
}

TEST(HtmlToMarkdown, PagesWithATagOfTooManyAttributesAreRefused) {
  std::string over = "<p";
  // The names differ, a0 to a39999, so a parser that merges repeated attributes still sees all of
  // them.
  for (int i = 0; i < 40000; ++i) over += " a" + std::to_string(i);
  EXPECT_THROW(convert_to_markdown(over + ">x</p>"), sorvane::platform::html::TooManyAttributesError);
  std::string at_limit = "<p";
  for (int i = 0; i < 1000; ++i) at_limit += " a" + std::to_string(i);
  // Together the two checks show that 1000 attributes pass and 40,000 do not; the exact limit is
  // not pinned here.
  EXPECT_EQ(convert_to_markdown(at_limit + ">x</p>"), "x");
}
