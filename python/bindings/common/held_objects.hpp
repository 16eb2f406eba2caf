#pragma once
// Host objects that travel through the core untouched, for the span of one native call.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

  // Tuples cross as JSON arrays, which the core reads as it reads lists. The scope remembers
  // each tuple converted inside it with the dictionary key it stood under (the nearest one
  // above it) and its JSON form, so that an array of that form under that key converts back to
  // the tuple: a value the core passes through comes back as it came. A form that a list of the
  // input also has under that key is ambiguous and converts back to a list, as before.
  // A tuple under no dictionary key is not remembered. Needs the GIL.
  // Returns the entry of the innermost scope it went to; nullopt when no scope is open.
  static std::optional<size_t> remember_tuple(py::handle tuple, const std::string& key, const Json& form);
  // Whether a scope open on this thread remembers any tuple.
  static bool remembers_tuples();
  // After a conversion that went well: a list in `converted` that has the form of a tuple the
  // innermost scope remembers, under the same key, makes that form ambiguous. `remembered`
  // counts the tuples this conversion remembered, by entry.
  static void note_lists(const Json& converted, const std::unordered_map<size_t, size_t>& remembered);
  // The tuple remembered for an array of this form under `key`; a null object when none.
  static py::object tuple_for(const std::string& key, const Json& array);

  // Work a call hands to another thread (and waits for) converts in the call's scope: while one
  // lives, the scope that was innermost where `Lent` was made is the innermost on the thread
  // that makes the `Borrowed`.
  struct Lent {
    Lent();
    HeldObjects* scope;
  };
  class Borrowed {
   public:
    explicit Borrowed(const Lent& lent);
    ~Borrowed();
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

   private:
    HeldObjects* previous_;
  };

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
  struct Tuples;                    // the tuples remembered, by key and form
  std::unique_ptr<Tuples> tuples_;  // made when the first is remembered
};

}  // namespace sorvane::bindings
