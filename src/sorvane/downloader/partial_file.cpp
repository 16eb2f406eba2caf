#include "sorvane/downloader/partial_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.hpp"

namespace sorvane::downloader {

bool path_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR || error == EBADF || error == ELOOP) return false;
  throw OSError(error, path);
}

std::optional<std::string> unlink_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::string("embedded null byte");
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  return std::string(OSError(errno, path).what());
}

}  // namespace sorvane::downloader
