#include "platform/magic/magic.hpp"

#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "base/errors.hpp"

namespace sorvane::platform::magic {

namespace {

struct CookieCloser {
  void operator()(magic_t cookie) const { magic_close(cookie); }
};
using Cookie = std::unique_ptr<std::remove_pointer_t<magic_t>, CookieCloser>;

// One handle per thread: a libmagic handle is not safe to share between threads, and loading
// the database for every call would cost more than the detection itself.
magic_t thread_cookie() {
  thread_local Cookie cookie;
  if (!cookie) {
    Cookie fresh(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    if (!fresh) throw Error("libmagic: cannot create a handle");
    if (magic_load(fresh.get(), nullptr) != 0) {
      const char* reason = magic_error(fresh.get());
      throw Error(std::string("libmagic: cannot load the database: ") + (reason ? reason : "unknown error"));
    }
    cookie = std::move(fresh);
  }
  return cookie.get();
}

// A failed look-up as the caller should see it: a lack of memory as such (libmagic reports one
// by its errno, or, when even its message could not be made, by no message at all), anything
// else in libmagic's words.
[[noreturn]] void throw_lookup_error(magic_t cookie) {
  const char* reason = magic_error(cookie);
  if (!reason || magic_errno(cookie) == ENOMEM) throw std::bad_alloc();
  throw Error(std::string("libmagic: ") + reason);
}

}  // namespace

std::string mime_type_of_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  // Opening the file first gives the caller the file error it expects (missing, no access),
  // rather than libmagic's own wording of it.
  // Non-blocking, so that a named pipe is reported by libmagic instead of stalling here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OSError(errno, path);
  struct stat info {};
  const int stat_result = ::fstat(fd, &info);
  const int stat_errno = errno;
  ::close(fd);
  if (stat_result != 0) throw OSError(stat_errno, path);
  if (S_ISDIR(info.st_mode)) throw OSError(EISDIR, path);

  magic_t cookie = thread_cookie();
  const char* type = magic_file(cookie, path.c_str());
  if (!type) throw_lookup_error(cookie);
  return type;
}

std::string mime_type_of_buffer(std::string_view bytes) {
  magic_t cookie = thread_cookie();
  const char* type = magic_buffer(cookie, bytes.data(), bytes.size());
  if (!type) throw_lookup_error(cookie);
  return type;
}

}  // namespace sorvane::platform::magic
