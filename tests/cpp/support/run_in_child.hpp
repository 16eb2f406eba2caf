#pragma once
// Runs a piece of a test in a child process, so that an abort or a hang of the code under test
// is seen as such rather than ending the test program.

#include <functional>

namespace sorvane::testing {

// Runs `body` in a forked child that ends with the status `body` answers, and answers that
// status (0 to 255), 128 + the signal that ended the child (134 for an abort, 142 for a child
// still running after a minute), or -1 when no child could be made. An abort prints the stack
// of the abort to stderr, as addresses for addr2line.
int run_in_child(const std::function<int()>& body);

}  // namespace sorvane::testing
