#include "base/python_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::base {
namespace {

// Expected texts are what python3 json.dumps(json.loads(input), indent=2) prints.
TEST(PythonJson, WritesWhatTheHostWrites) {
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
  EXPECT_EQ(python_json_dumps(parse_json_exact(R"({"a": [1, 2]})"), -1), R"({"a": [1, 2]})");
}

// One writer serves the host's json.dump styles: indent, ensure_ascii and allow_nan.
TEST(PythonJson, WritesEveryStyle) {
  const Json value = Json::parse(R"({"t": "\u00e9\u007f\n", "n": [1, 2.5], "e": {}})");
  const struct {
    JsonTextStyle style;
    const char* expected;
  } cases[] = {
      {{4, true, false}, "{\n    \"t\": \"\\u00e9\\u007f\\n\",\n    \"n\": [\n        1,\n        2.5\n    ],\n    \"e\": {}\n}"},
      {{-1, false, false}, "{\"t\": \"\u00e9\x7f\\n\", \"n\": [1, 2.5], \"e\": {}}"},
      {{0, true, true}, "{\n\"t\": \"\\u00e9\\u007f\\n\",\n\"n\": [\n1,\n2.5\n],\n\"e\": {}\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(value, c.style), c.expected) << c.style.indent;

  const Json special = Json::array({std::nan(""), -INFINITY});
  EXPECT_EQ(json_text(special, {-1, true, true}), "[NaN, -Infinity]");
  EXPECT_THROW(json_text(special, {-1, true, false}), ValueError);
  EXPECT_THROW(json_text(Json::binary(std::vector<std::uint8_t>{'a'}), {-1, true, true}), TypeError);

  // Nesting far deeper than any call stack would allow.
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(json_text(deep, {-1, true, true}).size(), 2u * 100001u);
}

// Host text may hold lone surrogates: kept as their three-byte form, or as a byte that is not
// UTF-8 (a file name), each stands for one surrogate and is written as the host writes it.
TEST(PythonJson, WritesLoneSurrogatesAsTheHostDoes) {
  const std::pair<std::string, const char*> cases[] = {
      {"a\xed\xb3\xbf b", R"("a\udcff b")"},
      {"\xed\xa0\x80\xed\xb0\x80", R"("\ud800\udc00")"},  // two lone halves stay two escapes
      {"caf\xe9.pdf", R"("caf\udce9.pdf")"},
      {"\xed\xa0", R"("\udced\udca0")"},  // a cut three-byte form is two stray bytes
      {"\xc3\xa9\xff", R"("\u00e9\udcff")"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json_text(Json(text), {-1, true, true}), expected);
    // Without the ASCII rule the bytes stay as they are.
    EXPECT_EQ(json_text(Json(text), {-1, false, true}), "\"" + text + "\"");
  }
  EXPECT_EQ(python_json_dumps(Json::object({{"\xe9", 1}}), -1), R"({"\udce9": 1})");
}

TEST(PythonJson, KeepsIntegersOfAnySize) {
  const char* text = "[123456789012345678901234567890, -18446744073709551617, 18446744073709551615, 1e2]";
  const Json value = parse_json_exact(text);
  EXPECT_TRUE(is_big_integer(value[0]) && is_big_integer(value[1]));
  EXPECT_FALSE(is_big_integer(value[2]) || is_big_integer(value[3]));
  EXPECT_EQ(big_integer_digits(value[1]), "-18446744073709551617");
  EXPECT_EQ(python_json_dumps(value, -1),
            "[123456789012345678901234567890, -18446744073709551617, 18446744073709551615, 100.0]");
  EXPECT_EQ(python_json_dumps(Json::array({big_integer("-1" + std::string(300, '0'))}), -1),
            "[-1" + std::string(300, '0') + "]");
  Json handle = Json::binary(std::vector<std::uint8_t>(HOST_OBJECT_HANDLE_SIZE, 0), HOST_OBJECT_SUBTYPE);
  handle.get_binary().insert(handle.get_binary().end(), {'D', 'e', 'c'});
  try {
    json_text(handle, {-1, true, true});
    ADD_FAILURE() << "a host object was written";
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "Object of type Dec is not JSON serializable");
  }
}

TEST(PythonJson, OnePassLeavesTheHardCasesToTheReader) {
  EXPECT_EQ(*python_json_reformat(R"({"a": "\u00E9\/", "b": -1.5E3})", 0), "{\n\"a\": \"\\u00e9/\",\n\"b\": -1500.0\n}");
  for (const char* other : {R"({"k": 1, "k": 2})", R"(["\udc00"])", "[1e400]", "[1,]", "", " [] x", "[01]"})
    EXPECT_FALSE(python_json_reformat(other)) << other;
  std::string wide = "{";
  for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i) + "\": 0,";
  EXPECT_TRUE(python_json_reformat(wide + "\"last\": 1}"));
  EXPECT_FALSE(python_json_reformat(wide + "\"k7\": 1}"));
}

TEST(PythonJson, AWideObjectReadsThroughTheIndexWithRepeatedKeysInTheirFirstPlace) {
  // Members "k0".."k<n-1>" with the value of their position, except that every 10th repeats
  // the key of a member from the first tenth: the first place, with the value set last.
  constexpr int kMembers = 20000;
  std::string text = "{";
  std::vector<int> expected(kMembers, -1);
  std::vector<int> slot_of_key(kMembers, -1);
  int slots = 0;
  for (int i = 0; i < kMembers; ++i) {
    const int key = i % 10 == 9 ? i / 10 : i;
    text += (i ? ",\"k" : "\"k") + std::to_string(key) + "\":" + std::to_string(i);
    if (slot_of_key[key] < 0) slot_of_key[key] = slots++;
    expected[slot_of_key[key]] = i;
  }
  const Json value = parse_json_exact(text + "}");
  const auto& members = value.get_ref<const Json::object_t&>();
  ASSERT_EQ(members.size(), static_cast<size_t>(slots));
  EXPECT_TRUE(members.indexed());
  size_t at = 0;
  for (const auto& [key, member] : members) EXPECT_EQ(member, expected[at++]) << key;
  for (int key = 0; key < kMembers; ++key) {
    const auto found = members.find("k" + std::to_string(key));
    if (slot_of_key[key] < 0) {
      EXPECT_EQ(found, members.end());
    } else {
      ASSERT_NE(found, members.end());
      EXPECT_EQ(found - members.begin(), slot_of_key[key]);
    }
  }
}

TEST(PythonJson, RefusesWhatIsNotJson) {
  for (const char* bad : {"", "<html>", "[1,]", "{\"a\" 1}", "NaN", "\"\xff\""}) {
    EXPECT_THROW(parse_json_exact(bad), ValueError) << bad;
    EXPECT_THROW(python_json_dumps_text(bad), ValueError) << bad;
  }
  EXPECT_THROW(parse_json_exact(std::string(600, '[') + std::string(600, ']')), ValueError);
}

}  // namespace
}  // namespace sorvane::base
