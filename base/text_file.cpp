/*
 * Loads a file into a string with POSIX calls: check the path, open, stat, reserve room, then read
 * to the end. The descriptor's owner closes it on return and on each throw.
 */
#include "base/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.hpp"
#include "base/fresh_pages.hpp"

namespace sorvane::base {

namespace {

// Closes the descriptor on every path out of read_file_bytes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string read_file_bytes(const std::string& path) {
  // c_str() would end at the NUL, and open would see a shorter path.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw OSError(errno, path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw OSError(errno, path);
  // Opening a directory read-only succeeds, so it is refused here.
  if (S_ISDIR(info.st_mode)) throw OSError(EISDIR, path);

  std::string content;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // A large file's room is a block mapped afresh, filled whole right after.
    reserve_for_writing(content, static_cast<size_t>(info.st_size));
  }
  char buffer[1 << 16];
  // The reported size only guides the reservation; the content ends where read returns 0.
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

}  // namespace sorvane::base
