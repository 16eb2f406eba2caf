#pragma once
// Which separator the text splitter cuts each run of text elements with first. The splitter cuts
// a text at the first of its separators that occurs anywhere in it, so a pass that cuts a run
// while reading it must know that before the run's end: a caller reads the input once, record
// by record (only structures and texts), before the pass.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::chunker::structured_element {

class TextRunPlan {
 public:
  // A run whose text is cut as a whole: no separator but the empty one occurs in it.
  static constexpr size_t WHOLE = static_cast<size_t>(-1);

  // The splitter's separators and the structures the call leaves out.
  TextRunPlan(std::vector<std::string> separators, std::vector<std::string> excluded);

  // Whether `add` reads the text of the next record, of this structure: once a run's first
  // separator is known, the rest of its texts need not be read.
  bool needs_text(std::string_view structure) const;
  // Each input record in order; `text` is read only when `needs_text` said so.
  void add(std::string_view structure, std::string_view text);
  // The same with the text in consecutive pieces: `read_pieces(feed)` calls `feed` with each
  // piece in order, and may stop once `feed` returns false (the run's first separator is then
  // known).
  template <class ReadPieces>
  void add_pieces(std::string_view structure, ReadPieces&& read_pieces) {
    if (!open_text(structure)) return;
    read_pieces([this](std::string_view piece) {
      feed(piece);
      return best_ > 0;
    });
    close_text(structure);
  }

  // The first separator (its index) of each run in order, or WHOLE; after the last record.
  size_t run_separator(size_t run) const;
  // The number of runs described so far.
  size_t runs() const { return runs_.size() + (in_run_ ? 1 : 0); }

 private:
  bool is_text(std::string_view structure) const;
  // Before a record's text: whether it is to be read (then its marks before the text are fed).
  bool open_text(std::string_view structure);
  // After it: the marks after the text.
  void close_text(std::string_view structure);
  void feed(std::string_view segment);
  void close_run();
  size_t chosen() const;

  std::vector<std::string> separators_;
  std::vector<std::string> excluded_;
  size_t unsettled_from_;  // no separator before this index can occur
  std::vector<size_t> runs_;
  bool in_run_ = false;
  size_t best_ = 0;   // of the open run: the first separator found so far
  std::string tail_;  // its last bytes, for separators across element boundaries
  size_t tail_size_ = 0;
};

}  // namespace sorvane::chunker::structured_element
