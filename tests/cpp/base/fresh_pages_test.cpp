#include "base/fresh_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane::base {
namespace {

// Room made for writing keeps the text already held, whether the new block is small or large
// enough to be prepared (in large pages too), and leaves a text with room enough where it is.
TEST(ReserveForWriting, KeepsTheTextAndMakesTheRoomAskedFor) {
  struct Case {
    const char* what;
    size_t held;
    size_t size;
    size_t room;
  };
  const std::vector<Case> cases = {
      {"small, from empty", 0, 1000, 0},
      {"small, grown", 300, 5000, 10000},
      {"large, from empty", 0, LARGE_BLOCK + 17, 0},
      {"large, grown with more room", 70000, 3 * LARGE_BLOCK, 5 * LARGE_BLOCK},
      {"large, room smaller than the size", 12345, 2 * LARGE_BLOCK, LARGE_BLOCK},
      {"always mapped, grown", 70000, ALWAYS_MAPPED_BLOCK + 4097, 0},
  };
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.held; ++i) text.push_back(static_cast<char>('a' + i % 26));
    const std::string before = text;
    reserve_for_writing(text, c.size, c.room);
    EXPECT_EQ(text, before) << c.what;
    EXPECT_GE(text.capacity(), std::max(c.size, c.room)) << c.what;
    const char* data = text.data();
    text.append(c.size - c.held, 'z');  // the room asked for takes the writing without moving
    EXPECT_EQ(text.data(), data) << c.what;
    EXPECT_EQ(text.compare(0, c.held, before), 0) << c.what;
  }

  std::string roomy;
  roomy.reserve(4 * LARGE_BLOCK);
  roomy = "kept";
  const char* data = roomy.data();
  reserve_for_writing(roomy, 2 * LARGE_BLOCK, 8 * LARGE_BLOCK);
  EXPECT_EQ(roomy.data(), data);
  EXPECT_EQ(roomy, "kept");
}

}  // namespace
}  // namespace sorvane::base
