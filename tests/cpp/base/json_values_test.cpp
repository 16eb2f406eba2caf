#include "base/json_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace sorvane {
namespace {

struct ValueCase {
  Json value;
  bool truthy;
  const char* type_name;
};

TEST(JsonValues, TruthAndTypeNameAsTheHostSeesThem) {
  const ValueCase cases[] = {
      {nullptr, false, "NoneType"},
      {false, false, "bool"},
      {true, true, "bool"},
      {0, false, "int"},
      {-3, true, "int"},
      {std::uint64_t{0}, false, "int"},
      {UINT64_MAX, true, "int"},
      {0.0, false, "float"},
      {-0.0, false, "float"},
      {0.5, true, "float"},
      {std::nan(""), true, "float"},
      {"", false, "str"},
      {"0", true, "str"},
      {Json::array(), false, "list"},
      {Json::array({nullptr}), true, "list"},
      {Json::object(), false, "dict"},
      {Json{{"k", nullptr}}, true, "dict"},
      {Json::binary({}), false, "bytes"},
      {Json::binary({0}), true, "bytes"},
      {big_integer("-123456789012345678901234567890"), true, "int"},
      {Json::binary({'7'}), true, "bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_truthy(c.value), c.truthy) << c.value.dump();
    EXPECT_EQ(host_type_name(c.value), c.type_name) << c.value.dump();
  }
}

TEST(JsonValues, TellsBigIntegersAndHostObjectsApart) {
  Json handle = Json::binary(std::vector<std::uint8_t>(HOST_OBJECT_HANDLE_SIZE, 1), HOST_OBJECT_SUBTYPE);
  EXPECT_TRUE(is_host_object(handle));
  EXPECT_EQ(host_object_type_name(handle), "object");
  handle.get_binary().insert(handle.get_binary().end(), {'D', 'e', 'c', 'i', 'm', 'a', 'l'});
  EXPECT_EQ(host_type_name(handle), "Decimal");
  EXPECT_TRUE(is_truthy(handle));
  EXPECT_FALSE(is_big_integer(handle));

  const Json big = big_integer("18446744073709551616");
  EXPECT_TRUE(is_big_integer(big));
  EXPECT_FALSE(is_host_object(big));
  EXPECT_EQ(big_integer_digits(big), "18446744073709551616");
  // Digits without a subtype (as older readers kept them) still count; other bytes do not.
  EXPECT_TRUE(is_big_integer(Json::binary({'-', '1'})));
  for (const Json& other : {Json::binary({}), Json::binary({'-'}), Json::binary({'1', 'x'}), Json("12")})
    EXPECT_FALSE(is_big_integer(other)) << other.dump();
}

}  // namespace
}  // namespace sorvane
