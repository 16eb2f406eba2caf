#pragma once
// Large results built out of the cyclic collector's sight, and shown to it once, when handed over.
//
// Every list the interpreter makes, and every dict holding one, joins the collector's lists, and
// collections started by the allocations that build a result scan it again and again. Its new
// containers also count towards the next full collection, which scans the whole heap, the
// caller's input included: a chunk call over a 50 MB document spent 40% of its time there. A
// container the call has just made, complete, that nothing but the result under construction
// refers to can wait outside those lists: it cannot be garbage while the call holds it, and
// whatever it refers to is kept alive by that reference. Nothing of the interpreter's own
// state changes: collections run as the host set them, over everything else.

#include <Python.h>

namespace sorvane::bindings {

// Takes `container` (a list or dict this call made, complete) out of the collector's lists.
// Putting a list or dict into a hidden dict makes the interpreter track that dict again: hide it
// again after. With the GIL held.
inline void hide_from_collector(PyObject* container) { PyObject_GC_UnTrack(container); }

// Puts a hidden container back in the collector's care; one it tracks already is left as it is
// (tracking a container twice ends the process). With the GIL held.
inline void show_container(PyObject* container) {
  if (!PyObject_GC_IsTracked(container)) PyObject_GC_Track(container);
}

// Whether the interpreter would track a container holding `object`: whether it may ever refer
// back to one (a tuple it left untracked holds only such values as never do).
inline bool may_be_tracked(PyObject* object) {
  return PyObject_IS_GC(object) && (!PyTuple_CheckExact(object) || PyObject_GC_IsTracked(object));
}

// Tracks again every list and dict hidden under `root` (itself included): a walk down through
// hidden containers only, each met once, without recursion. A dict holding only plain values
// (texts, numbers) stays untracked, as the interpreter itself keeps such a dict. Called once,
// with the GIL held, before `root` is handed over; a result dropped unfinished needs no call.
void show_to_collector(PyObject* root);

}  // namespace sorvane::bindings
