#pragma once
// A strict incremental UTF-8 decoder that reports how many code points each piece decodes to,
// without building the text. It behaves as the host's incremental "utf-8" decoder with strict
// errors: the bytes of a sequence cut by the end of a piece are held back and completed by the
// next piece; an invalid sequence raises DecodeError at once, with the host's reason, its
// positions counted in the held-back bytes followed by the piece; a sequence still unfinished
// when the input is declared final raises "unexpected end of data".

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane::base {

class Utf8IncrementalDecoder {
 public:
  // The code points that `piece` completes (a sequence held back from the previous piece
  // counts here once it is complete). With `final` the input ends after `piece`.
  size_t decode_count(std::string_view piece, bool final = false);

  // Bytes held back from the last piece (at most 3).
  size_t pending_size() const { return pending_size_; }
  void reset() { pending_size_ = 0; }

 private:
  [[noreturn]] void fail(std::string_view piece, size_t start, size_t end, const char* reason) const;

  char pending_[4] = {0, 0, 0, 0};
  size_t pending_size_ = 0;
};

// Counts the code points of the longest prefix of `bytes` made of whole valid sequences;
// `scan` tells where that prefix ends (an error, a cut sequence, or the end).
struct Utf8Count {
  size_t code_points = 0;
  size_t error_start = std::string_view::npos;  // npos when no sequence is refused
  size_t error_end = 0;
  const char* reason = "";
  size_t incomplete = std::string_view::npos;  // start of a cut sequence at the end, if any
};
Utf8Count count_utf8(std::string_view bytes);

}  // namespace sorvane::base
