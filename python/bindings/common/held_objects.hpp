#pragma once
// Host objects that travel through the core untouched, for the span of one native call.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Open around a native call (with the GIL held), a scope keeps the objects that the call's
// arguments hold but that have no JSON form, and gives the core a handle to each: a binary
// value of the host-object subtype holding the scope's serial number, the object's index and
// its type name. Converting the handle back gives the very object. Scopes nest; serial numbers
// are never reused, so a handle that outlives its scope is recognised as such and never
// resolves to another object.
class HeldObjects {
 public:
  HeldObjects();
  ~HeldObjects();
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;

  // A handle to `object` in the innermost scope open on this thread; nullopt when none is open.
  // Needs the GIL.
  static std::optional<Json> hold(py::handle object);

  // The object behind a handle (of any thread's open scope). ValueError when its scope has
  // closed. Needs the GIL.
  static py::object find(const Json& handle);

  // While one lives, this thread holds no objects: values that must be plain JSON (a cached
  // result, say) are converted strictly, and an object without a JSON form is a TypeError.
  class Pause {
   public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    HeldObjects* paused_;
  };

 private:
  std::uint64_t serial_;
  HeldObjects* outer_;
  std::vector<py::object> objects_;
  std::unordered_map<PyObject*, std::uint64_t> index_of_;
};

}  // namespace sorvane::bindings
