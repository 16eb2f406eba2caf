/*
 * Forks, runs the body in the child and turns the way the child ended into one number.
 */
#include "support/run_in_child.hpp"

#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace sorvane::testing {

int run_in_child(const std::function<int()>& body) {
  // Text still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    void* frames[64];
    backtrace(frames, 1);  // loads what the unwinder needs while memory is there
    std::set_terminate([] {
      void* at[64];
      backtrace_symbols_fd(at, backtrace(at, 64), 2);
      std::abort();
    });
    const int status = body();
    std::fflush(nullptr);
    // Skips the exit handlers and static destructors inherited from the parent, hence the flush
    // just before.
    _exit(status);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace sorvane::testing
