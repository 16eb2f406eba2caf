/*
 * Starts Chromium as a child process that talks DevTools over two socket pairs, and later makes
 * sure that it ends. Spawning picks the executable, makes a temporary folder for the profile and
 * error log, builds the command line and hands the child its pipe ends as descriptors 3 and 4.
 * From then on the process object owns the pid, our two descriptors and the folder. Terminating
 * kills and reaps first and deletes the folder afterwards, and the destructor takes the same path,
 * so a start that fails halfway is cleaned up too.
 */
#include "platform/browser/browser_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/browser/browser_errors.hpp"

extern char** environ;

namespace sorvane::platform::browser {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDebianChromium = "/usr/lib/chromium/chromium";

// A directory can carry the execute bit too, hence the regular file test. With the error_code
// overload a missing path gives false instead of an exception.
bool is_executable(const std::string& path) {
  std::error_code code;
  return fs::is_regular_file(path, code) && ::access(path.c_str(), X_OK) == 0;
}

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A file descriptor closed on every path unless released.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, which the destructor skips, so the caller becomes the only owner.
  int release() {
    const int out = fd;
    fd = -1;
    return out;
  }
};

// The socket pairs carrying the pipe: the child's ends are moved above the descriptors it will
// get (3 and 4) so that the dup2 of the spawn never overwrites one with the other.
void socket_pair(Fd& ours, Fd& theirs) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw PlaywrightError(system_error("Cannot create the browser pipe", errno));
  ours.fd = pair[0];
  Fd low(pair[1]);
  // F_DUPFD_CLOEXEC picks the lowest free number from 10 up, so the child's end can never be 3 or
  // 4 itself. The low original closes with its Fd when the function returns.
  const int high = ::fcntl(low.fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) throw PlaywrightError(system_error("Cannot create the browser pipe", errno));
  theirs.fd = high;
}

// One flag per line, so a flag may contain spaces; only trailing blanks and carriage returns go.
// "--a=b c \r" becomes "--a=b c", and a line left empty is skipped.
std::vector<std::string> environment_flags() {
  std::vector<std::string> flags;
  const char* value = std::getenv("SORVANE_CHROMIUM_FLAGS");
  if (!value) return flags;
  std::istringstream lines(value);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) flags.push_back(line);
  }
  return flags;
}

}  // namespace

std::string find_browser_executable(const std::string& requested) {
  // An explicitly requested path has no fallback: if it cannot be run, the launch fails rather
  // than starting a different browser.
  if (!requested.empty()) {
    if (is_executable(requested)) return requested;
    throw PlaywrightError("Browser executable doesn't exist or cannot be run: " + requested);
  }
  if (is_executable(kDebianChromium)) return kDebianChromium;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      // An empty PATH entry would turn the candidate into "/chromium" in the root folder.
      if (dir.empty()) continue;
      const std::string candidate = dir + "/chromium";
      if (is_executable(candidate)) return candidate;
    }
  }
  throw PlaywrightError(std::string("Chromium is not installed: no executable at ") + kDebianChromium +
                        " or named chromium on PATH (install the Debian package chromium)");
}

std::vector<std::string> browser_flags(const LaunchOptions& options, const std::string& profile_dir) {
  std::vector<std::string> flags = {
      "--remote-debugging-pipe",
      "--no-sandbox",
      "--user-data-dir=" + profile_dir,
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-sync",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,"
      "InterestFeedContentSuggestions,CertificateTransparencyComponentUpdater,AutofillServerCommunication",
      "--disable-hang-monitor",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-dev-shm-usage",
      "--no-first-run",
      "--no-default-browser-check",
      "--no-pings",
      "--metrics-recording-only",
      "--password-store=basic",
      "--use-mock-keychain",
      "--mute-audio",
      "--hide-scrollbars",
      "--window-size=1280,720",
  };
  if (options.headless) flags.push_back("--headless");
  // The caller's flags follow the built-in ones and the environment's come after both; the start
  // page stays last, as the only argument that is not a flag.
  for (const auto& flag : options.args) flags.push_back(flag);
  for (const auto& flag : environment_flags()) flags.push_back(flag);
  flags.push_back("about:blank");
  return flags;
}

std::unique_ptr<BrowserProcess> BrowserProcess::spawn(const LaunchOptions& options) {
  const std::string executable = find_browser_executable(options.executable_path);
  std::unique_ptr<BrowserProcess> process(new BrowserProcess());

  // mkdtemp overwrites the XXXXXX in place, so the string must be writable and afterwards holds
  // the real folder name.
  std::string pattern = (fs::temp_directory_path() / "sorvane-browser-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw PlaywrightError(system_error("Cannot create the browser profile folder", errno));
  process->temp_dir_ = pattern;  // removed by the destructor from here on
  const std::string profile = process->temp_dir_ + "/profile";
  const std::string error_log = process->temp_dir_ + "/stderr.log";

  // These close on every way out. The child's ends must also close here after a successful start:
  // while this process held a copy, the reader would not see end of file when the browser dies.
  Fd command_ours, command_theirs, message_ours, message_theirs;
  socket_pair(command_ours, command_theirs);
  socket_pair(message_ours, message_theirs);

  std::vector<std::string> argv_text = browser_flags(options, profile);
  argv_text.insert(argv_text.begin(), executable);
  // The pointers refer into argv_text, which must not change or go away before posix_spawn has
  // returned.
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) throw PlaywrightError("Cannot prepare the browser start");
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw PlaywrightError("Cannot prepare the browser start");
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in this order in the child. dup2 clears close-on-exec on 3 and 4, and closing
  // everything from 5 up has to come last because the sources of both copies lie at 10 or above.
  posix_spawn_file_actions_adddup2(&actions, command_theirs.fd, 3);
  posix_spawn_file_actions_adddup2(&actions, message_theirs.fd, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  // A child inherits blocked and ignored signals; it starts here with none blocked and default
  // handling, whatever the calling thread had set.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Group 0 means a new group whose id is the child's own pid. terminate relies on that when it
  // signals -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno.
  if (failed != 0) throw PlaywrightError(system_error("Cannot start the browser " + executable, failed));
  process->pid_ = pid;
  process->command_fd_ = command_ours.release();
  process->message_fd_ = message_ours.release();
  return process;
}

bool BrowserProcess::exited() const {
  if (pid_ <= 0 || reaped_) return true;
  // Zeroed because waitid with WNOHANG also succeeds while the child still runs, and si_pid then
  // stays 0. WNOWAIT leaves an exited child unreaped, which keeps its pid reserved for terminate.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid_;
}

// Waiting, killing and reaping happen once, guarded by reaped_; the descriptors and the folder
// have their own markers, so a repeated call finds nothing to do. This also works when spawn
// failed before there was a pid.
void BrowserProcess::terminate(std::chrono::milliseconds grace) {
  if (pid_ > 0 && !reaped_) {
    // The exit is polled every 10 ms, so a browser that quits after 40 ms does not use up a grace
    // of 3000 ms. A grace of 0 goes straight to the kill.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The leader is not reaped yet, so its id still names this group: nothing else can be hit.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // The helpers were the browser's children and are reaped by whoever adopts them; wait
    // (bounded) until they are gone, so that none is left when this returns.
    const auto helpers_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Signal 0 delivers nothing and only tests whether the group still has a member. After two
    // seconds the wait is given up.
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < helpers_deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int* fd : {&command_fd_, &message_fd_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  // Done after the kill, since a running browser would go on writing into its profile. Errors are
  // swallowed because the destructor comes through here, and clearing the name makes
  // error_output_tail return an empty text from now on.
  if (!temp_dir_.empty()) {
    std::error_code code;
    fs::remove_all(temp_dir_, code);
    temp_dir_.clear();
  }
}

std::string BrowserProcess::error_output_tail() const {
  if (temp_dir_.empty()) return "";
  std::ifstream in(temp_dir_ + "/stderr.log", std::ios::binary | std::ios::ate);
  if (!in) return "";
  // A chatty browser can write a large log; only its end explains a failure.
  constexpr std::streamoff kTail = 2000;
  // The file was opened at its end, so the position is its size. A log of 5000 bytes is read from
  // 3000 on, one of 300 bytes from 0.
  const std::streamoff size = in.tellg();
  if (size <= 0) return "";
  const std::streamoff start = size > kTail ? size - kTail : 0;
  in.seekg(start);
  std::string text(static_cast<size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only what was really read.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// No grace here: an owner that wants the browser to quit by itself calls terminate with a time
// first.
BrowserProcess::~BrowserProcess() { terminate(std::chrono::milliseconds(0)); }

}  // namespace sorvane::platform::browser
