/*
 * Serves reads and seeks from a byte string through one shared position, which never goes negative
 * but may lie past the end.
 */
#include "sorvane/validator/model/memory_input_stream.hpp"

#include <algorithm>
#include <cstring>

#include "base/errors.hpp"

namespace sorvane::validator::model {

size_t MemoryInputStream::read(char* buffer, size_t size) {
  if (closed_) throw ValueError("I/O operation on closed file.");
  const auto length = static_cast<int64_t>(bytes_.size());
  // After a seek past the end, the subtraction below would go negative and turn into a huge count.
  if (position_ >= length) return 0;
  const size_t count = std::min(size, static_cast<size_t>(length - position_));
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += static_cast<int64_t>(count);
  return count;
}

int64_t MemoryInputStream::seek(int64_t offset, int whence) {
  if (closed_) throw ValueError("I/O operation on closed file.");
  int64_t base = 0;
  if (whence == SEEK_CUR) base = position_;
  else if (whence == SEEK_END) base = static_cast<int64_t>(bytes_.size());
  else if (whence != SEEK_SET) throw ValueError("invalid whence (" + std::to_string(whence) + ", should be 0, 1 or 2)");
  if (whence == SEEK_SET && offset < 0) throw ValueError("negative seek value " + std::to_string(offset));
  // Only an absolute negative offset throws; from position 3, a relative -5 stops at 0.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

}  // namespace sorvane::validator::model
