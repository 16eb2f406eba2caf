/*
 * Pins down the exact text a configuration key is hashed from, since one changed byte gives
 * another key. create_configuration_key puts its three strings and the sorted compact JSON texts
 * of its two values into one array, and the key is the SHA-256 of that array's text in hex. A
 * value with no JSON form raises a TypeError that names its place.
 */
#include <gtest/gtest.h>

#include "sorvane/data_generator/configuration_key.hpp"

#include "base/json_values.hpp"
#include "base/errors.hpp"
#include "base/hashing.hpp"

namespace sorvane::data_generator {
namespace {

TEST(ConfigurationKey, JsonTextIsTheHostsCompactSortedAsciiForm) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {Json::object(), "{}"},
      {nullptr, "null"},
      {Json::parse(R"({"b":1,"a":{"d":[true,null],"c":0.5}})"), R"({"a":{"c":0.5,"d":[true,null]},"b":1})"},
      {Json("é😀"), R"("\u00e9\ud83d\ude00")"},
      {Json("\t\n\"\\/\x01\x7f"), R"("\t\n\"\\/\u0001\u007f")"},
      {Json(1e16), "1e+16"},
      {Json(0.1), "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_compact_json(c.value), c.text) << c.text;
}

TEST(ConfigurationKey, HashesTheFiveTextsAndRefusesValuesWithoutJsonForm) {
  const std::string key = create_configuration_key("m", "s", "ü", Json::object(), Json{{"t", 1}});
  // The two values enter the array as strings, not as nested JSON, so the quotes of {"t":1} are
  // escaped once more.
  EXPECT_EQ(key, base::sha256_hex(R"(["m","s","\u00fc","{}","{\"t\":1}"])"));
  EXPECT_NE(key, create_configuration_key("m", "s", "ü", nullptr, Json{{"t", 1}}));
  // A binary value plays the object without a JSON form; its bytes "obj" become the type name in
  // the message.
  const Json host_object = Json::binary(std::vector<std::uint8_t>{'o', 'b', 'j'});
  try {
    create_configuration_key("m", "s", "u", Json{{"x", host_object}}, Json::object());
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "Object of type obj in retry_config['x'] is not JSON serializable");
  }
  // The first member without a JSON form, at any depth, is named by its place.
  const Json nested = {{"a", 1}, {"b", Json::array({2, Json{{"c", host_object}}})}, {"d", host_object}};
  try {
    create_configuration_key("m", "s", "u", Json::object(), nested);
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "Object of type obj in default_hyperparameters['b'][1]['c'] is not JSON serializable");
  }
  EXPECT_NO_THROW(create_configuration_key("m", "s", "u", Json::object(), Json{{"seed", big_integer("1" + std::string(30, '0'))}}));
}

}  // namespace
}  // namespace sorvane::data_generator
