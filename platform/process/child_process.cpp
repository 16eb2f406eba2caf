/*
 * Runs a function in a forked process and carries its string result back through a pipe.
 * start_child makes the pipe, forks, and hands the read end and the pid to a ChildProcess; the
 * child frames its result, writes it and exits. collect gathers the bytes, reaps the child and
 * then checks the frame, so a result cut short becomes an error with the wait status. A pid of -1
 * marks an object with nothing left to reap.
 */
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvane::platform::process {

namespace {

constexpr char kMagic[8] = {'S', 'V', 'C', 'H', 'I', 'L', 'D', '1'};
constexpr size_t kHeaderBytes = 16;
constexpr int kBodyFailedStatus = 70;
// How long the parent waits on a silent pipe before it looks whether the child has ended.
constexpr int kPollMilliseconds = 100;

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Returns -1 when waiting fails, which describe_wait_status turns into "unknown exit status".
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::string describe_wait_status(int wait_status) {
  if (wait_status < 0) return "unknown exit status";
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal_number = WTERMSIG(wait_status);
    const char* name = ::strsignal(signal_number);
    return "signal " + std::to_string(signal_number) + (name ? std::string(" (") + name + ")" : std::string());
  }
  return "wait status " + std::to_string(wait_status);
}

std::string frame_message(std::string_view payload) {
  std::string out(kMagic, sizeof kMagic);
  uint64_t size = payload.size();
  // Lowest byte first: a size of 300 (0x012c) is written as 2c, 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  out.append(payload);
  return out;
}

bool unframe_message(std::string_view bytes, std::string_view& payload) {
  // The length test comes first, so the magic and the eight size bytes are there to be read.
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
  if (size != bytes.size() - kHeaderBytes) return false;
  payload = bytes.substr(kHeaderBytes);
  return true;
}

// The source gives up both fields, so its destructor neither closes the pipe nor kills the child
// now owned here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), read_fd_(other.read_fd_) {
  other.pid_ = -1;
  other.read_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  close_quietly(read_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
}

std::string ChildProcess::collect(size_t max_message_bytes) {
  if (pid_ <= 0) throw Error("the child process was already collected");
  std::string received;
  bool ended = false;
  int status = -1;
  bool too_large = false;
  char buffer[1 << 16];
  // Read until end of file. A grandchild that inherited the pipe could keep it open after the
  // child has gone, so once the child has ended the pipe is only drained, never waited on.
  for (;;) {
    pollfd entry{read_fd_, POLLIN, 0};
    // While the child runs, a timeout leads to the waitpid check below; after its end a zero
    // timeout takes just what is already in the pipe.
    const int ready = ::poll(&entry, 1, ended ? 0 : kPollMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (got == 0) break;
      // The header is allowed on top of the limit: with a limit of 10, 26 bytes pass and a 27th
      // stops the child.
      if (received.size() + static_cast<size_t>(got) > max_message_bytes + kHeaderBytes) {
        too_large = true;
        ::kill(pid_, SIGKILL);
        break;
      }
      received.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (ended) break;  // drained after the end
    int wait_status = 0;
    // Reaping here does not end the loop: bytes written just before the exit may still be in the
    // pipe, so another round reads them.
    const pid_t done = ::waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_) {
      ended = true;
      status = wait_status;
    } else if (done < 0 && errno != EINTR) {
      ended = true;
    }
  }
  close_quietly(read_fd_);
  read_fd_ = -1;
  // Not repeated after the loop has reaped the child: the pid may by then belong to another
  // process.
  if (!ended) status = reap(pid_);
  pid_ = -1;

  if (too_large)
    throw ChildProcessError("The child process sent a result larger than " + std::to_string(max_message_bytes) +
                            " bytes; it was stopped");
  std::string_view payload;
  if (!unframe_message(received, payload))
    throw ChildProcessError("The child process ended without sending its result (" + describe_wait_status(status) +
                            ")");
  return std::string(payload);
}

ChildProcess start_child(const std::function<std::string()>& body, const ForkHooks& hooks) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("cannot make a pipe: ") + std::strerror(errno));
  try {
    if (hooks.before) hooks.before();
  } catch (...) {
    close_quietly(fds[0]);
    close_quietly(fds[1]);
    throw;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved before the hook and the closes, which may change errno.
    const int error = errno;
    if (hooks.after_in_parent) hooks.after_in_parent();
    close_quietly(fds[0]);
    close_quietly(fds[1]);
    throw Error(std::string("cannot start a child process: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Nothing may leave this branch except through _exit, or the child would go on running the
    // parent's code; hence the catch-all around hook and body.
    int code = 0;
    try {
      if (hooks.after_in_child) hooks.after_in_child();
      const std::string frame = frame_message(body());
      if (!write_all(fds[1], frame.data(), frame.size())) code = 71;
    } catch (...) {
      code = kBodyFailedStatus;
    }
    ::close(fds[1]);
    ::_exit(code);
  }
  ::close(fds[1]);
  // Owned before the hook runs: should the hook throw, the child is killed and reaped and the
  // pipe closed by the destructor.
  ChildProcess child(pid, fds[0]);
  if (hooks.after_in_parent) hooks.after_in_parent();
  return child;
}

}  // namespace sorvane::platform::process
