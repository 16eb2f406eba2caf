/*
 * Renders a drawing to PNG by writing it into a fresh temporary directory, spawning the inkscape
 * command on it and reading the resulting file back. render_png keeps the directory alive for the
 * whole call, run looks after the child process and its time limit, and the bytes are checked to
 * be a PNG before they are returned. Failures surface as exceptions, and unwinding removes the
 * directory too.
 */
#include "platform/inkscape/inkscape.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/vips/picture.hpp"
#include "base/errors.hpp"

extern char** environ;

namespace sorvane::platform::inkscape {

namespace {

// Owns a directory and deletes it with its contents on destruction; copying is disabled because
// two owners would both delete it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sorvane-inkscape-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer and
    // pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) throw OSError(errno, pattern);
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    // With an error_code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string command_text(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (size_t i = 0; i < arguments.size(); ++i) out += (i ? ", '" : "'") + arguments[i] + "'";
  return out + "]";
}

// Runs the program with standard streams on /dev/null; returns its exit status.
int run(const std::vector<std::string>& arguments, double timeout_seconds) {
  // The pointers borrow from arguments, which outlives the spawn, and the list has to end with a
  // null pointer.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (spawned != 0) throw OSError(spawned, arguments[0]);

  // A steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  int status = 0;
  while (true) {
    // WNOHANG makes this a poll: 0 means the child still runs, and the loop then sleeps 10 ms.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw OSError(errno, arguments[0]);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The blocking wait after the kill reaps the child so that no zombie remains; it is repeated
      // when a signal interrupts it.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::ostringstream seconds;
      seconds << timeout_seconds;
      throw Error("Command '" + command_text(arguments) + "' timed out after " + seconds.str() + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Death by a signal becomes a negative number, -9 for SIGKILL, which cannot be mistaken for an
  // exit status of 0 to 255.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

std::string render_png(const std::string& drawing, double timeout_seconds) {
  TemporaryDirectory directory;
  const std::string input = (directory.path() / "input.emf").string();
  const std::string output = (directory.path() / "output.png").string();
  {
    // The enclosing scope closes the stream before the child opens the file.
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(drawing.data(), static_cast<std::streamsize>(drawing.size()));
    if (!out) throw OSError(errno ? errno : EIO, input);
  }
  const std::vector<std::string> arguments{"inkscape", input, "--export-type=png", "--export-filename", output};
  const int status = run(arguments, timeout_seconds);
  if (status != 0)
    throw Error("Command '" + command_text(arguments) + "' returned non-zero exit status " + std::to_string(status) + ".");
  std::ifstream in(output, std::ios::binary);
  // A zero exit status does not prove that a file was written.
  if (!in) throw OSError(ENOENT, output);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string png = buffer.str();
  // Only a picture counts: an empty or foreign file would replace the caller's image.
  std::string format;
  try {
    format = vips::picture_info(png).format;
  } catch (const Error& error) {
    throw Error(std::string("Inkscape wrote no PNG image: ") + error.what());
  }
  if (format != "PNG") throw Error("Inkscape wrote no PNG image");
  return png;
}

}  // namespace sorvane::platform::inkscape
