#pragma once

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

// Routes the core's log lines to Python's `logging.getLogger(name)`, so hosts configure
// logging the usual way. Restores the default sink when the interpreter exits.
void install_python_log_sink();

}  // namespace sorvane::bindings
