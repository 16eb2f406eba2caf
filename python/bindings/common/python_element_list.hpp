#pragma once
// The Python list of a native load, filled while the load runs without the GIL.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "common/json_conversion.hpp"
#include "base/json.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Elements wait in a small batch that is turned into Python values under the GIL once it is
// full, and released once the GIL is given back. So the whole result is never held
// both as JSON and as Python values (the host's allocator keeps what it took for the one while
// the other grows), and threads loading at once take the GIL a few times a load, not once an
// element. The elements stay hidden from the cyclic collector until the list is finished, so the
// collections their allocations start do not scan the growing list over and over. Made, finished
// and destroyed with the GIL held; the sink runs without it.
class PythonElementList {
 public:
  // A batch is converted once it holds this many elements or about this many bytes of text.
  static constexpr size_t BATCH_ELEMENTS = 256;
  static constexpr size_t BATCH_BYTES = size_t{1} << 20;

  PythonElementList();
  ~PythonElementList();
  PythonElementList(const PythonElementList&) = delete;
  PythonElementList& operator=(const PythonElementList&) = delete;

  // Takes the elements in order; called by the load on its own thread, without the GIL.
  loader::ElementSink sink();

  // Called once the load has handed over its last element, still on its thread without the
  // GIL: readies what converting the rest will need.
  void loaded();

  // Converts what still waits and hands over the list. Needs the GIL.
  py::list finish();

 private:
  void add(Json&& element);
  // Readies, without the GIL, what converting the waiting elements will need.
  void prepare_waiting();
  void convert_waiting();  // appends the waiting elements to the list; needs the GIL
  // Frees the waiting elements without taking memory (release_json): also on the way out of a
  // load that ran out of it.
  void drop_waiting() noexcept;

  std::vector<Json> waiting_;
  size_t waiting_bytes_ = 0;
  PythonValueBuilder build_;
  py::list out_;
};

}  // namespace sorvane::bindings
