#pragma once
// The object whose constructor runs, for the factories that make its native part. A factory
// receives only the constructor's arguments, and some native objects take their logger's name,
// the classes they retry on or attributes from the Python class being instantiated (a subclass
// written in Python, say).

#include <Python.h>

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// Names `instance` as the one under construction on this thread for the scope's life, and puts
// back the one named before: a construction started while converting another's arguments names
// its own instance.
class InstanceUnderConstruction {
 public:
  explicit InstanceUnderConstruction(PyObject* instance);
  ~InstanceUnderConstruction();
  InstanceUnderConstruction(const InstanceUnderConstruction&) = delete;
  InstanceUnderConstruction& operator=(const InstanceUnderConstruction&) = delete;

 private:
  PyObject* previous_;
};

// Within the factory of a declared constructor: the instance being made (of the bound class or a
// Python subclass), whose native part is not built yet. Raises TypeError outside such a call.
py::handle instance_under_construction();

}  // namespace sorvane::bindings
