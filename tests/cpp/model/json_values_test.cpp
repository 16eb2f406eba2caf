/*
 * Runs a table of JSON values through the truth test and the type naming, which follow Python:
 * zeros, null and empty containers are false, while NaN, the text "0" and a list holding just null
 * are true.
 */
#include "sorvane/model/json_values.hpp"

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
  };
  for (const auto& c : cases) {
    // The dump tells which row failed; it writes NaN as null, so check the type name too.
    EXPECT_EQ(is_truthy(c.value), c.truthy) << c.value.dump();
    EXPECT_EQ(host_type_name(c.value), c.type_name) << c.value.dump();
  }
}

}  // namespace
}  // namespace sorvane
