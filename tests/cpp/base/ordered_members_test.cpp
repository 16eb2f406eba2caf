#include "base/ordered_members.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.hpp"
#include "support/counted_allocations.hpp"

namespace sorvane {
namespace {

// The JSON library's own insertion-ordered object, which JSON objects here have always behaved
// like: every script below must leave both kinds of value alike.
using Reference = nlohmann::ordered_json;

struct ScriptCase {
  const char* name;
  std::string (*ours)();
  std::string (*reference)();
};

// Instantiates one script for both value types.
#define SCRIPT(name, ...)                                             \
  template <class J>                                                  \
  std::string name() __VA_ARGS__                                      \
  const ScriptCase name##_case = {#name, &name<Json>, &name<Reference>};

SCRIPT(repeated_keys_in_parsed_text, {
  // The first place, the last value, at every depth and through the filtering parser too.
  const auto text = R"({"a":1,"b":2,"a":3,"c":{"x":1,"y":0,"x":[2]}})";
  const auto keep_all = [](int, typename J::parse_event_t, J&) { return true; };
  return J::parse(text).dump() + J::parse(text, keep_all).dump();
})

SCRIPT(setting_erasing_and_setting_again, {
  J value;
  value["z"] = 1;
  value["y"] = 2;
  value["x"] = 3;
  value.erase("z");
  value["z"] = 4;
  value.emplace("y", 9);  // present: unchanged
  value[std::string_view("w")] = 5;
  value.erase(std::string_view("x"));
  value.push_back({"v", 6});
  value.push_back({"v", 7});  // present: unchanged
  value.erase(value.find("y"));
  return value.dump() + std::to_string(value.count("v")) + std::to_string(value.contains(std::string_view("x")));
})

SCRIPT(listed_members_keep_the_first_of_a_repeated_key, {
  const J value = {{"b", 1}, {"a", 2}, {"b", 3}};
  return value.dump();
})

SCRIPT(update_insert_and_merge, {
  J value = J::object();
  value.update(J{{"c", 1}, {"b", 2}});
  value.update(J{{"b", 5}, {"a", {{"x", 1}}}}, true);
  value.update(J{{"a", {{"y", 2}}}}, true);
  const J more = {{"d", 1}, {"c", 7}};
  value.insert(more.begin(), more.end());
  value.merge_patch(J::parse(R"({"c":null,"e":{"f":1}})"));
  return value.dump();
})

SCRIPT(equality_and_order_follow_member_order, {
  const J ab = J::parse(R"({"a":1,"b":2})"), ba = J::parse(R"({"b":2,"a":1})");
  const J a = J::parse(R"({"a":1})"), a_real = J::parse(R"({"a":1.5})");
  return std::to_string(ab == ba) + std::to_string(ab < ba) + std::to_string(ba < ab) + std::to_string(ab > a) +
         std::to_string(a <= a_real) + std::to_string(a == J::parse(R"({"a":1})"));
})

SCRIPT(a_missing_key_is_reported, {
  std::string out;
  J value = {{"a", 1}};
  try {
    value.at("q");
  } catch (const std::exception& error) {
    out += error.what();
  }
  try {
    std::as_const(value).template get_ref<const typename J::object_t&>().at("q");
  } catch (const std::out_of_range& error) {
    out += error.what();
  }
  return out;
})

SCRIPT(pointers_patches_and_flattening, {
  const J value = J::parse(R"({"a":{"b":[1,{"c":2}]},"d":3})");
  const J other = J::parse(R"({"d":4,"a":{"b":[1]},"e":null})");
  const J patch = J::diff(value, other);
  return value.flatten().dump() + value.flatten().unflatten().dump() + patch.dump() + value.patch(patch).dump() +
         value[typename J::json_pointer("/a/b/1/c")].dump();
})

SCRIPT(conversions_to_and_from_maps, {
  const std::map<std::string, int> map{{"k", 1}, {"j", 2}};
  const J value = map;
  return value.dump() + std::to_string(value.template get<std::map<std::string, int>>().at("k"));
})

SCRIPT(many_members_with_one_erased_from_the_middle, {
  J value = J::object();
  for (int i = 0; i < 300; ++i) value[std::to_string(299 - i)] = J::array({i, std::to_string(i)});
  value.erase("150");
  const J copy(value.begin(), value.end());
  return value.dump() + std::to_string(copy == value) + std::to_string(value.size());
})

SCRIPT(binary_forms, {
  const J value = J::parse(R"({"b":[1,{"c":2}],"a":"x","b2":{"z":1,"y":2}})");
  const auto cbor = J::to_cbor(value);
  const auto msgpack = J::to_msgpack(value);
  return std::string(cbor.begin(), cbor.end()) + J::from_cbor(cbor).dump() + J::from_msgpack(msgpack).dump();
})

SCRIPT(items_and_reverse_order, {
  const J value = J::parse(R"({"q":1,"p":[2],"o":{"n":3}})");
  std::string out;
  for (const auto& [key, member] : value.items()) out += key + member.dump();
  for (auto it = value.rbegin(); it != value.rend(); ++it) out += it.key();
  return out;
})

#undef SCRIPT

class OrderedMembersScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(OrderedMembersScript, LeavesObjectsAsTheLibrarysOwnOrderedObjectDoes) {
  EXPECT_EQ(GetParam().ours(), GetParam().reference());
}

INSTANTIATE_TEST_SUITE_P(Scripts, OrderedMembersScript,
                         ::testing::Values(repeated_keys_in_parsed_text_case, setting_erasing_and_setting_again_case,
                                           listed_members_keep_the_first_of_a_repeated_key_case,
                                           update_insert_and_merge_case, equality_and_order_follow_member_order_case,
                                           a_missing_key_is_reported_case, pointers_patches_and_flattening_case,
                                           conversions_to_and_from_maps_case,
                                           many_members_with_one_erased_from_the_middle_case, binary_forms_case,
                                           items_and_reverse_order_case),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST(OrderedMembers, RepeatedKeysKeepTheirFirstPlaceWithTheLastValue) {
  const Json value = Json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value.begin().key(), "a");
  EXPECT_EQ(value["a"], 3);
}

// A value that counts its copies.
struct Counted {
  static inline int copies = 0;
  Counted() = default;
  Counted(const Counted&) { ++copies; }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted&) {
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

TEST(OrderedMembers, MembersMoveWithoutCopyingAsTheObjectGrowsAndLosesMembers) {
  static_assert(std::is_nothrow_move_constructible_v<Json::object_t::value_type>);
  json_members::OrderedMembers<std::string, Counted> members;
  Counted::copies = 0;
  for (int i = 0; i < 1000; ++i) members.emplace("key " + std::to_string(i));
  members.erase("key 3");
  members.erase(members.begin() + 10, members.begin() + 20);
  EXPECT_EQ(members.size(), 989u);
  EXPECT_EQ(Counted::copies, 0);
}

TEST(OrderedMembers, GrowingAnObjectTakesOnlyItsLargerStorage) {
  // Each member holds a list of its own: copying members to the larger storage would copy those
  // too, and tear the old ones down.
  Json value = Json::object();
  auto& members = value.get_ref<Json::object_t&>();
  members.reserve(64);
  for (int i = 0; i < 64; ++i) members.emplace_back("k" + std::to_string(i), Json::array({1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(members.size(), members.capacity());
  size_t bytes = 0;
  {
    testing::CountedAllocations counted;
    value["next"] = 1;
    bytes = counted.bytes();
  }
  EXPECT_EQ(bytes, members.capacity() * sizeof(Json::object_t::value_type));
}

}  // namespace
}  // namespace sorvane
