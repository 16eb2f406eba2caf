#include "sorvane/downloader/partial_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::downloader {

bool path_exists(const std::string& path) {
  // A NUL would cut the path short and name another file: such a path names nothing.
  if (path.find('\0') != std::string::npos) return false;
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR || error == EBADF || error == ELOOP) return false;
  throw OSError(error, path);
}

std::optional<OSError> unlink_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return OSError(EINVAL, path.substr(0, path.find('\0')));
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  return OSError(errno, path);
}

namespace {

// Whether the open file `fd` is the entry named `path`.
bool names_file(const std::string& path, int fd) {
  struct stat named, held;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// An unnamed file in the folder of `path`, locked, then linked under `path`: it is never seen
// unlocked. -1 where the file system offers no unnamed files or the link cannot be made.
int unnamed_locked_file(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HeldTemporary::HeldTemporary(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  fd_ = unnamed_locked_file(path);
  for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw OSError(errno, path);
    // A file system without locks leaves the file unlocked, which no clean-up then takes.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked || names_file(path, fd)) {
      fd_ = fd;
      break;
    }
    ::close(fd);  // a clean-up removed the file before it was locked: make it again
  }
  if (fd_ < 0) throw OSError(EAGAIN, path);
}

HeldTemporary::~HeldTemporary() {
  if (fd_ >= 0) ::close(fd_);
}

void remove_abandoned_temporaries(const std::string& folder, bool (*is_temporary)(std::string_view name)) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir))
    if (is_temporary(entry->d_name)) found.emplace_back(entry->d_name);
  ::closedir(dir);
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : found) {
    const std::string path = prefix + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status;
    // Only a regular file nobody holds, and still the one under that name once locked.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        names_file(path, fd))
      ::unlink(path.c_str());
    ::close(fd);
  }
}

}  // namespace sorvane::downloader
