/*
 * Writes JSON values to their stored text and reads them back, and checks that values which would
 * not survive the trip are refused with an exact message. The UTF-8 check behind one of those
 * refusals is also tested alone.
 */
#include "base/stored_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::base {
namespace {

TEST(StoredJson, GivesBackWhatWasStored) {
  Json value = Json::object();
  value["big"] = big_integer("1208925819614629174706176");
  value["negative"] = big_integer("-1180591620717411303424");
  value["text"] = "caf\xc3\xa9 \xf0\x9d\x84\x9e \"quoted\"\n";
  value["nested"] = Json::array({Json::array({Json{{"k", nullptr}}}), true, 0.1, -7});
  const std::string text = stored_json_text(value, "a value");
  // Non-ASCII text stays UTF-8, and big integers are written as their digits.
  EXPECT_NE(text.find("caf\xc3\xa9"), std::string::npos);
  // The colon and comma around the digits show that the number is written bare, not as a quoted
  // string.
  EXPECT_NE(text.find(":1208925819614629174706176,"), std::string::npos);
  EXPECT_EQ(stored_json_value(text), value);
}

TEST(StoredJson, RefusesWhatCouldNotBeReadBack) {
  struct Case {
    Json value;
    const char* message;
  };
  // The text check covers keys as well as values, and its message starts with the label passed to
  // stored_json_text.
  const Case cases[] = {
      {Json{{"t", "lone \xed\xb2\x80"}}, "a value holds text that is not UTF-8 (a lone surrogate) and cannot be stored"},
      {Json{{"stray \xff", 1}}, "a value holds text that is not UTF-8 (a lone surrogate) and cannot be stored"},
      {Json::array({std::nan("")}), "Out of range float values are not JSON compliant"},
      {Json::array({-HUGE_VAL}), "Out of range float values are not JSON compliant"},
  };
  for (const auto& c : cases) {
    try {
      stored_json_text(c.value, "a value");
      ADD_FAILURE() << c.message;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_THROW(stored_json_value("{\"a\": 1"), ValueError);
}

TEST(StoredJson, TextsAreUtf8LooksAtKeysAndAnyDepth) {
  Json deep = "ok";
  // A check that called itself once per level would risk running out of stack at this depth.
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_TRUE(texts_are_utf8(deep));
  EXPECT_FALSE(texts_are_utf8(Json{{"k\xed\xa0\x80", 1}}));
  // The last character is cut: E2 opens a three-byte sequence and only two bytes are there.
  EXPECT_FALSE(texts_are_utf8(Json::array({1, Json{{"k", "cut \xe2\x82"}}})));
}

}  // namespace
}  // namespace sorvane::base
