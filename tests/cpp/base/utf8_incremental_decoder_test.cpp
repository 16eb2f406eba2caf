#include "base/utf8_incremental_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::base {
namespace {

// Feeds `bytes` in pieces of `piece` bytes and the final empty piece; the total count.
size_t count_in_pieces(std::string_view bytes, size_t piece) {
  Utf8IncrementalDecoder decoder;
  size_t total = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += piece) total += decoder.decode_count(bytes.substr(pos, piece));
  return total + decoder.decode_count({}, true);
}

TEST(Utf8IncrementalDecoder, CountsCodePointsWhateverThePieceBoundaries) {
  // ASCII runs longer than the block scan, two-, three- and four-byte sequences, a byte order
  // mark and CRLF line ends: 40 + 1 + 1 + 1 + 1 + 2 + 1 = 47 code points.
  const std::string text = std::string(40, 'a') + "\xc3\xa9" "\xe2\x82\xac" "\xf0\x9f\x98\x80" "\xef\xbb\xbf" "\r\n" "z";
  for (size_t piece = 1; piece <= text.size(); ++piece) EXPECT_EQ(count_in_pieces(text, piece), 47u) << piece;
}

TEST(Utf8IncrementalDecoder, HoldsBackACutSequenceUntilItIsComplete) {
  Utf8IncrementalDecoder decoder;
  EXPECT_EQ(decoder.decode_count("ab\xf0\x9f"), 2u);
  EXPECT_EQ(decoder.pending_size(), 2u);
  EXPECT_EQ(decoder.decode_count("\x98"), 0u);
  EXPECT_EQ(decoder.decode_count("\x80!"), 2u);
  EXPECT_EQ(decoder.pending_size(), 0u);
  EXPECT_EQ(decoder.decode_count({}, true), 0u);
}

struct Failure {
  std::vector<std::string> pieces;  // the last one is decoded as final
  std::string data;                 // what the error carries: held-back bytes + the piece
  size_t start;
  size_t end;
  std::string reason;
};

// Positions and reasons as the host's incremental decoder reports them.
TEST(Utf8IncrementalDecoder, RaisesWhereTheHostDecoderRaises) {
  const Failure cases[] = {
      {{"ok\xff"}, "ok\xff", 2, 3, "invalid start byte"},
      {{"ab", "c\x80"}, "c\x80", 1, 2, "invalid start byte"},
      {{"a\xe2", "\x28x"}, "\xe2\x28x", 0, 1, "invalid continuation byte"},
      {{"a\xf0\x9f", "\x98z"}, "\xf0\x9f\x98z", 0, 3, "invalid continuation byte"},
      {{"\xed\xa0\x80"}, "\xed\xa0\x80", 0, 1, "invalid continuation byte"},  // a surrogate
      {{"\xe0\x80"}, "\xe0\x80", 0, 1, "invalid continuation byte"},          // overlong, even unfinished
      {{"abc\xe2\x82", ""}, "\xe2\x82", 0, 2, "unexpected end of data"},
      {{"x\xe2", "\x82"}, "\xe2\x82", 0, 2, "unexpected end of data"},
      {{"xy\xe2"}, "xy\xe2", 2, 3, "unexpected end of data"},
  };
  for (const auto& c : cases) {
    Utf8IncrementalDecoder decoder;
    try {
      for (size_t i = 0; i < c.pieces.size(); ++i) decoder.decode_count(c.pieces[i], i + 1 == c.pieces.size());
      ADD_FAILURE() << "no error for " << c.data;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.bytes(), c.data);
      EXPECT_EQ(error.start(), c.start) << c.data;
      EXPECT_EQ(error.end(), c.end) << c.data;
      EXPECT_EQ(error.reason(), c.reason) << c.data;
    }
  }
}

// Long pieces take the vectorised path; it must agree with the byte-by-byte scan of utf8.hpp
// on valid text, on text cut at the end and on every kind of damage at every position.
TEST(CountUtf8, AgreesWithTheStrictScanOnLongPieces) {
  const std::string units[] = {"a", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xe4\xb8\xad"};
  const std::string damage[] = {"\xff", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x28", "\xf0\x9f\x98"};
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    size_t code_points = 0;
    const size_t units_wanted = 20 + random() % 300;
    for (size_t i = 0; i < units_wanted; ++i) {
      const std::string& unit = units[random() % std::size(units)];
      text += unit;
      code_points += unit == "\r\n" ? 2 : 1;
    }
    if (round % 3 == 1) text.insert(random() % (text.size() + 1), damage[random() % std::size(damage)]);
    if (round % 5 == 2) text += "\xf0\x9f";  // cut at the end
    const Utf8Scan scan = scan_utf8(text);
    const Utf8Count count = count_utf8(text);
    EXPECT_EQ(count.error_start, scan.error_start) << round;
    if (!scan.ok()) {
      EXPECT_EQ(count.error_end, scan.error_end) << round;
      EXPECT_STREQ(count.reason, scan.reason) << round;
      continue;
    }
    EXPECT_EQ(count.incomplete, scan.incomplete) << round;
    if (round % 3 != 1) {
      EXPECT_EQ(count.code_points, code_points) << round;
    }
  }
}

}  // namespace
}  // namespace sorvane::base
