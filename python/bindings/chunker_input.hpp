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

#include "common/python_work_queue.hpp"
#include "sorvane/chunker/structured_element/chunk_input_source.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The str objects a source looks its records' members up with: the interned names, until the
// first record shows the key objects its input holds. A list that one parser or loader made
// holds one object per key name across its dictionaries (json.load keeps one per name, say),
// and a lookup that meets its own key object compares no characters.
class LookupKeys {
 public:
  LookupKeys();
  // Takes the key objects of this element dictionary and of its metadata dictionary, once.
  void adopt(PyObject* element);

  PyObject* text;
  PyObject* structure;
  PyObject* metadata;
  std::array<PyObject*, 3> declared;  // source, source_type, loaded_datetime
  std::array<PyObject*, 6> read;      // ChunkInputFilter::read_keys(), in order

 private:
  bool adopted_ = false;
  std::vector<py::object> held_;
};

// When the pass runs on a thread of its own, it reads between the conversions that the caller's
// thread does for it (python_work_queue.hpp), which let it in.
class PythonElementSource : public chunker::structured_element::ChunkInputSource {
 public:
  // `elements` stays alive for the call; made with the GIL held. `helper` outlives the source.
  PythonElementSource(py::handle elements, PythonWorkQueue& helper);

  std::optional<size_t> size() const override { return size_; }
  // The rest take the GIL themselves.
  Json whole() override;
  // Whether every item is a plain element dictionary (str keys, str text and structure, a
  // metadata dict with str keys and str declared fields), describing each one to `plan`.
  bool describe(chunker::structured_element::TextRunPlan& plan) override;
  size_t described_characters() const override { return described_characters_; }
  // Converts a batch of records at a time.
  std::optional<model::Element> next(chunker::structured_element::ChunkInputFilter& filter) override;
  // Keeps up to a batch of records to read the next elements into.
  void recycle(model::Element&& used) override;
  // On a thread with a Python thread state of its own, lent the call's held objects.
  void run_on_own_thread(const std::function<void()>& pass) override;

 private:
  // Records read per turn with the GIL. The batch and its spare records live in the pass's own
  // heap for the whole call, texts included, so it is kept to a few hundred records.
  static constexpr size_t BATCH = 256;
  static constexpr size_t KEPT_TEXT_CAPACITY = 4096;
  void refill(chunker::structured_element::ChunkInputFilter& filter);
  // The next record as `filter` keeps it.
  model::Element read(py::handle item, chunker::structured_element::ChunkInputFilter& filter);
  // The values of the metadata keys a call reads (ChunkInputFilter::read_keys(), in order) of an
  // item, borrowed; null for a key it does not hold.
  using ReadValues = std::array<PyObject*, 6>;
  // A record of these declared fields and read values, in a spare block when there is one.
  model::Element blank_record(std::string_view source, std::string_view source_type, std::string_view loaded_datetime,
                              const ReadValues& values);
  static void add_read_values(model::Element& record, const ReadValues& values);

  py::handle elements_;
  PythonWorkQueue& helper_;
  LookupKeys keys_;
  std::optional<size_t> size_;  // for a list or tuple
  bool described_ = false;      // every item was checked to be plain
  size_t described_characters_ = 0;
  size_t next_item_ = 0;
  std::vector<model::Element> batch_;
  size_t batch_at_ = 0;
  std::vector<model::Element> spare_;
  // Where the UTF-8 form of text that is not ASCII is written while a record is read.
  std::array<std::string, 4> scratch_;
};

}  // namespace sorvane::bindings
