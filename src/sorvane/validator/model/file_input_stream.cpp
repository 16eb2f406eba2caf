/*
 * Wraps one file descriptor, which is valid from the end of the constructor until close() and -1
 * afterwards; reads and seeks check that first.
 */
#include "sorvane/validator/model/file_input_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.hpp"

namespace sorvane::validator::model {

FileInputStream::FileInputStream(const std::string& path) : path_(path) {
  // c_str() ends at the first NUL, so open would see a shorter path.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OSError(errno, path);
  struct stat info;
  int error = 0;
  // A directory opens read-only without error, hence this check.
  if (::fstat(fd, &info) != 0) error = errno;
  else if (S_ISDIR(info.st_mode)) error = EISDIR;
  // The destructor does not run when a constructor throws, so the descriptor is closed here.
  if (error != 0) {
    ::close(fd);
    throw OSError(error, path);
  }
  fd_ = fd;
}

FileInputStream::~FileInputStream() { close(); }

void FileInputStream::require_open() const {
  if (fd_ < 0) throw ValueError("I/O operation on closed file.");
}

size_t FileInputStream::read(char* buffer, size_t size) {
  require_open();
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw OSError(errno, path_);
  }
}

int64_t FileInputStream::seek(int64_t offset, int whence) {
  require_open();
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (position < 0) throw OSError(errno, path_);
  return position;
}

void FileInputStream::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Makes a second close, such as the destructor's, a no-op.
  fd_ = -1;
}

}  // namespace sorvane::validator::model
