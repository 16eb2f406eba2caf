/*
 * Answers libzip's open, read, seek, tell and stat requests from one file descriptor, through a
 * callback and a state object on the heap. zip_file_source builds the state and registers command
 * with it; libzip then drives command, which passes reads to read and, when the window misses, on
 * to pread_all. The state counts its own offset, so the kernel's file position plays no part. A
 * failure is recorded in error and signalled by -1, and libzip collects the details with
 * ZIP_SOURCE_ERROR.
 */
#include "platform/ooxml/zip_file_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace sorvane::platform::ooxml {

namespace {

struct DescriptorSource {
  static constexpr std::uint64_t WHOLE_FILE = std::uint64_t{16} << 20;
  static constexpr size_t WINDOW = size_t{16} << 10;

  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::vector<char> window;
  std::uint64_t window_start = 0;  // the file offset of window[0]
  zip_error_t error;

  DescriptorSource(int descriptor, std::uint64_t bytes) : fd(descriptor), size(bytes) { zip_error_init(&error); }
  ~DescriptorSource() {
    zip_error_fini(&error);
    if (fd >= 0) ::close(fd);
  }

  // Reads from `at`, all of `length` unless the file ends first; -1 with `error` set on failure.
  zip_int64_t pread_all(char* data, size_t length, std::uint64_t at) {
    size_t done = 0;
    while (done < length) {
      const ssize_t count = ::pread(fd, data + done, length - done, static_cast<off_t>(at + done));
      // A signal can interrupt pread before any byte has moved, so the same range is asked for
      // again.
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        zip_error_set(&error, ZIP_ER_READ, errno);
        return -1;
      }
      if (count == 0) break;
      done += static_cast<size_t>(count);
    }
    return static_cast<zip_int64_t>(done);
  }

  zip_int64_t read(void* data, zip_uint64_t length) {
    if (offset >= size || length == 0) return 0;
    // The offset is below size here, so the subtraction cannot wrap: with size 100 and offset 90,
    // a request for 64 bytes becomes 10.
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(length, size - offset));
    const bool in_window = offset >= window_start && offset < window_start + window.size();
    if (!in_window) {
      // A small file is read once, whole; a large one a window at a time, or straight into the
      // caller's buffer when the read is as large as a window.
      const bool whole = size <= WHOLE_FILE;
      if (!whole && wanted >= WINDOW) {
        // The window and window_start stay as they were, so the bytes held there still serve a
        // later seek back.
        const zip_int64_t count = pread_all(static_cast<char*>(data), wanted, offset);
        if (count > 0) offset += static_cast<std::uint64_t>(count);
        return count;
      }
      const std::uint64_t start = whole ? 0 : offset;
      const size_t span = whole ? static_cast<size_t>(size) : WINDOW;
      window.resize(span);
      const zip_int64_t count = pread_all(window.data(), span, start);
      if (count < 0) {
        // The resize has already disturbed the old content, so the window is emptied; otherwise a
        // later read could hand out bytes that were not read from the file.
        window.clear();
        return -1;
      }
      window.resize(static_cast<size_t>(count));
      window_start = start;
      // The file turned out shorter than size, so the window ends before the offset; this counts
      // as end of file.
      if (offset >= window_start + window.size()) return 0;
    }
    const size_t from = static_cast<size_t>(offset - window_start);
    // A read that crosses the window's end gets the part inside it: with 16384 bytes held and 100
    // wanted from position 16334, it returns 50.
    const size_t count = std::min(wanted, window.size() - from);
    std::memcpy(data, window.data() + from, count);
    offset += count;
    return static_cast<zip_int64_t>(count);
  }

  static zip_int64_t command(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<DescriptorSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // The window survives closing and reopening, so a small file is not read again.
        self->offset = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return self->read(data, length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
        if (!stat) return -1;
        zip_stat_init(stat);
        stat->size = self->size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SEEK: {
        // A target outside the file is refused with error set, and the offset keeps its old value.
        const zip_int64_t target = zip_source_seek_compute_offset(self->offset, self->size, data, length, &self->error);
        if (target < 0) return -1;
        self->offset = static_cast<std::uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self->offset);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_ACCEPT_EMPTY:
        // An empty file is no archive, as with libzip's own file source.
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

}  // namespace

zip_source_t* zip_file_source(int fd, std::uint64_t size, zip_error_t* error) {
  auto* state = new (std::nothrow) DescriptorSource(fd, size);
  if (!state) {
    ::close(fd);
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  zip_source_t* source = zip_source_function_create(&DescriptorSource::command, state, error);
  // libzip has not taken the state over when creation fails; deleting it also closes the
  // descriptor.
  if (!source) delete state;
  return source;
}

}  // namespace sorvane::platform::ooxml
