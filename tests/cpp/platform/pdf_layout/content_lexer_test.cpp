/*
 * Feeds short pieces of PDF content to the lexer and checks the kind, text and number of the
 * tokens that come out. Most tests collect everything up to the end token through one helper. The
 * inline image test drives the lexer itself, because the image's bytes have to be skipped between
 * two calls to next().
 */
#include "platform/pdf_layout/content_lexer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sorvane::platform::pdf_layout {
namespace {

using Kind = ContentToken::Kind;

// The end token stops the loop and is left out, so sizes and back() speak of real tokens only.
std::vector<ContentToken> tokens(std::string_view data) {
  ContentLexer lexer(data);
  std::vector<ContentToken> out;
  for (ContentToken t = lexer.next(); t.kind != Kind::End; t = lexer.next()) out.push_back(t);
  return out;
}

TEST(ContentLexer, NumbersAreReadAtFullPrecision) {
  struct Case {
    const char* text;
    double value;
  };
  for (const Case& c : std::vector<Case>{{"12", 12}, {"-3", -3}, {"+4", 4}, {"0.1", 0.1}, {"-.5", -0.5},
                                         {"5.", 5}, {"464.516", 464.516}, {"00012.50", 12.5}}) {
    const auto t = tokens(c.text);
    ASSERT_EQ(t.size(), 1u) << c.text;
    EXPECT_EQ(t[0].kind, Kind::Number) << c.text;
    EXPECT_EQ(t[0].number, c.value) << c.text;  // exactly the double the decimal text names
  }
  // Beyond the range of doubles: a huge integer part is infinite, a long fraction vanishes.
  EXPECT_EQ(tokens("-1" + std::string(400, '0'))[0].number, -HUGE_VAL);
  EXPECT_EQ(tokens("0." + std::string(400, '0') + "1")[0].number, 0.0);
  // Not numbers: operators and junk stay keywords.
  for (const char* text : {"-", ".", "1.2.3", "T*", "1e5"}) {
    // A word that is no number stays whole: "1.2.3" gives one keyword, not 1.2 and .3, and "1e5"
    // is one because PDF numbers have no exponent.
    const auto t = tokens(text);
    ASSERT_EQ(t.size(), 1u) << text;
    EXPECT_EQ(t[0].kind, Kind::Keyword) << text;
    EXPECT_EQ(t[0].text, text);
  }
}

TEST(ContentLexer, StringsResolveTheirEscapes) {
  struct Case {
    const char* data;
    std::string text;
  };
  // An octal escape takes at most three digits: \101 is A, \60 is 0, and \0071 is byte 7 followed
  // by a plain 1. A backslash before a line break drops both, a bare carriage return reads as a
  // newline, and an unknown escape loses only its backslash. An odd last hex digit is padded with
  // zero, so <414> gives 0x41 0x40, "A@".
  for (const Case& c : std::vector<Case>{
           {"(plain)", "plain"},
           {"(a (nested) b)", "a (nested) b"},
           {"(\\(\\)\\\\)", "()\\"},
           {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
           {"(\\101\\60\\0071)", std::string("A0\x07") + "1"},
           {"(one\\\ntwo)", "onetwo"},
           {"(cr\rlf)", "cr\nlf"},
           {"(\\q)", "q"},
           {"<48 65 6c6C 6f>", "Hello"},
           {"<414>", "A@"},
           {"(unterminated", "unterminated"},
       }) {
    const auto t = tokens(c.data);
    ASSERT_EQ(t.size(), 1u) << c.data;
    EXPECT_EQ(t[0].kind, Kind::String) << c.data;
    EXPECT_EQ(t[0].text, c.text) << c.data;
  }
}

TEST(ContentLexer, NamesDelimitersAndComments) {
  // The stray ) and } at the end yield no token, so the name before them is the last one, its #20
  // read as a space.
  const auto t = tokens("/F1 12 Tf % a comment\n[(a) -20 (b)] TJ <</MCID 3>> BDC /A#20B ) }");
  std::vector<Kind> kinds;
  for (const auto& token : t) kinds.push_back(token.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Name, Kind::Number, Kind::Keyword, Kind::ArrayBegin, Kind::String,
                                      Kind::Number, Kind::String, Kind::ArrayEnd, Kind::Keyword, Kind::DictBegin,
                                      Kind::Name, Kind::Number, Kind::DictEnd, Kind::Keyword, Kind::Name}));
  EXPECT_EQ(t[0].text, "F1");
  EXPECT_EQ(t[2].text, "Tf");
  EXPECT_EQ(t.back().text, "A B");
}

TEST(ContentLexer, InlineImageDataIsSkipped) {
  // The literal is split because E is a hex digit and would otherwise extend \x01 and \xff. The EI
  // after \xff has white space behind it but not before it, so it is still data.
  ContentLexer lexer("BI /W 2 /H 1 ID \x01" "EIx\xff" "EI\nEI Q");
  std::vector<std::string> words;
  for (ContentToken t = lexer.next(); t.kind != Kind::End; t = lexer.next()) {
    if (t.kind == Kind::Keyword) words.push_back(t.text);
    // Skipping has to happen right after ID, before the next call to next(), or the image's bytes
    // would be read as tokens.
    if (t.kind == Kind::Keyword && t.text == "ID") lexer.skip_inline_image();
  }
  // "EIx" is data; the first EI between white space ends the image and is consumed with it.
  EXPECT_EQ(words, (std::vector<std::string>{"BI", "ID", "Q"}));
}

}  // namespace
}  // namespace sorvane::platform::pdf_layout
