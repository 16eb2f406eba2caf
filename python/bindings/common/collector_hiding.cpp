#include "common/collector_hiding.hpp"

#include <vector>

namespace sorvane::bindings {

namespace {

bool is_hidden(PyObject* object) {
  return (PyList_CheckExact(object) || PyDict_CheckExact(object)) && !PyObject_GC_IsTracked(object);
}

// Queues the hidden containers among a list's items and tracks the list.
void reveal_list(PyObject* list, std::vector<PyObject*>& pending) {
  show_container(list);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
    if (PyObject* item = PyList_GET_ITEM(list, i); is_hidden(item)) pending.push_back(item);
}

// Queues the hidden containers among a dict's values, and tracks the dict where the interpreter
// would: it leaves a dict of plain values (texts, numbers) untracked, and its later collections
// only scan those it tracks. One pass over the members does both.
void reveal_dict(PyObject* dict, std::vector<PyObject*>& pending) {
  bool trackable = false;
  Py_ssize_t at = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &at, &key, &value)) {
    if (is_hidden(value)) pending.push_back(value);
    trackable = trackable || may_be_tracked(key) || may_be_tracked(value);
  }
  if (trackable) show_container(dict);
}

}  // namespace

void show_to_collector(PyObject* root) {
  // The root is walked even when tracked: a result list is often made and filled in the open. A
  // container is tracked once walked, so one that two parents share is walked once (a dict of
  // plain values, which stays untracked, holds nothing to walk to).
  std::vector<PyObject*> pending;
  if (PyList_CheckExact(root) || PyDict_CheckExact(root)) pending.push_back(root);
  bool at_root = true;
  while (!pending.empty()) {
    PyObject* container = pending.back();
    pending.pop_back();
    if (!at_root && PyObject_GC_IsTracked(container)) continue;
    at_root = false;
    if (PyList_CheckExact(container)) reveal_list(container, pending);
    else reveal_dict(container, pending);
  }
}

}  // namespace sorvane::bindings
