#pragma once
// Recursive character text splitting: the text is cut at the first separator of the list that
// occurs in it, each separator kept at the start of the piece that follows it; pieces shorter
// than the chunk size are merged back up to the chunk size (counted in code points) with up to
// `chunk_overlap` code points repeated between neighbours, and pieces still too long are cut
// again with the separators after the one used. Every piece is stripped of white space at both
// ends and is a verbatim stretch of the text, so callers can locate it by its offsets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::text_splitter {

// A piece as byte offsets [begin, end) into the split text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};

// What the chunkers need of a text splitter: the pieces of a text, in text order, each an exact
// substring of it. An empty text gives no piece.
class TextSplitter {
 public:
  virtual ~TextSplitter() = default;
  virtual std::vector<std::string> split_text(std::string_view text) const = 0;
  // The text form of a size setting ("_chunk_size", "_chunk_overlap"); nullopt when the
  // splitter has none.
  virtual std::optional<std::string> setting_text(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
};

class RecursiveCharacterTextSplitter : public TextSplitter {
 public:
  // ValueError for a chunk size below 1 or an overlap below 0 or above the chunk size: such
  // settings cannot make progress.
  RecursiveCharacterTextSplitter(std::vector<std::string> separators, long long chunk_size, long long chunk_overlap);

  std::vector<std::string> split_text(std::string_view text) const override;
  std::optional<std::string> setting_text(std::string_view name) const override;
  // The same pieces as offsets into `text`.
  std::vector<TextSpan> split_spans(std::string_view text) const;
  // The pieces of `text` cut with the separators from `first_separator` on: what a larger text
  // cut at separator `first_separator - 1` makes of this stretch of it when it is too long to
  // stand as one piece. Offsets are into `text`.
  std::vector<TextSpan> split_spans(std::string_view text, size_t first_separator) const;

  const std::vector<std::string>& separators() const { return separators_; }
  long long chunk_size() const { return chunk_size_; }
  long long chunk_overlap() const { return chunk_overlap_; }

 private:
  struct Split {
    size_t begin;
    size_t end;
    size_t length;  // code points
  };
  // The splits of one level of the recursion and those of them short enough to merge.
  struct Level {
    std::vector<Split> splits;
    std::vector<Split> good;
  };
  // `levels[depth]` is this call's scratch; the deeper ones belong to the calls it makes.
  void split_recursive(std::string_view text, size_t begin, size_t end, size_t first_separator,
                       std::vector<Level>& levels, size_t depth, std::vector<TextSpan>& out) const;
  void merge_splits(std::string_view text, const std::vector<Split>& splits, std::vector<TextSpan>& out) const;

  std::vector<std::string> separators_;
  long long chunk_size_;
  long long chunk_overlap_;
};

}  // namespace sorvane::platform::text_splitter
