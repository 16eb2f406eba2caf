#pragma once
// Components pickle and copy by the settings they were built with, so that a configured road
// (a pipeline with its members, a chunker with its splitter) can be sent to worker processes.
//
// Every class that takes part records, each time its constructor runs, the arguments it was
// called with. Pickling an object gives `copyreg.__newobj__` of its class and a state of three
// parts: those constructor calls, the current values of the writable properties of its native
// classes (a setting changed after construction, a pipeline's member list), and the entries of
// its `__dict__` that its constructor did not make itself (the attributes of a Python subclass,
// or attributes the host set later). Unpickling makes a bare object, runs the recorded
// constructors on it, then sets the properties and the entries. A setting that cannot be
// pickled (a lambda, an open connection) makes pickling fail with a TypeError that names the
// class and the setting. `copy.copy` and `copy.deepcopy` take the same path without pickling.
//
// Objects that hold live state (data stores, caches, graph stores) are left out: pickling them
// is refused, and so is pickling a component that holds one as a setting.

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace sorvane::bindings {

namespace py = pybind11;

// Makes each class given, and every class derived from it, pickle and copy by its settings.
// Python classes derived from them already (made by the bindings) are covered as well; bound
// classes registered later are covered by `cover_bound_class`.
void pickle_by_settings(std::initializer_list<py::handle> roots);

// True when `cls` is one of the classes given to `pickle_by_settings` or derives from one.
bool pickled_by_settings(py::handle cls);

// Makes the constructor of `cls` (a class for which `pickled_by_settings` holds) record its
// arguments. Does nothing for a class without a constructor of its own or one already covered.
void cover_bound_class(py::handle cls);

// Makes a value record (a bound class with `model_dump()` whose constructor takes the dumped
// fields by name) pickle and copy by its fields; no constructor call needs to be recorded, so
// records that native code made (a component's current retry policy, say) travel as well.
void pickle_by_fields(py::handle cls);

}  // namespace sorvane::bindings
