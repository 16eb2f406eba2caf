/*
 * Checks that JSON text is read and written again exactly as the host would print it, including
 * big integers, number spelling and escapes. Two routes must agree: parsing into a value and
 * dumping it, and a single pass over the text that returns nothing when it meets a case it does
 * not handle. The combined function has to give the same text whichever route served it.
 */
#include "sorvane/utils/python_json.hpp"

#include <gtest/gtest.h>

#include "sorvane/errors.hpp"

namespace sorvane::utils {
namespace {

// Expected texts are what python3 json.dumps(json.loads(input), indent=2) prints.
TEST(PythonJson, WritesWhatTheHostWrites) {
  // In the last case the repeated key k keeps its first position but takes its last value, 3.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":[{"t":"é"}],"n":123456789012345678901234567890,"x":1e16})",
       "{\n  \"data\": [\n    {\n      \"t\": \"\\u00e9\"\n    }\n  ],\n  \"n\": 123456789012345678901234567890,\n  \"x\": 1e+16\n}"},
      {R"([1.0, 0.1, -0, -0.0, 1e-7, 18446744073709551615, -9223372036854775809])",
       "[\n  1.0,\n  0.1,\n  0,\n  -0.0,\n  1e-07,\n  18446744073709551615,\n  -9223372036854775809\n]"},
      {R"({"a": {}, "b": [ ], "c": null, "d": true})", "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": null,\n  \"d\": true\n}"},
      {R"("\ud83d\ude00 \u007f 😀 \t\"\\/")", R"("\ud83d\ude00 \u007f \ud83d\ude00 \t\"\\/")"},
      {R"({"k": 1, "j": 2, "k": 3})", "{\n  \"k\": 3,\n  \"j\": 2\n}"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(python_json_dumps(parse_json_exact(input), 2), expected) << input;
    EXPECT_EQ(python_json_dumps_text(input, 2), expected) << input;  // one pass, or the fallback
  }
  // A negative indent puts everything on one line, with a space after each comma and colon.
  EXPECT_EQ(python_json_dumps(parse_json_exact(R"({"a": [1, 2]})"), -1), R"({"a": [1, 2]})");
}

TEST(PythonJson, OnePassLeavesTheHardCasesToTheReader) {
  // Indent 0 still breaks lines. The escape's hex digits become lower case and the escaped slash
  // loses its backslash.
  EXPECT_EQ(*python_json_reformat(R"({"a": "\u00E9\/", "b": -1.5E3})", 0), "{\n\"a\": \"\\u00e9/\",\n\"b\": -1500.0\n}");
  for (const char* other : {R"({"k": 1, "k": 2})", R"(["\udc00"])", "[1e400]", "[1,]", "", " [] x", "[01]"})
    EXPECT_FALSE(python_json_reformat(other)) << other;
  // With a hundred keys, k0 to k99, a repeat of k7 must still be noticed, while a new key passes.
  std::string wide = "{";
  for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i) + "\": 0,";
  EXPECT_TRUE(python_json_reformat(wide + "\"last\": 1}"));
  EXPECT_FALSE(python_json_reformat(wide + "\"k7\": 1}"));
}

TEST(PythonJson, RefusesWhatIsNotJson) {
  for (const char* bad : {"", "<html>", "[1,]", "{\"a\" 1}", "NaN", "\"\xff\""}) {
    EXPECT_THROW(parse_json_exact(bad), ValueError) << bad;
    EXPECT_THROW(python_json_dumps_text(bad), ValueError) << bad;
  }
  // The brackets balance, so it is the nesting depth of 600 that is refused.
  EXPECT_THROW(parse_json_exact(std::string(600, '[') + std::string(600, ']')), ValueError);
}

}  // namespace
}  // namespace sorvane::utils
