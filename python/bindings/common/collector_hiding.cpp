#include "common/collector_hiding.hpp"

#include <vector>

namespace sorvane::bindings {

namespace {

// Tracks `object` and queues it for the walk when it is a list or dict still hidden. Tracking it
// before its members are walked is what keeps a container that two parents share from being
// walked twice.
void reveal(PyObject* object, std::vector<PyObject*>& pending) {
  if (!(PyList_CheckExact(object) || PyDict_CheckExact(object)) || PyObject_GC_IsTracked(object)) return;
  PyObject_GC_Track(object);
  pending.push_back(object);
}

}  // namespace

void show_to_collector(PyObject* root) {
  std::vector<PyObject*> pending;
  // The root is walked even when tracked: a result list is often made and filled in the open.
  if (PyList_CheckExact(root) || PyDict_CheckExact(root)) {
    if (!PyObject_GC_IsTracked(root)) PyObject_GC_Track(root);
    pending.push_back(root);
  }
  while (!pending.empty()) {
    PyObject* container = pending.back();
    pending.pop_back();
    if (PyList_CheckExact(container)) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(container); ++i) reveal(PyList_GET_ITEM(container, i), pending);
    } else {
      Py_ssize_t at = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(container, &at, &key, &value)) reveal(value, pending);
    }
  }
}

}  // namespace sorvane::bindings
