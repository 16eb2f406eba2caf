#include "sorvane/utils/python_json.hpp"

#include <gtest/gtest.h>

#include "sorvane/errors.hpp"

namespace sorvane::utils {
namespace {

// Expected texts are what python3 json.dumps(json.loads(input), indent=2) prints.
TEST(PythonJson, WritesWhatTheHostWrites) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":[{"t":"é"}],"n":123456789012345678901234567890,"x":1e16})",
       "{\n  \"data\": [\n    {\n      \"t\": \"\\u00e9\"\n    }\n  ],\n  \"n\": 123456789012345678901234567890,\n  \"x\": 1e+16\n}"},
      {R"([1.0, 0.1, -0, -0.0, 1e-7, 18446744073709551615, -9223372036854775809])",
       "[\n  1.0,\n  0.1,\n  0,\n  -0.0,\n  1e-07,\n  18446744073709551615,\n  -9223372036854775809\n]"},
      {R"({"a": {}, "b": [], "c": null, "d": true})", "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": null,\n  \"d\": true\n}"},
      {R"("\ud83d\ude00 \u007f \t\"\\/")", R"("\ud83d\ude00 \u007f \t\"\\/")"},
      {R"({"k": 1, "j": 2, "k": 3})", "{\n  \"k\": 3,\n  \"j\": 2\n}"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(python_json_dumps(parse_json_exact(input), 2), expected) << input;
  EXPECT_EQ(python_json_dumps(parse_json_exact(R"({"a": [1, 2]})"), -1), R"({"a": [1, 2]})");
}

TEST(PythonJson, RefusesWhatIsNotJson) {
  for (const char* bad : {"", "<html>", "[1,]", "{\"a\" 1}", "NaN", "\"\xff\""})
    EXPECT_THROW(parse_json_exact(bad), ValueError) << bad;
  EXPECT_THROW(parse_json_exact(std::string(600, '[') + std::string(600, ']')), ValueError);
}

}  // namespace
}  // namespace sorvane::utils
