#pragma once
// A byte source that platform readers (the PDF page counter, the media information reader)
// pull from by position, so that they read an already open file through its owner's handle
// instead of opening its path a second time.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sorvane::platform::stream {

class SeekableReader {
 public:
  virtual ~SeekableReader() = default;
  // Up to `size` bytes into `buffer`; 0 only at the end of the data.
  virtual size_t read(char* buffer, size_t size) = 0;
  // Moves to `offset` from the start (SEEK_SET), the current position (SEEK_CUR) or the end
  // (SEEK_END) and returns the new position from the start.
  virtual int64_t seek(int64_t offset, int whence = SEEK_SET) = 0;
};

}  // namespace sorvane::platform::stream
