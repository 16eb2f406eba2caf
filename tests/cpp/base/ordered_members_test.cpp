/*
 * Checks the container behind Json objects in two ways. Each script performs the same steps on
 * Json and on the library's ordered object and returns what it saw as one string; a single
 * parameterized test compares the two strings. The later tests look at the container itself:
 * copies and allocations made while it grows, and the lookup index it reports through indexed().
 * Searches can bring that index about, so several tests first fill an object without lookups and
 * then search every key through a shared helper.
 */
#include "base/ordered_members.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/counted_allocations.hpp"

namespace sorvane {
namespace {

// The JSON library's own insertion-ordered object, which JSON objects here have always behaved
// like: every script below must leave both kinds of value alike.
using Reference = nlohmann::ordered_json;

// One script in both instantiations, held as function pointers, so nothing runs until the test
// calls them. The name becomes part of the test's name, which googletest requires to be unique and
// made of letters, digits and underscores.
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

// Both parsers should give {"a":3,"b":2,"c":{"x":[2],"y":0}}. The body passes through the macro's
// variadic part, so its commas do not split it, and J is a dependent type there, hence the
// `typename` and `template` words in the scripts.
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
    // The value's own at() throws the library's exception, which does not derive from
    // std::out_of_range, so the handler takes the common base.
    value.at("q");
  } catch (const std::exception& error) {
    out += error.what();
  }
  try {
    // The container's at() is a separate function with its own error. An exception of a type other
    // than std::out_of_range would leave the script and fail the test.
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

// Text of an object whose keys are "k0", "k1", ..., each member's value its number; every
// `repeat_every`-th member (0: none) repeats the key of a member far before it.
std::string wide_object_text(int members, int repeat_every) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    // With repeat_every 7, member 7 is written as "k2":7 and member 14 as "k4":14, so 20 members
    // give 18 distinct keys and "k7" is absent. A longer text brings "k7" in late, at member 21.
    const int key = repeat_every > 0 && i > 0 && i % repeat_every == 0 ? i / 3 : i;
    text += (i ? ",\"k" : "\"k") + std::to_string(key) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// Every key from "k0" up to "k<up_to>" looked up each way, as one line of text.
template <class J>
std::string look_up_all(const J& value, int up_to) {
  const auto& members = value.template get_ref<const typename J::object_t&>();
  std::string out;
  for (int i = 0; i <= up_to; ++i) {
    const std::string key = "k" + std::to_string(i);
    const auto found = value.find(key);
    // A present key with the value 7 gives "711," and an absent one "-00,": the value, then count,
    // then contains.
    out += found == value.end() ? "-" : found->dump();
    out += std::to_string(members.count(std::string_view(key))) + std::to_string(value.contains(key.c_str())) + ",";
  }
  return out;
}

SCRIPT(wide_parsed_text_with_repeated_keys, {
  // Both sides of the size past which objects are indexed, keys repeated at many places.
  std::string out;
  for (const int members : {20, 32, 33, 40, 700}) {
    const J value = J::parse(wide_object_text(members, 7));
    out += value.dump() + look_up_all(value, members + 2) + "\n";
  }
  return out;
})

SCRIPT(wide_object_set_erased_and_set_again, {
  J value = J::object();
  for (int i = 0; i < 500; ++i) value["k" + std::to_string((i * 7919) % 500)] = i;
  for (int i = 0; i < 500; i += 3) value["k" + std::to_string(i)] = -i;  // present: keeps its place
  value.erase("k250");
  value.erase(value.find("k0"));  // the first
  value.erase(value.find(std::string("k" + std::to_string((499 * 7919) % 500))));  // the last
  auto& members = value.template get_ref<typename J::object_t&>();
  members.erase(members.begin() + 100, members.begin() + 140);
  members.pop_back();
  for (int i = 0; i < 600; i += 5) value.emplace("k" + std::to_string(i), 1000 + i);  // the erased come back last
  for (int i = 0; i < 40; ++i) value.erase("k" + std::to_string(i * 11));
  return value.dump() + look_up_all(value, 610);
})

SCRIPT(wide_object_appended_with_repeated_keys, {
  // Appending without a lookup may repeat a key: the first member is the key's until erased.
  J value = J::object();
  auto& members = value.template get_ref<typename J::object_t&>();
  for (int i = 0; i < 100; ++i) members.emplace_back("k" + std::to_string(i), i);
  std::string out = look_up_all(value, 100);  // lookups enough to index the object
  members.emplace_back("k5", 500);
  members.emplace_back("k60", 600);
  out += value["k5"].dump() + value.at("k60").dump();
  value.erase(value.find("k5"));
  out += value["k5"].dump() + look_up_all(value, 100);
  value.erase("k60");
  value.erase("k60");
  value["k60"] = 6000;
  return out + value.dump() + look_up_all(value, 100);
})

SCRIPT(wide_object_copied_and_changed_apart, {
  J original = J::parse(wide_object_text(300, 0));
  std::string out = look_up_all(original, 300);
  J copy = original;
  J assigned = J::object();
  assigned = original;
  original.erase("k10");
  original["new"] = 1;
  copy.erase("k20");
  copy["k10"] = 10;  // still present in the copy: keeps its place
  assigned.template get_ref<typename J::object_t&>().erase(assigned.template get_ref<typename J::object_t&>().begin());
  J moved = std::move(assigned);
  for (const J* value : {&original, &copy, &moved}) out += value->dump() + look_up_all(*value, 300) + "\n";
  return out;
})

#undef SCRIPT

class OrderedMembersScript : public ::testing::TestWithParam<ScriptCase> {};

// The scripts put order, values and error texts into their strings, so a difference in any of
// these shows as two unlike texts.
TEST_P(OrderedMembersScript, LeavesObjectsAsTheLibrarysOwnOrderedObjectDoes) {
  EXPECT_EQ(GetParam().ours(), GetParam().reference());
}

// SCRIPT only defines a case; a new script runs only once its case is in this list.
INSTANTIATE_TEST_SUITE_P(Scripts, OrderedMembersScript,
                         ::testing::Values(repeated_keys_in_parsed_text_case, setting_erasing_and_setting_again_case,
                                           listed_members_keep_the_first_of_a_repeated_key_case,
                                           update_insert_and_merge_case, equality_and_order_follow_member_order_case,
                                           a_missing_key_is_reported_case, pointers_patches_and_flattening_case,
                                           conversions_to_and_from_maps_case,
                                           many_members_with_one_erased_from_the_middle_case, binary_forms_case,
                                           items_and_reverse_order_case, wide_parsed_text_with_repeated_keys_case,
                                           wide_object_set_erased_and_set_again_case,
                                           wide_object_appended_with_repeated_keys_case,
                                           wide_object_copied_and_changed_apart_case),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// The scripts show agreement with the library but do not say what the rule is. Here it is spelled
// out: "a" stays ahead of "b" and holds 3, not 1.
TEST(OrderedMembers, RepeatedKeysKeepTheirFirstPlaceWithTheLastValue) {
  const Json value = Json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value.begin().key(), "a");
  EXPECT_EQ(value["a"], 3);
}

// A value that counts its copies.
struct Counted {
  // Shared by all instances, so a test sets it to zero before it counts.
  static inline int copies = 0;
  Counted() = default;
  Counted(const Counted&) { ++copies; }
  // The noexcept matters: when std::vector grows, it copies elements that can be copied and whose
  // move might throw.
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted&) {
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

TEST(OrderedMembers, MembersMoveWithoutCopyingAsTheObjectGrowsAndLosesMembers) {
  // A pair with a const std::string key would fail this, since moving such a pair copies the key,
  // and that may throw.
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
  // With room to spare, the insertion below would need no larger storage and the byte count would
  // mean nothing, so the test stops here in that case.
  ASSERT_EQ(members.size(), members.capacity());
  size_t bytes = 0;
  {
    testing::CountedAllocations counted;
    // The key is absent, so this appends to a full object and makes it grow. Any allocation
    // besides the new storage, such as copies of the 64 lists, would add to the total.
    value["next"] = 1;
    bytes = counted.bytes();
  }
  // capacity() is read after the growth, so this is the size of the new storage, whatever factor
  // it grew by.
  EXPECT_EQ(bytes, members.capacity() * sizeof(Json::object_t::value_type));
}

using Members = Json::object_t;

// Appends without any lookup, so the result has no index yet, which the tests that watch the index
// appear rely on. Key "k<i>" sits at position i and holds i.
Members numbered_members(int count) {
  Members members;
  for (int i = 0; i < count; ++i) members.emplace_back("k" + std::to_string(i), i);
  return members;
}

// Every key finds its own member, and keys that are absent find none.
void expect_every_key_found(const Members& members, int count) {
  // Inside a helper a failed ASSERT leaves only the helper; the calling test goes on.
  ASSERT_EQ(members.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // One call of this helper makes count + 2 searches, and tests call it repeatedly to reach the
    // point where an index is built.
    const auto found = members.find("k" + std::to_string(i));
    ASSERT_NE(found, members.end()) << "k" << i;
    EXPECT_EQ(found - members.begin(), i);
    EXPECT_EQ(found->second, i);
  }
  EXPECT_EQ(members.find(std::string_view("k-1")), members.end());
  EXPECT_EQ(members.find("k" + std::to_string(count)), members.end());
}

class OrderedMembersSize : public ::testing::TestWithParam<int> {};

TEST_P(OrderedMembersSize, ObjectsPastTheSmallSizeAreIndexedOnceSearchedOften) {
  const int count = GetParam();
  const Members members = numbered_members(count);
  EXPECT_FALSE(members.indexed());
  // Three rounds make 3 * (count + 2) searches, 105 for a count of 33.
  for (int round = 0; round < 3; ++round) expect_every_key_found(members, count);
  // A size equal to INDEX_FROM stays without an index; one member more gets it.
  EXPECT_EQ(members.indexed(), static_cast<size_t>(count) > Members::INDEX_FROM);
}

// Takes one object through popping, searching and erasing, each step meeting the index state left
// by the one before. The two rounds between popping and erasing matter: they bring the index back,
// so the erase works on an indexed object where the size allows one.
TEST_P(OrderedMembersSize, AnIndexedObjectKeepsFindingItsMembersAsItChanges) {
  const int count = GetParam();
  Members members = numbered_members(count);
  expect_every_key_found(members, count);
  expect_every_key_found(members, count);
  // Emptied from the back and from the front, then refilled by lookups.
  for (int i = count; i-- > count / 2;) {
    members.pop_back();
    // Searched after each pop, since a leftover index entry would point past the new end.
    ASSERT_EQ(members.find("k" + std::to_string(i)), members.end());
  }
  // Popping drops the index; lookups that add up build it again, and erasing keeps it right.
  expect_every_key_found(members, count / 2);
  expect_every_key_found(members, count / 2);
  EXPECT_EQ(members.indexed(), static_cast<size_t>(count / 2) > Members::INDEX_FROM);
  const int front = count / 4;
  // With a count of 33, 16 members are left by now: "k0" to "k7" go, and "k8" to "k15" each move 8
  // places forward.
  members.erase(members.begin(), members.begin() + front);
  for (int i = 0; i < front; ++i) EXPECT_EQ(members.count("k" + std::to_string(i)), 0u);
  for (int i = front; i < count / 2; ++i) EXPECT_EQ(members.find("k" + std::to_string(i)) - members.begin(), i - front);
  Members refilled;
  // Each key is searched for, found absent and then appended, so an index that comes into being
  // partway must also take in the members added later.
  for (int i = 0; i < count; ++i) refilled["k" + std::to_string(i)] = i;
  expect_every_key_found(refilled, count);
}

// A count of 1 makes both count / 2 and count / 4 zero, so the emptied object is covered too.
INSTANTIATE_TEST_SUITE_P(BothSidesOfTheIndexSize, OrderedMembersSize,
                         ::testing::Values(1, 31, 32, 33, 64, 1000, 20000));

TEST(OrderedMembers, AParsedWideObjectIsReadThroughTheIndex) {
  Json written = Json::object();
  written.get_ref<Members&>() = numbered_members(5000);
  const Json value = Json::parse(written.dump());
  const auto& members = value.get_ref<const Members&>();
  // Nothing here has searched the parsed value yet, so the index was already there when parsing
  // ended.
  EXPECT_TRUE(members.indexed());
  expect_every_key_found(members, 5000);
}

TEST(OrderedMembers, CopiesAndMovesCarryTheirOwnIndex) {
  Members original = numbered_members(200);
  expect_every_key_found(original, 200);
  ASSERT_TRUE(original.indexed());

  Members copy = original;
  Members assigned = numbered_members(3);
  assigned = original;
  // Asked before any search of the copies, so the index must have come with the copying.
  EXPECT_TRUE(copy.indexed());
  EXPECT_TRUE(assigned.indexed());
  // The original changes; the copies' members, and the positions their indexes give, do not.
  original.erase(original.begin(), original.begin() + 50);
  // With the first 50 erased, "k0" is absent and goes to the end, at position 150, while "k50" is
  // now at the front.
  original.emplace("k0", -1);
  expect_every_key_found(copy, 200);
  expect_every_key_found(assigned, 200);
  EXPECT_EQ(original.find("k0") - original.begin(), 150);
  EXPECT_EQ(original.find("k50") - original.begin(), 0);

  Members moved = std::move(copy);
  EXPECT_TRUE(moved.indexed());
  expect_every_key_found(moved, 200);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from object is empty and usable
  EXPECT_FALSE(copy.indexed());
  copy.emplace("k0", 0);
  // This also asks for "k1", which an index kept from before the move could still claim to know.
  expect_every_key_found(copy, 1);

  // Both sides hold the same 200 members, so the erase that follows tells them apart: 199 on one
  // side, 200 on the other.
  moved.swap(assigned);
  moved.erase("k199");
  expect_every_key_found(moved, 199);
  expect_every_key_found(assigned, 200);
  moved.clear();
  EXPECT_FALSE(moved.indexed());
  EXPECT_EQ(moved.find("k1"), moved.end());
}

TEST(OrderedMembers, LookupsOnSeveralThreadsAtOnceFindTheSameMembers) {
  // Lookups may build the index while others scan; all of them must find every member.
  const Members members = numbered_members(3000);
  std::vector<int> misses(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < misses.size(); ++t)
    threads.emplace_back([&members, &misses, t] {
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3000; ++i) {
          // 7 and 3000 share no factor, so a round visits every key once. Adding t shifts the
          // start: thread 0 begins with k0 and k7, thread 1 with k1 and k8.
          const auto found = members.find("k" + std::to_string((i * 7 + static_cast<int>(t)) % 3000));
          if (found == members.end() || found->second != (i * 7 + static_cast<int>(t)) % 3000) ++misses[t];
        }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(misses, std::vector<int>(4, 0));
  EXPECT_TRUE(members.indexed());
}

}  // namespace
}  // namespace sorvane
