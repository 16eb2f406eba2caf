#pragma once
// Shared by the store bindings and the indexers that drive them.

#include <pybind11/pybind11.h>

#include <functional>

#include "platform/datastore/vector_capability.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Calls `operation(*args, **kwargs)`; a coroutine or other awaitable it returns is run to
// completion on an event loop of its own (the host's async-to-sync runner).
py::object run_sync(py::handle operation, py::tuple args, py::dict kwargs);

// The native capability behind `value` when it is exactly one of the native vector capability
// classes (not a host subclass, whose operations may be replaced), else nullptr.
const platform::datastore::VectorCapability* native_vector_capability(py::handle value);

// An awaitable that runs its call when first awaited, so nothing happens unless a loop runs it;
// the native stores answer their "coroutines" with it (registered by the graph bindings).
struct DeferredCall {
  std::function<py::object()> call;
  bool done = false;
};

}  // namespace sorvane::bindings
