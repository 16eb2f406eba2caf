/*
 * Reads a whole file into a string with POSIX calls and, separately, checks bytes against strict
 * UTF-8, throwing at the first fault. The two share no state: read_file_bytes returns the bytes
 * undecoded, and a caller that needs text passes them to check_utf8 itself.
 */
#include "sorvane/utils/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sorvane/errors.hpp"

namespace sorvane::utils {

namespace {

// Closes the descriptor on every path out of read_file_bytes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void refuse(std::string_view bytes, size_t start, size_t end, const char* reason) {
  throw DecodeError("utf-8", std::string(bytes), start, end, reason);
}

}  // namespace

std::string read_file_bytes(const std::string& path) {
  // c_str() would end at the null for open, which would then open a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw OSError(errno, path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw OSError(errno, path);
  // Opening a directory read-only succeeds, so it is refused here, with EISDIR given by hand
  // because no call has failed.
  if (S_ISDIR(info.st_mode)) throw OSError(EISDIR, path);

  std::string content;
  // The size is only a hint for the allocation; the loop reads until an empty read, whatever fstat
  // reported.
  if (S_ISREG(info.st_mode) && info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

void check_utf8(std::string_view bytes) {
  const size_t size = bytes.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;       // overlong
      else if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;        // overlong
      else if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    } else {
      refuse(bytes, i, i + 1, "invalid start byte");
    }
    for (size_t k = 1; k < length; ++k) {
      // The reported range runs from the lead byte to the end of the input.
      if (i + k >= size) refuse(bytes, i, size, "unexpected end of data");
      const unsigned char byte = at(i + k);
      const bool valid = k == 1 ? (byte >= low && byte <= high) : (byte & 0xc0) == 0x80;
      // The range stops before the offending byte: E2 82 41 at offset 0 reports 0 to 2.
      if (!valid) refuse(bytes, i, i + k, "invalid continuation byte");
    }
    i += length;
  }
}

}  // namespace sorvane::utils
