#include "platform/html/html_document.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "support/stop_request.hpp"

namespace sorvane::platform::html {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(SORVANE_FIXTURES) + "/html/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Json attributes_of(const Node& node) {
  Json out = Json::object();
  for (const auto& [name, value] : node.attributes()) out[name] = value;
  return out;
}

// Every answer of the selection layer equals what python3-parsel gives on the same page
// (golden file written by tests/fixtures/html/make_golden.py).
TEST(HtmlDocument, AnswersThePageQueriesLikeTheCrawlerSelections) {
  const Json golden = Json::parse(read_fixture("parsel_golden.json"));
  for (const auto& [page, expected] : golden.items()) {
    SCOPED_TRACE(page);
    const HtmlDocument document("result", read_fixture(page));

    Json metas = Json::array();
    for (const auto& meta : document.head_meta()) metas.push_back(attributes_of(meta));
    EXPECT_EQ(metas, expected["head_meta"]);

    const auto title = document.first_title_text();
    if (expected["title"].is_null()) EXPECT_FALSE(title);
    else EXPECT_EQ(title.value_or("<none>"), expected["title"].get<std::string>());

    Json bodies = Json::array();
    for (const auto& body : document.body()) bodies.push_back(std::string(*body.name()));
    EXPECT_EQ(bodies, expected["body"]);

    const auto elements = document.xpath(document.root(), "//*");
    ASSERT_EQ(elements.size(), expected["elements"].size());
    for (size_t i = 0; i < elements.size(); ++i) {
      const Node& node = elements[i];
      const Json& want = expected["elements"][i];
      EXPECT_EQ(std::string(*node.name()), want["name"].get<std::string>());
      EXPECT_EQ(attributes_of(node), want["attrib"]) << *node.name();
      Json children = Json::array();
      for (const auto& child : node.text_and_element_children()) {
        if (child.is_text()) children.push_back({{"text", child.get()}});
        else children.push_back({{"name", std::string(*child.name())}});
      }
      EXPECT_EQ(children, want["children"]) << *node.name();
      Json element_children = Json::array();
      for (const auto& child : node.element_children()) element_children.push_back(std::string(*child.name()));
      EXPECT_EQ(element_children, want["element_children"]);
      if (want.contains("markup")) {
        EXPECT_EQ(node.get(), want["markup"].get<std::string>());
      }
    }
  }
}

TEST(HtmlDocument, PreparesTheTextAsTheSelectionsDo) {
  // NUL characters vanish, blank input still gives a page, and names come in lower case.
  using namespace std::string_literals;
  const HtmlDocument document("https://ex.org/", "  \n<HTML><BODY><P CLASS=\"X\">a\0b</P></BODY></HTML>\n"s);
  EXPECT_EQ(document.url(), "https://ex.org/");
  const auto paragraphs = document.xpath(document.root(), "//p");
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(*paragraphs[0].attribute("class"), "X");
  EXPECT_FALSE(paragraphs[0].attribute("id"));
  EXPECT_EQ(paragraphs[0].text_and_element_children().at(0).get(), "ab");

  const HtmlDocument blank("u", "   ");
  EXPECT_EQ(std::string(*blank.root().name()), "html");
  EXPECT_TRUE(blank.body().empty());
  EXPECT_FALSE(blank.first_title_text());
}

TEST(HtmlDocument, ReadsTheTextAsUtf8WhateverThePageDeclares) {
  // The paragraph's text of each page: an encoding the page names is not followed, one leading
  // byte order mark is skipped, and a byte that is no UTF-8 is kept as it is without the rest
  // of the page being read in another encoding.
  const struct {
    const char* page;
    const char* text;
  } cases[] = {
      {"<html><head><meta charset=\"iso-8859-1\"></head><body><p>\xc3\xa9 \xe4\xb8\xad</p></body></html>",
       "\xc3\xa9 \xe4\xb8\xad"},
      {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
       "<body><p>\xe2\x82\xac</p></body></html>",
       "\xe2\x82\xac"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html><body><p>\xc3\xbc</p></body></html>", "\xc3\xbc"},
      {"\xef\xbb\xbf<html><body><p>\xc3\xa9</p></body></html>", "\xc3\xa9"},
      {"\xef\xbb\xbf\xef\xbb\xbf<html><body><p>\xc3\xa9</p></body></html>", "\xc3\xa9"},
      {"<html><body><p>\xe9 \xe4\xb8\xad</p></body></html>", "\xe9 \xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const HtmlDocument document("u", c.page);
    const auto paragraphs = document.xpath(document.root(), "//p");
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_EQ(paragraphs[0].text_content(), c.text);
    EXPECT_EQ(document.xpath(document.root(), "//body").size(), 1u);
  }
}

TEST(HtmlDocument, TellsOnceWhenTheCallersTextIsReadNoMore) {
  using namespace std::string_literals;
  // The caller's text is overwritten the moment it is said to be read no more: the tree still
  // holds what it said. Pages in UTF-8, with a byte that is not, with a NUL character (rewritten
  // first) and blank (parsed as an empty page).
  const std::string pages[] = {
      "<html><head><title>T</title></head><body><p>first \xc3\xa9 words</p><p>second</p></body></html>",
      "<html><body><p>first \xe9 words</p><p>second</p></body></html>",
      "<html><body><p>first\0 words</p><p>second</p></body></html>"s,
      "  \n ",
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    std::string text = page;
    int calls = 0;
    const HtmlDocument document("u", text, [&] {
      ++calls;
      text.assign(text.size(), 'x');
    });
    EXPECT_EQ(calls, 1);
    const HtmlDocument expected("u", page);
    std::vector<std::string> got, want;
    for (const Node& node : document.xpath(document.root(), "//p")) got.push_back(node.text_content());
    for (const Node& node : expected.xpath(expected.root(), "//p")) want.push_back(node.text_content());
    EXPECT_EQ(got, want);
    if (page.find("<p>") != std::string::npos) {
      EXPECT_EQ(got.size(), 2u);
    }
  }
}

// The host's stop request reaches a parse under way: the parse halts and the request leaves the
// constructor, without passing through the parser's own frames.
TEST(HtmlDocument, AStopRequestEndsALongParse) {
  std::string page = "<html><body>";
  for (int i = 0; i < 2000; ++i) page += "<div><p>paragraph " + std::to_string(i) + "</p></div>";
  page += "</body></html>";
  const testing::StopOutcome outcome =
      testing::run_asked_to_stop([&] { const HtmlDocument document("result", page); });
  EXPECT_TRUE(outcome.interrupted) << outcome.other_failure;
  EXPECT_EQ(outcome.asks, 1);
  const HtmlDocument document("result", page);
  EXPECT_EQ(document.xpath(document.root(), "//p").size(), 2000u);
}

TEST(HtmlDocument, TextNodesHaveNoNameAndBadQueriesAreRefused) {
  const HtmlDocument document("u", "<html><body>text<br></body></html>");
  const auto children = document.body().at(0).text_and_element_children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(children[0].is_text());
  EXPECT_FALSE(children[0].name());
  EXPECT_FALSE(children[0].attribute("class"));
  EXPECT_EQ(document.xpath_strings(children[1], "name()"), std::vector<std::string>{"br"});
  EXPECT_THROW(document.xpath(document.root(), "//*["), ValueError);
}

TEST(HtmlDocument, ParsesDeepPagesWithoutLimit) {
  const int depth = 50000;
  std::string page = "<html><body>";
  for (int i = 0; i < depth; ++i) page += "<div>";
  page += "x</body></html>";
  const HtmlDocument document("u", page);
  Node node = document.body().at(0);
  int levels = 0;
  while (!node.element_children().empty()) {
    node = node.element_children().front();
    ++levels;
  }
  EXPECT_EQ(levels, depth);
}

// A lone surrogate of the host's text (its three-byte form) comes back from every accessor.
TEST(HtmlDocument, KeepsLoneSurrogatesApartFromThePagesOwnPrivateUseCharacters) {
  const std::string surrogate = "\xED\xB3\xBF";  // U+DCFF
  std::string own;                                 // the page's own use of the first two blocks
  base::append_utf8(own, 0xF0000);
  const std::string html = "<html><head><title>t" + surrogate + "</title></head><body><p title=\"" + surrogate +
                           "\">" + own + "&#xF0800;" + surrogate + "</p></body></html>";
  const HtmlDocument document("result", html);
  EXPECT_EQ(document.first_title_text(), "t" + surrogate);
  const Node p = document.xpath(document.root(), "//p").at(0);
  EXPECT_EQ(p.attribute("title"), surrogate);
  std::string referenced;
  base::append_utf8(referenced, 0xF0800);
  EXPECT_EQ(p.text_content(), own + referenced + surrogate);
  EXPECT_EQ(p.get(), "<p title=\"" + surrogate + "\">" + own + referenced + surrogate + "</p>");
  EXPECT_EQ(document.xpath_strings(p, "string(.)"), std::vector<std::string>{own + referenced + surrogate});
}

TEST(HtmlDocument, RefusesSurrogatesWhenThePageUsesEveryPrivateUseBlock) {
  std::string html = "<html><body>\xED\xB3\xBF";
  for (char32_t cp = 0xF0000; cp < 0x110000; cp += 0x800) base::append_utf8(html, cp);
  html += "</body></html>";
  EXPECT_THROW(HtmlDocument("result", html), ValueError);
  // Without a surrogate the same page is read as it is.
  html.erase(12, 3);
  EXPECT_NO_THROW(HtmlDocument("result", html));
}

// The fixed selections walk the tree themselves; on pages whose heads, titles and bodies sit
// in odd places they still pick exactly the nodes their XPath expressions select, in order.
TEST(HtmlDocument, FixedSelectionsPickWhatTheirExpressionsSelect) {
  const std::vector<std::string> pages = {
      "<html><head><meta name=a><title>T1</title><meta name=b></head><body><p>x</p></body></html>",
      "<title></title><title>second</title><meta charset=utf-8><p>implied head and body</p>",
      "<html><body><svg><title>in svg</title></svg><head><meta name=late></head><title>late</title></body></html>",
      "<html><head><title><!--c-->after comment</title></head><body><body class=x>merged</body></body></html>",
      "<html><head><meta name=a><meta name=b><meta name=c></head><frameset><frame src=f></frameset></html>",
      "no markup at all",
      "<html><head><meta name=only><title>a head and no body</title></head></html>",
      "<p>x</p><body><body><head><meta name=z></head></body><body>again</body>",
      "<html><body><table><tr><td><body>x</body><head><meta name=t></head></td></tr></table></body><body>2</body></html>",
      "<html><body><math><head><meta name=m></head></math><template><body>t</body></template><svg><body/></svg></body></html>",
      "<html><head><meta name=a></head><html><head><meta name=b></head><body>second html</body></html></html>",
      "<div>" + std::string(3000, 'x') + "</div>" + [] {
        std::string nested;
        for (int i = 0; i < 3000; ++i) nested += "<div>";
        return nested + "<title>deep</title>";
      }(),
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.substr(0, 80));
    const HtmlDocument document("result", page);
    const auto xpath_meta = document.xpath(document.root(), "descendant-or-self::head/meta");
    EXPECT_EQ(document.head_meta(), xpath_meta);
    EXPECT_EQ(document.body(), document.xpath(document.root(), "descendant-or-self::body"));
    const auto titles = document.xpath(document.root(), "descendant-or-self::title/text()");
    const auto title = document.first_title_text();
    ASSERT_EQ(title.has_value(), !titles.empty());
    if (title) {
      EXPECT_EQ(*title, titles.front().get());
    }
  }
}

}  // namespace
}  // namespace sorvane::platform::html
