#include "base/json_values.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/counted_allocations.hpp"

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

TEST(JsonValues, NumbersOfAnySizeSaturateOrBecomeReals) {
  struct Case {
    Json value;
    std::optional<std::int64_t> saturated;
    std::optional<double> real;
  };
  const std::int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (const Case& c : std::vector<Case>{
           {Json(7), 7, 7.0},
           {Json(std::uint64_t{1} << 63), top, 9223372036854775808.0},
           {big_integer("1000000000000000000000000000000"), top, 1e30},
           {big_integer("-1000000000000000000000000000000"), bottom, -1e30},
           {big_integer("1" + std::string(400, '0')), top, HUGE_VAL},
           {Json(2.5), std::nullopt, 2.5},
           {Json(true), std::nullopt, std::nullopt},
           {Json("7"), std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(saturated_integer(c.value), c.saturated) << c.value.dump();
    EXPECT_EQ(real_number(c.value), c.real) << c.value.dump();
  }
}

TEST(JsonValues, StrAndReprAsTheHostWritesThem) {
  const Json value = {{"a", Json::array({1, 2.5, "x'y", nullptr, true})}, {"b", big_integer("-12345678901234567890")}};
  EXPECT_EQ(host_repr(value), "{'a': [1, 2.5, \"x'y\", None, True], 'b': -12345678901234567890}");
  EXPECT_EQ(host_str(Json("text")), "text");
  EXPECT_EQ(host_str(Json::array({"t"})), "['t']");
  EXPECT_EQ(host_repr(Json::binary({7, 0, '\'', 'a'})), "b\"\\x07\\x00'a\"");
  // A held object without a boundary to ask names its type.
  Json handle = Json::binary(std::vector<std::uint8_t>(HOST_OBJECT_HANDLE_SIZE, 1), HOST_OBJECT_SUBTYPE);
  handle.get_binary().insert(handle.get_binary().end(), {'U', 'U', 'I', 'D'});
  EXPECT_EQ(host_str(handle), "<UUID object>");
  // Deep values are written without recursion.
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(host_repr(deep).size(), 2 * 100001u);
  release_json(deep);
}

// A value `depth` levels deep, each level an object whose last member is the next level.
Json nested(size_t depth) {
  Json root = Json::object();
  Json* level = &root;
  for (size_t i = 0; i < depth; ++i) {
    (*level)["n"] = i;
    level = &((*level)["next"] = Json::array({"x", Json::object()}));
    level = &level->back();
  }
  return root;
}

Json element_list(size_t count) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i)
    list.push_back({{"text", "line " + std::to_string(i) + " of a long enough text"},
                    {"metadata", {{"source", "a.txt"}, {"media", Json::array({{{"k", i}}, Json::array()})}}}});
  return list;
}

TEST(ReleaseJson, LeavesEveryContainerEmptyAndOtherValuesAsTheyAre) {
  std::pair<Json, Json> cases[] = {
      {Json::array(), Json::array()},
      {Json::object(), Json::object()},
      {Json::array({1, "two", Json::array({3})}), Json::array()},
      {Json{{"a", {{"b", {{"c", Json::array({Json::object()})}}}}}}, Json::object()},
      {element_list(1000), Json::array()},
      {nested(3000), Json::object()},  // deeper than the levels it keeps on the way down
      {"text", "text"},
      {42, 42},
      {nullptr, nullptr},
      {big_integer("123456789012345678901234567890"), big_integer("123456789012345678901234567890")},
  };
  // By reference: copying the deep case would recurse as deep as it nests.
  for (auto& [value, left] : cases) {
    release_json(value);
    EXPECT_EQ(value, left);
  }
}

// Every way a value is dropped, with the value torn down there holding members of every kind and
// more levels than a walk keeps on its way down: none of them asks for memory.
TEST(JsonTeardown, TakesNoMemoryOnAnyWayAValueIsDropped) {
  auto large = [] {
    Json value = element_list(2000);
    value.push_back(nested(200));
    value.push_back(Json::binary({1, 2, 3}));
    value.push_back(big_integer("123456789012345678901234567890"));
    return value;
  };
  struct Way {
    const char* name;
    void (*drop)(Json& holder);
  };
  const Way ways[] = {
      {"scope", [](Json& holder) { Json gone = std::move(holder); }},
      {"assigned over", [](Json& holder) { holder = 1; }},
      {"member erased", [](Json& holder) { holder.erase("list"); }},
      {"item popped", [](Json& holder) { holder["list"].get_ref<Json::array_t&>().pop_back(); }},
      {"cleared", [](Json& holder) { holder["list"].clear(); }},
      {"unwound", [](Json& holder) {
         try {
           Json held = std::move(holder);
           throw std::bad_alloc();
         } catch (const std::bad_alloc&) {
         }
       }},
  };
  for (const Way& way : ways) {
    Json holder = Json::object();
    holder["list"] = large();
    holder["list"].push_back(large());  // the last item: what "item popped" drops
    sorvane::testing::CountedAllocations counted;
    way.drop(holder);
    EXPECT_EQ(counted.bytes(), 0u) << way.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The tools map far more address space than any limit would leave them.

// Runs `drop` in a child whose address space is used up, the heap's free bytes included; the
// child must end normally.
template <class Drop>
void drop_with_memory_used_up(Drop drop) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Nothing more may be mapped, and every byte the heap still holds is taken.
    struct rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    size_t mapped = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %zu kB", &mapped) == 1) break;
      std::fclose(status);
    }
    limit.rlim_cur = mapped * 1024;
    setrlimit(RLIMIT_AS, &limit);
    void* taken = nullptr;
    for (size_t size = size_t{1} << 20; size >= sizeof(void*); size /= 2)
      while (void* block = std::malloc(size)) {
        *static_cast<void**>(block) = taken;
        taken = block;
      }
    drop();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
}

TEST(ReleaseJson, DropsALargeValueOnceMemoryHasRunOut) {
  Json value = element_list(200000);
  drop_with_memory_used_up([&] {
    release_json(value);
    value = Json();  // an empty list is destroyed without allocating as well
  });
}

TEST(JsonTeardown, DropsALargeValueOnEveryWayOutOnceMemoryHasRunOut) {
  Json scoped = element_list(60000);
  Json assigned_over = element_list(60000);
  Json holder = {{"list", element_list(60000)}};
  Json unwound = element_list(60000);
  drop_with_memory_used_up([&] {
    { Json gone = std::move(scoped); }
    assigned_over = nullptr;
    holder.erase("list");
    try {
      Json held = std::move(unwound);
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
  });
}
#endif

}  // namespace
}  // namespace sorvane
