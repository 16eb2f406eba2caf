#pragma once
// One Chromium process started for DevTools over a pipe: headless, no sandbox, background
// networking off, a fresh temporary profile. The process is started without a shell in its own
// process group, so that ending it also ends the helper processes it forked.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sorvane::platform::browser {

struct LaunchOptions {
  bool headless = true;
  // Empty: Debian's /usr/lib/chromium/chromium, else "chromium" found on PATH.
  std::string executable_path;
  // Further command-line flags, after the layer's own. The environment variable
  // SORVANE_CHROMIUM_FLAGS adds more, one flag per line (host resolver rules in tests, for
  // instance "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1").
  std::vector<std::string> args;
  // Time allowed for the browser to start and answer on its pipe; 0 for no limit.
  double timeout_ms = 30000;
};

// The flags the browser is started with (without the executable).
std::vector<std::string> browser_flags(const LaunchOptions& options, const std::string& profile_dir);

// The executable that would be started; PlaywrightError when there is none.
std::string find_browser_executable(const std::string& requested);

class BrowserProcess {
 public:
  // Starts the browser. PlaywrightError when the executable is missing or cannot be started;
  // whatever was made before the failure (sockets, temporary folder) is released.
  static std::unique_ptr<BrowserProcess> spawn(const LaunchOptions& options);

  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Our ends of the pipe: the browser reads commands from `command_fd` and writes messages to
  // `message_fd`. Owned by the process object until `release_fds` hands them over.
  int command_fd() const { return command_fd_; }
  int message_fd() const { return message_fd_; }
  void release_fds() { command_fd_ = message_fd_ = -1; }

  // Whether the browser process has exited (it is not reaped by this test).
  bool exited() const;

  // Waits up to `grace` for the browser to exit by itself, then kills its whole process group,
  // reaps it and removes the temporary profile. Safe to call more than once.
  void terminate(std::chrono::milliseconds grace);

  // The last lines the browser wrote on its error output (for start-up failures).
  std::string error_output_tail() const;

 private:
  BrowserProcess() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int command_fd_ = -1;
  int message_fd_ = -1;
  std::string temp_dir_;
};

}  // namespace sorvane::platform::browser
