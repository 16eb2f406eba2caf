#pragma once

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

// Routes the core's log lines to Python's `logging.getLogger(name)`, so hosts configure
// logging the usual way. Restores the default sink when the interpreter exits.
void install_python_log_sink();

// Marks a call from the host into the module. The levels of Python's loggers change only while
// Python code runs, so the sink keeps its answer to "is this level enabled" from one such call
// to the next, and a change made in between is seen by the next call's first line, on every
// thread. Call with the GIL held, on entry to every bound function.
void note_host_call();

}  // namespace sorvane::bindings
