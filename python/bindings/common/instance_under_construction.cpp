/*
 * Keeps the current instance in a thread-local pointer that nested scopes save and restore like a
 * stack.
 */
#include "common/instance_under_construction.hpp"

namespace sorvane::bindings {

namespace {

// Borrowed: no reference is taken here, so the instance must outlive the scope naming it.
thread_local PyObject* t_instance_under_construction = nullptr;

}  // namespace

InstanceUnderConstruction::InstanceUnderConstruction(PyObject* instance) : previous_(t_instance_under_construction) {
  t_instance_under_construction = instance;
}

InstanceUnderConstruction::~InstanceUnderConstruction() { t_instance_under_construction = previous_; }

py::handle instance_under_construction() {
  if (!t_instance_under_construction)
    throw py::type_error("this object can only be made by calling its class");
  return t_instance_under_construction;
}

}  // namespace sorvane::bindings
