#pragma once
// Language-model invokers as the components that take one hold them.

#include <pybind11/pybind11.h>

#include <memory>

#include "platform/inference/lm_invoker.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The invoker behind a BaseLMInvoker object (ours, or a Python subclass whose invoke is then
// called), keeping the Python object alive while the holder keeps the pointer. TypeError
// naming `argument` for anything else. Needs the GIL.
std::shared_ptr<const platform::inference::BaseLMInvoker> lm_invoker_of(py::object value, const char* argument);

}  // namespace sorvane::bindings
