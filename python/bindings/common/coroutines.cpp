#include "common/coroutines.hpp"

#include <pybind11/eval.h>

namespace sorvane::bindings {

py::object native_coroutine(py::cpp_function call) {
  static py::object factory;
  if (!factory) {
    py::dict scope;
    py::exec(R"(
import asyncio
async def _native_call(function):
    return await asyncio.to_thread(function)
)",
             scope);
    factory = scope["_native_call"];
  }
  return factory(std::move(call));
}

}  // namespace sorvane::bindings
