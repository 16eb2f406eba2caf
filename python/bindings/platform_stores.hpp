#pragma once
// Shared by the store bindings and the indexers that drive them.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// Calls `operation(*args, **kwargs)`; a coroutine or other awaitable it returns is run to
// completion on an event loop of its own (the host's async-to-sync runner).
py::object run_sync(py::handle operation, py::tuple args, py::dict kwargs);

// The parameter list of a class's constructor (receiver "self" first) or of an operation (a
// bound one without its receiver): the declared list of a native class or operation, else the
// host's inspect.signature.
py::object declared_signature(py::handle target);

}  // namespace sorvane::bindings
