#pragma once
// Conversion between Python values and the ordered JSON values of the core.
//
// How values cross:
// - None, bool, float, str, list and tuple, dict with str keys: their JSON kinds, in order.
// - int: a 64-bit JSON integer when it fits, otherwise a big integer (its decimal digits,
//   json_values.hpp), which comes back as an equal int and is written to JSON text as digits.
// - str is UTF-8. Python text may hold lone surrogates (os.fsdecode makes them from file names
//   that are not UTF-8); each is kept as its three-byte form and comes back as the same
//   surrogate. Text the core made from bytes that are not UTF-8 comes back as "surrogateescape"
//   reads them, so a file name read from disk is the str os.fsdecode gives for it.
// - the library's records (Element, ElementMetadata, Media): their dictionary form.
// - anything else travels as it came: inside a HeldObjects scope (one native call), a handle to
//   the object that comes back as that very object; outside one, a TypeError.
// Both walks keep their own stack, so no nesting can exhaust the thread's stack. Conversion to
// JSON refuses values nested deeper than MAX_CONVERSION_DEPTH with a ValueError that says "too
// deep", and one that contains itself with "Circular reference detected".

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/held_objects.hpp"
#include "common/large_result_scope.hpp"
#include "base/json.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

inline constexpr size_t MAX_CONVERSION_DEPTH = 1000;

Json to_json(py::handle value);
// The same, remembering no tuple in the open scope (held_objects.hpp): the form a tuple has.
Json json_form(py::handle value);
py::object to_python(const Json& value);
// The same, for a result the caller gives up: a list is converted item by item, each item's
// JSON form released once its Python form exists, so a large result is never whole in both
// forms. Short texts that recur across the items become one shared str. The list's containers
// are shown to the cyclic collector once, when the list is complete (collector_hiding.hpp).
py::object release_to_python(Json&& value);

// Converts many values in turn, for a result built piece by piece: each dictionary key, and
// each short text that recurs (a source, a date, a heading, an identifier), becomes one Python
// str shared by every value that holds it.
class PythonValueBuilder {
 public:
  // Texts up to this many bytes that recur within the values are made into one str.
  static constexpr size_t LONGEST_SHARED_TEXT = 256;

  PythonValueBuilder();
  ~PythonValueBuilder();
  PythonValueBuilder(const PythonValueBuilder&) = delete;
  PythonValueBuilder& operator=(const PythonValueBuilder&) = delete;

  py::object operator()(const Json& value);
  // The value of a dictionary member named `key`: a tuple of the call's input that the core
  // passed through under that key comes back as that tuple (held_objects.hpp).
  py::object operator()(const Json& value, const std::string& key);
  py::object text(std::string_view text);
  py::object key(const std::string& key);
  // Sizes the short-text table for a long result at once, before the first value is converted
  // (later, it does nothing). Needs no GIL: a caller that makes the allocation while the GIL is
  // free also moves out of the conversion the allocator's merging of the small blocks freed
  // before it (a page's parse tree, say).
  void reserve_texts();

  // Looks up, without the GIL, every key and short text that converting `values` (in this
  // order, right after) will need, so that under the GIL only the strs that are new are made.
  // Looks up only in a table reserve_texts() sized. Until end_plan(), nothing but the conversion
  // of those values may use the builder: text() and key() end the plan first.
  void plan(const std::vector<Json>& values);
  // With the GIL, after the planned conversions (or on their failure): drops what remains of
  // the plan.
  void end_plan();

  // From here on, every list and dict the builder makes is hidden from the cyclic collector once
  // complete (collector_hiding.hpp), so that collections started while a large result grows do
  // not scan it again and again. The caller keeps each value it gets inside hidden containers or
  // its result, and shows that result to the collector before handing it over.
  void hide_containers() { hides_ = true; }

 private:
  py::object convert(const Json& value, const std::string* key);
  struct Caches;
  std::unique_ptr<Caches> caches_;
  bool hides_ = false;
};

// A str as the core keeps text (lone surrogates as their three-byte form); TypeError for a
// value that is not a str.
std::string text_to_utf8(py::handle text);

// Text of the core as a str (see above for lone surrogates and bytes that are not UTF-8).
py::str utf8_to_text(std::string_view text);

// Named options of a call (**kwargs) as one JSON object.
Json options_to_json(const py::kwargs& kwargs);

}  // namespace sorvane::bindings
