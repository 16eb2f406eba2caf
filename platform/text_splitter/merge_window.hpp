#pragma once
// The merging of short splits into pieces: consecutive stretches of a text are gathered up to
// the chunk size (in code points); when the next split would pass it, the stretch gathered is a
// piece, and the window keeps of it only its last splits within the overlap (and few enough for
// the next split to fit) to start the next piece with.

#include <cstddef>
#include <deque>

namespace sorvane::platform::text_splitter {

class MergeWindow {
 public:
  struct Split {
    size_t begin;
    size_t end;
    size_t length;  // code points
  };

  MergeWindow(long long chunk_size, long long chunk_overlap) : chunk_size_(chunk_size), chunk_overlap_(chunk_overlap) {}

  // Adds `split`, the stretch after the last one added; `piece(begin, end)` is called first when
  // the splits gathered make a piece.
  template <class Piece>
  void add(const Split& split, Piece&& piece) {
    const long long length = static_cast<long long>(split.length);
    if (total_ + length > chunk_size_ && !splits_.empty()) {
      piece(splits_.front().begin, splits_.back().end);
      while (total_ > chunk_overlap_ || (total_ + length > chunk_size_ && total_ > 0)) {
        total_ -= static_cast<long long>(splits_.front().length);
        splits_.pop_front();
      }
    }
    splits_.push_back(split);
    total_ += length;
  }

  // `piece(begin, end)` for the splits still gathered, which are then let go.
  template <class Piece>
  void close(Piece&& piece) {
    if (!splits_.empty()) piece(splits_.front().begin, splits_.back().end);
    clear();
  }

  void clear() {
    splits_.clear();
    total_ = 0;
  }
  bool empty() const { return splits_.empty(); }
  // Where the stretch gathered starts (the window is not empty).
  size_t begin() const { return splits_.front().begin; }

 private:
  long long chunk_size_;
  long long chunk_overlap_;
  std::deque<Split> splits_;
  long long total_ = 0;
};

}  // namespace sorvane::platform::text_splitter
