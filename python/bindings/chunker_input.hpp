#pragma once
// The input of a structured chunk call as Python gives it: a list (or tuple) of element
// dictionaries is described to the pass's plan first and then converted record by record as the
// chunker pulls them, each record reduced to what the call reads of it; any other value is
// converted whole.

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/chunker/structured_element/chunk_input_source.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class PythonElementSource : public chunker::structured_element::ChunkInputSource {
 public:
  // `elements` stays alive for the call; made with the GIL held.
  explicit PythonElementSource(py::handle elements);

  std::optional<size_t> size() const override { return size_; }
  // The rest take the GIL themselves.
  Json whole() override;
  // Whether every item is a plain element dictionary (str keys, str text and structure, a
  // metadata dict with str keys and str declared fields), describing each one to `plan`.
  bool describe(chunker::structured_element::TextRunPlan& plan) override;
  // Converts a batch of records at a time.
  std::optional<model::Element> next(chunker::structured_element::ChunkInputFilter& filter) override;
  // Keeps up to a batch of records to read the next elements into.
  void recycle(model::Element&& used) override;
  // On a thread with a Python thread state of its own, lent the call's held objects.
  void run_on_own_thread(const std::function<void()>& pass) override;

 private:
  static constexpr size_t BATCH = 256;
  static constexpr size_t KEPT_TEXT_CAPACITY = 4096;
  void refill(chunker::structured_element::ChunkInputFilter& filter);
  model::Element read(py::handle item, chunker::structured_element::ChunkInputFilter& filter);
  model::Element blank_record(std::string_view source, std::string_view source_type, std::string_view loaded_datetime,
                              size_t extra_keys);

  py::handle elements_;
  std::optional<size_t> size_;  // for a list or tuple
  bool described_ = false;      // every item was checked to be plain
  size_t next_item_ = 0;
  std::vector<model::Element> batch_;
  size_t batch_at_ = 0;
  std::vector<model::Element> spare_;
  // Where the UTF-8 form of text that is not ASCII is written while a record is read.
  std::array<std::string, 4> scratch_;
};

}  // namespace sorvane::bindings
