/*
 * Checks a splitter that tries its separators in list order, cuts stretches that are still too
 * long with later ones, and merges short pieces up to the chunk size. Separators stay with the
 * text that follows them, and whitespace is then stripped from the ends of each piece. Results can
 * be read as strings or as spans into the source text.
 */
#include "platform/text_splitter/recursive_character_text_splitter.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace sorvane::platform::text_splitter {
namespace {

using Pieces = std::vector<std::string>;

TEST(RecursiveCharacterTextSplitter, KeepsSeparatorAtStartOfNextPiece) {
  RecursiveCharacterTextSplitter splitter({"\n\n", " ", ""}, 10, 0);
  // The separator counts towards the length before stripping: the second stretch is 2 + 7 = 9 here
  // and fits, while in the next check it is 2 + 9 = 11 and is cut again.
  EXPECT_EQ(splitter.split_text("aaaa bbbb\n\nccc ddd"), (Pieces{"aaaa bbbb", "ccc ddd"}));
  // A stretch still too long is cut with the next separator.
  EXPECT_EQ(splitter.split_text("aaaa bbbb\n\ncccc dddd"), (Pieces{"aaaa bbbb", "cccc", "dddd"}));
  RecursiveCharacterTextSplitter sentences({". ", ""}, 12, 0);
  // Stripping removes only whitespace, so the full stop of the separator stays at the front of the
  // next piece.
  EXPECT_EQ(sentences.split_text("One two. Three four. Five"), (Pieces{"One two", ". Three four", ". Five"}));
}

TEST(RecursiveCharacterTextSplitter, MergesUpToChunkSizeWithOverlap) {
  RecursiveCharacterTextSplitter splitter({" ", ""}, 10, 4);
  // Words of 2 + separator: pieces of at most 10 code points, the last words repeated.
  const Pieces pieces = splitter.split_text("ab cd ef gh ij kl mn");
  // "ab cd ef" has 8 code points and " gh" would make 11. Of the held words, " ef" takes 3 and
  // fits the overlap of 4, but " cd ef" takes 6, so only "ef" is repeated.
  EXPECT_EQ(pieces, (Pieces{"ab cd ef", "ef gh ij", "ij kl mn"}));
  for (const auto& piece : pieces) EXPECT_LE(piece.size(), 10u);
}

TEST(RecursiveCharacterTextSplitter, CountsCodePointsAndCutsLongWordsByCharacter) {
  RecursiveCharacterTextSplitter splitter({" ", ""}, 3, 0);
  // Each accented letter is two bytes but counts once. The leftover letter and " x" would total 3,
  // yet they stay apart: pieces cut from a long word are not merged with what follows.
  EXPECT_EQ(splitter.split_text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 x"),
            (Pieces{"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9", "x"}));
}

TEST(RecursiveCharacterTextSplitter, PiecesAreStrippedVerbatimSubstringsInOrder) {
  RecursiveCharacterTextSplitter splitter({"\n#", "\n\n", "\n", " ", ""}, 30, 10);
  std::string text;
  for (int i = 0; i < 40; ++i) text += (i % 7 == 0 ? "\n# Heading " : "word ") + std::to_string(i) + (i % 3 ? " " : "\n\n");
  const auto spans = splitter.split_spans(text);
  ASSERT_GT(spans.size(), 5u);
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string piece = text.substr(spans[i].begin, spans[i].end - spans[i].begin);
    EXPECT_FALSE(piece.empty());
    EXPECT_NE(piece.front(), ' ');
    EXPECT_NE(piece.back(), '\n');
    // Only the beginnings are compared, since with an overlap a piece may start before the
    // previous one ends.
    if (i) {
      EXPECT_GT(spans[i].begin, spans[i - 1].begin);
    }
  }
  EXPECT_EQ(splitter.split_text("").size(), 0u);
  EXPECT_EQ(splitter.split_text(" \n\n ").size(), 0u);
}

TEST(RecursiveCharacterTextSplitter, NoFinerSeparatorKeepsLongPieceWhole) {
  RecursiveCharacterTextSplitter splitter({"\n"}, 5, 0);
  // With no empty separator to fall back on, the chunk size is not a hard limit: "longer line"
  // keeps its 11 characters against a size of 5.
  EXPECT_EQ(splitter.split_text("a\nlonger line\nb"), (Pieces{"a", "longer line", "b"}));
}

TEST(RecursiveCharacterTextSplitter, RefusesSettingsThatCannotProgress) {
  EXPECT_THROW(RecursiveCharacterTextSplitter({" "}, 0, 0), ValueError);
  EXPECT_THROW(RecursiveCharacterTextSplitter({" "}, 10, -1), ValueError);
  EXPECT_THROW(RecursiveCharacterTextSplitter({" "}, 10, 11), ValueError);
  // An overlap equal to the size is the largest one accepted.
  EXPECT_NO_THROW(RecursiveCharacterTextSplitter({" "}, 10, 10));
  RecursiveCharacterTextSplitter splitter({" "}, 1800, 360);
  EXPECT_EQ(splitter.setting_text("_chunk_size"), "1800");
  EXPECT_EQ(splitter.setting_text("_chunk_overlap"), "360");
  EXPECT_EQ(splitter.setting_text("other"), std::nullopt);
}

}  // namespace
}  // namespace sorvane::platform::text_splitter
