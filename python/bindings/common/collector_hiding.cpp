#include "common/collector_hiding.hpp"

#include <vector>

namespace sorvane::bindings {

namespace {

// Whether the interpreter would track a container holding `object`: whether it may ever refer
// back to one (a tuple it left untracked holds only such values as never do).
bool may_be_tracked(PyObject* object) {
  return PyObject_IS_GC(object) && (!PyTuple_CheckExact(object) || PyObject_GC_IsTracked(object));
}

// Whether the interpreter would track `dict`: it leaves a dictionary of plain values (texts,
// numbers) untracked, and its later collections only scan those it tracks.
bool holds_trackable(PyObject* dict) {
  Py_ssize_t at = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &at, &key, &value))
    if (may_be_tracked(key) || may_be_tracked(value)) return true;
  return false;
}

// Tracks `object` and queues it for the walk when it is a list or dict still hidden. Tracking it
// before its members are walked is what keeps a container that two parents share from being
// walked twice. A dictionary of plain values stays untracked, as the interpreter keeps it: it has
// no container to walk to.
void reveal(PyObject* object, std::vector<PyObject*>& pending) {
  if (!(PyList_CheckExact(object) || PyDict_CheckExact(object)) || PyObject_GC_IsTracked(object)) return;
  if (PyDict_CheckExact(object) && !holds_trackable(object)) return;
  PyObject_GC_Track(object);
  pending.push_back(object);
}

}  // namespace

void show_to_collector(PyObject* root) {
  std::vector<PyObject*> pending;
  // The root is walked even when tracked: a result list is often made and filled in the open.
  if (PyList_CheckExact(root) || PyDict_CheckExact(root)) {
    if (!PyObject_GC_IsTracked(root) && (PyList_CheckExact(root) || holds_trackable(root))) PyObject_GC_Track(root);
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
