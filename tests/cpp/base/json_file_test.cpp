#include "base/json_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::base {
namespace {

std::string message_of(const std::string& text) {
  try {
    parse_json_text(text);
  } catch (const DecodeError&) {
    return "<decode>";
  } catch (const ValueError& error) {
    return error.what();
  }
  return "<accepted>";
}

TEST(ParseJsonText, RefusesWhatIsNotPlainJsonWithThePosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1,\n 2,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal: "
                    "line 2 column 4 (char 7)"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal: "
           "line 1 column 1 (char 0)"},
      {"[] x", "syntax error while parsing value - invalid literal; last read: '[] x'; expected end of input: "
               "line 1 column 4 (char 3)"},
      // Positions count characters, not bytes.
      {"[\"\xc3\xa9\",\n \"\xe2\x82\xac\" x]",
       "syntax error while parsing array - invalid literal; last read: '\"\xe2\x82\xac\" x'; expected ']': "
       "line 2 column 6 (char 11)"},
      {"\xef\xbb\xbf[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"[\"\xff\"]", "<decode>"},
      // A string of the form that stands for such a number stays a string, and the number
      // beside it is then refused.
      {"[1e400, \"\\u0000sorvane-number:0\"]", "number overflow parsing '1e400': line 1 column 2 (char 1)"},
      // The parser stops at a raw NUL as at the end of the text: the byte is refused where it
      // stands, after any fault ahead of it; a NUL in a string is a control character.
      {std::string("[]\0{\"garbage", 11), "Unexpected NUL character: line 1 column 3 (char 2)"},
      {std::string("[1\0, 2]", 7), "Unexpected NUL character: line 1 column 3 (char 2)"},
      {std::string("\0", 1), "Unexpected NUL character: line 1 column 1 (char 0)"},
      {std::string("[\"\\\"]\"]\0", 8), "Unexpected NUL character: line 1 column 8 (char 7)"},
      {std::string("[1e400]\0", 8), "Unexpected NUL character: line 1 column 8 (char 7)"},
      {std::string("[#\0]", 4), "syntax error while parsing value - invalid literal; last read: '[#': "
                                  "line 1 column 2 (char 1)"},
      {std::string("[\"a\0\"]", 6), "syntax error while parsing value - invalid string: control character "
                                      "U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>': "
                                      "line 1 column 4 (char 3)"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(message_of(text), message) << text;
  EXPECT_EQ(message_of("[1e-400, 1e308, 18446744073709551616]"), "<accepted>");
  // Beyond a double: an infinity of the number's sign; an integer keeps its digits. A
  // number-like text in a string is no number.
  const Json huge = parse_json_text("{\"1e400\": [1e400, -1e999, " + std::string(400, '7') + "]}");
  EXPECT_EQ(huge["1e400"][0].get<double>(), HUGE_VAL);
  EXPECT_EQ(huge["1e400"][1].get<double>(), -HUGE_VAL);
  EXPECT_EQ(big_integer_digits(huge["1e400"][2]), std::string(400, '7'));
  // Integers of any size are kept exactly.
  const Json big = parse_json_text("{\"n\": [123456789012345678901234567890, -18446744073709551617, 7]}");
  EXPECT_TRUE(is_big_integer(big["n"][0]));
  EXPECT_EQ(big_integer_digits(big["n"][0]), "123456789012345678901234567890");
  EXPECT_EQ(big_integer_digits(big["n"][1]), "-18446744073709551617");
  EXPECT_EQ(big["n"][2], 7);
  // NaN and the infinities are no JSON numbers.
  for (const char* text : {"[NaN]", "[Infinity]", "[-Infinity]", "{\"a\": nan}"})
    EXPECT_EQ(message_of(text).rfind("syntax error while parsing value - invalid ", 0), 0u) << text;
}

TEST(ParseJsonText, RefusesNestingDeeperThanTheLimit) {
  const std::string deepest = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  EXPECT_EQ(message_of(deepest), "<accepted>");
  // Brackets inside strings (escaped quotes included) do not count.
  const std::string inner = std::string(MAX_JSON_DEPTH - 1, '[') + std::string(MAX_JSON_DEPTH - 1, ']');
  EXPECT_EQ(message_of(R"({"[[\"[": )" + inner + "}"), "<accepted>");
  EXPECT_EQ(message_of("[" + deepest + "]"), "JSON nested deeper than 500 levels: line 1 column 501 (char 500)");
  EXPECT_EQ(message_of(std::string(100000, '{')), "JSON nested deeper than 500 levels: line 1 column 501 (char 500)");
}

TEST(ReadJsonFile, KeepsMemberOrderAndNumberKindsAndReportsFileErrors) {
  const auto dir = std::filesystem::temp_directory_path() / "sorvane_json_file_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "data.json", std::ios::binary) << R"({"z": 1, "a": 1.0, "m": [1, 2.5, "x"], "z": 3})";
  const Json value = read_json_file((dir / "data.json").string());
  EXPECT_EQ(value.dump(), R"({"z":3,"a":1.0,"m":[1,2.5,"x"]})");
  EXPECT_TRUE(value["z"].is_number_integer());

  const auto errno_of = [](const std::string& path) {
    try {
      read_json_file(path);
    } catch (const OSError& error) {
      EXPECT_EQ(error.path(), path);
      return error.error_number();
    }
    return 0;
  };
  EXPECT_EQ(errno_of((dir / "missing.json").string()), ENOENT);
  EXPECT_EQ(errno_of(dir.string()), EISDIR);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvane::base
