#include "platform/dataframe/csv_sniffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::dataframe {
namespace {

constexpr std::string_view kCandidates = "\t|,;";

std::string lines(const std::string& line, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

struct Case {
  const char* name;
  std::string sample;
  const char* restricted;  // with the candidates tab, "|", ",", ";" (nullptr: cannot decide)
  const char* any;         // with every character a candidate
};

TEST(CsvSniffer, ChoosesLikeTheStandardSniffer) {
  const std::vector<Case> cases = {
      {"one semicolon line", "a;b\n", ";", ";"},
      {"pipes", "a|b\n1|2\n", "|", "|"},
      {"tabs", "a\tb\n1\t2\n", "\t", "\t"},
      // Both "," and ";" are consistent: the preferred order puts "," first, and tab before "|".
      {"preferred comma", "a,b;c\n1,2;3\n", ",", ","},
      {"preferred tab", "a|b\tc\n1|2\tc\n", "\t", "\t"},
      // Quoted cells decide before frequencies: ";" surrounds the quotes although "," would
      // win on frequency and preference.
      {"quoted cells", "1;\"a,b\";2\n3;\"c,d\";4\n", ";", ";"},
      {"quote at line start", "\"a\"|b\n\"c\"|d\n", "|", "|"},
      {"quote at line end", "a|\"b\"\nc|\"d\"\n", "|", "|"},
      {"first delimiter met wins a tie", "x;\"a\";y,\"b\",z\n", ";", ";"},
      // The first quoted-cell pattern that occurs decides even when its delimiter ("-") is no
      // candidate; the later patterns (which would find ",") are not tried.
      {"first pattern decides", "x-\"a\"-y\n\"b\",c\n", nullptr, "-"},
      // Space is only found when every character is a candidate.
      {"spaces", "a b c\nd e f\n", nullptr, " "},
      {"single column", "x\ny\n", nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
      // 18 of 20 lines agree on one ";" (one line has two): 0.9 falls just below the last
      // consistency step, which binary floating point leaves a little above 0.9.
      {"ninety percent", lines("a;b", 9) + lines("a;b;c", 1) + lines("a;b", 10), nullptr, "b"},
      {"ninety-five percent", lines("a;b", 9) + lines("a;b;c", 1) + lines("a;b", 30), ";", "b"},
  };
  for (const auto& c : cases) {
    for (const bool restricted : {true, false}) {
      const char* expected = restricted ? c.restricted : c.any;
      const auto candidates = restricted ? std::optional<std::string_view>(kCandidates) : std::nullopt;
      if (expected) {
        EXPECT_EQ(sniff_delimiter(c.sample, candidates), expected) << c.name << (restricted ? " (restricted)" : "");
      } else {
        EXPECT_THROW(sniff_delimiter(c.sample, candidates), ValueError) << c.name;
      }
    }
  }
}

TEST(CsvSniffer, FailureMessage) {
  try {
    sniff_delimiter("just text\n", kCandidates);
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Could not determine delimiter");
  }
}

TEST(CsvSniffer, NonAsciiTextAndBrokenBytes) {
  // Letters of any script are word characters, so they never pass for delimiters.
  EXPECT_EQ(sniff_delimiter("\xc3\xa9;\"\xc3\xbc\";\xe4\xb8\xad\n", kCandidates), ";");
  // A quoted cell between non-ASCII punctuation is found when every character may delimit.
  EXPECT_EQ(sniff_delimiter("a\xc2\xa7\"b\"\xc2\xa7" "c\n"), "\xc2\xa7");
  // Invalid UTF-8 is read byte by byte and does not disturb the counts.
  EXPECT_EQ(sniff_delimiter("\xff;a\n\xfe;b\n", kCandidates), ";");
}

}  // namespace
}  // namespace sorvane::platform::dataframe
