/*
 * Checks how consecutive splits are gathered into pieces. Adding a split may report a finished
 * piece through the callback, and closing reports what is still held and leaves the window empty
 * for reuse.
 */
#include "platform/text_splitter/merge_window.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace sorvane::platform::text_splitter {
namespace {

using Piece = std::pair<size_t, size_t>;

struct MergeCase {
  const char* name;
  long long chunk_size;
  long long chunk_overlap;
  std::vector<size_t> lengths;  // of consecutive splits from offset 0, one byte per code point
  std::vector<Piece> pieces;
};

TEST(MergeWindow, GathersSplitsUpToTheSizeAndRepeatsTheOverlap) {
  // In the first case a third split would make 12, over 10, so 0 to 8 is reported and the last 4
  // are kept as overlap. In the fourth, keeping 5 is within the overlap of 6, but 5 + 6 = 11 would
  // not fit, so the next piece starts at 10.
  const std::vector<MergeCase> cases = {
      {"overlap repeats the last splits", 10, 4, {4, 4, 4, 4}, {{0, 8}, {4, 12}, {8, 16}}},
      {"no overlap starts afresh", 10, 0, {3, 3, 9}, {{0, 6}, {6, 15}}},
      {"a split filling the size exactly stays", 10, 0, {4, 6, 1}, {{0, 10}, {10, 11}}},
      {"overlap yields to a split that would not fit", 10, 6, {5, 5, 6}, {{0, 10}, {10, 16}}},
      {"one split is one piece", 10, 2, {7}, {{0, 7}}},
      {"no split, no piece", 10, 2, {}, {}},
  };
  for (const MergeCase& c : cases) {
    MergeWindow window(c.chunk_size, c.chunk_overlap);
    std::vector<Piece> pieces;
    const auto piece = [&](size_t begin, size_t end) { pieces.emplace_back(begin, end); };
    size_t at = 0;
    for (size_t length : c.lengths) {
      window.add({at, at + length, length}, piece);
      at += length;
    }
    window.close(piece);
    EXPECT_EQ(pieces, c.pieces) << c.name;
    EXPECT_TRUE(window.empty()) << c.name;
  }
}

TEST(MergeWindow, StartsAfreshOnceClosed) {
  MergeWindow window(10, 5);
  std::vector<Piece> pieces;
  const auto piece = [&](size_t begin, size_t end) { pieces.emplace_back(begin, end); };
  window.add({0, 4, 4}, piece);
  window.close(piece);
  window.add({20, 29, 9}, piece);
  // The first split's length of 4 would fit the overlap of 5, so a begin of 20 shows that closing
  // keeps nothing back.
  EXPECT_EQ(window.begin(), 20u);
  window.close(piece);
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 4}, {20, 29}}));
}

}  // namespace
}  // namespace sorvane::platform::text_splitter
