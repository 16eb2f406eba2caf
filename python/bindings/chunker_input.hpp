#pragma once
// A Python list (or tuple) of element dictionaries as the input of the structured chunker's
// streamed pass: checked and described to the pass's plan first, then converted record by record
// as the pass pulls them, each record reduced to what the call reads of it.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"
#include "sorvane/chunker/structured_element/chunk_input_source.hpp"
#include "sorvane/chunker/structured_element/text_run_plan.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class PythonElementListSource : public chunker::structured_element::ChunkInputSource {
 public:
  // `elements` (a list or tuple) stays alive and `filter` is the call's; with the GIL held.
  PythonElementListSource(py::handle elements, chunker::structured_element::ChunkInputFilter& filter);

  // With the GIL held, before the pass: whether every item is a plain element dictionary (str
  // keys, str text and structure, a metadata dict with str keys and str declared fields),
  // describing each one to `plan`. False at the first item that is not one: such input goes
  // through the general conversion, which reports what is wrong with it before any chunking.
  bool describe(chunker::structured_element::TextRunPlan& plan) const;

  // Takes the GIL for each batch of records it converts.
  std::optional<model::Element> next() override;
  // Keeps up to a batch of records to read the next elements into.
  void recycle(model::Element&& used) override;

 private:
  static constexpr size_t BATCH = 256;
  static constexpr size_t KEPT_TEXT_CAPACITY = 4096;
  void refill();
  model::Element read(py::handle item);
  model::Element blank_record(std::string_view source, std::string_view source_type, std::string_view loaded_datetime,
                              size_t extra_keys);

  py::handle elements_;
  chunker::structured_element::ChunkInputFilter& filter_;
  size_t next_item_ = 0;
  std::vector<model::Element> batch_;
  size_t batch_at_ = 0;
  std::vector<model::Element> spare_;
};

}  // namespace sorvane::bindings
