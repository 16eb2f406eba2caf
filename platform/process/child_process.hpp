#pragma once
// One piece of work run in a forked child process that answers with exactly one message.
//
// The child runs the body, writes the body's message into a pipe as one frame (a length and
// the bytes), and ends with _exit, so nothing of the parent's at-exit work runs twice. The
// parent reads the pipe until the child has ended and the pipe is drained, then reaps the
// child. A child that ends without a whole frame (killed, crashed, _exit before sending) is
// reported with its exit status or signal; it never leaves the parent waiting.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::platform::process {

// Work done around fork() by the caller's runtime (an interpreter's fork hooks).
struct ForkHooks {
  std::function<void()> before;
  std::function<void()> after_in_parent;
  std::function<void()> after_in_child;
};

// The largest message a child may send.
inline constexpr size_t DEFAULT_MAX_MESSAGE_BYTES = size_t{16} << 30;

// A child that ended without sending its whole message, or sent more than the limit.
class ChildProcessError : public Error {
 public:
  using Error::Error;
};

// "exit status 3", "signal 9 (Killed)".
std::string describe_wait_status(int wait_status);

// A child started by start_child; collect() must be called once (the destructor kills and
// reaps a child that was never collected).
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int read_fd) : pid_(pid), read_fd_(read_fd) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Reads the child's message until the child has ended, reaps it and returns the message.
  // Raises ChildProcessError naming the exit status or signal when no whole message came.
  std::string collect(size_t max_message_bytes = DEFAULT_MAX_MESSAGE_BYTES);

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

// Forks; the child runs `body` and sends what it returns. An exception escaping `body` in the
// child ends it with status 70 and no message. The hooks run around the fork in the calling
// thread. Raises Error when the pipe or the fork cannot be made.
ChildProcess start_child(const std::function<std::string()>& body, const ForkHooks& hooks = {});

// The frame of a message: 8 magic bytes, the length as 8 little-endian bytes, the bytes.
std::string frame_message(std::string_view payload);
// The payload of a complete frame; false when the bytes are not exactly one whole frame.
bool unframe_message(std::string_view bytes, std::string_view& payload);

}  // namespace sorvane::platform::process
