#include "common/python_element_list.hpp"

#include <utility>

#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "common/collector_hiding.hpp"
#include "common/gil.hpp"
#include "common/large_result_scope.hpp"

namespace sorvane::bindings {

namespace {

// The bytes of text in a value: what its Python form will mostly be made of.
size_t text_bytes(const Json& value) {
  size_t total = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      total += next->get_ref<const std::string&>().size();
    } else if (next->is_object()) {
      for (const auto& member : next->get_ref<const Json::object_t&>()) {
        total += member.first.size();
        pending.push_back(&member.second);
      }
    } else if (next->is_array()) {
      for (const auto& item : next->get_ref<const Json::array_t&>()) pending.push_back(&item);
    } else if (next->is_binary()) {
      total += next->get_binary().size();
    }
  }
  return total;
}

}  // namespace

PythonElementList::PythonElementList() {
  waiting_.reserve(BATCH_ELEMENTS);
  build_.hide_containers();
}

PythonElementList::~PythonElementList() { drop_waiting(); }

void PythonElementList::drop_waiting() noexcept {
  waiting_.clear();
  waiting_bytes_ = 0;
}

loader::ElementSink PythonElementList::sink() {
  return [this](Json&& element) { add(std::move(element)); };
}

void PythonElementList::add(Json&& element) {
  waiting_bytes_ += text_bytes(element);
  waiting_.push_back(std::move(element));
  if (waiting_.size() < BATCH_ELEMENTS && waiting_bytes_ < BATCH_BYTES) return;
  prepare_waiting();
  {
    GilAcquire gil;
    convert_waiting();
  }
  // Freed once the GIL is back with the host: other loads need not wait for it.
  drop_waiting();
}

void PythonElementList::loaded() {
  if (!waiting_.empty()) prepare_waiting();
}

void PythonElementList::prepare_waiting() {
  // A full batch makes a long list: the short-text table is sized for it here, not under the GIL.
  if (waiting_.size() >= BATCH_ELEMENTS || waiting_bytes_ >= BATCH_BYTES) build_.reserve_texts();
  // Hashing and comparing the keys and short texts is then done here, not under the GIL.
  build_.plan(waiting_);
}

void PythonElementList::convert_waiting() {
  LargeResultScope large_result;
  try {
    for (const Json& element : waiting_) {
      base::poll_stop();
      py::object item = build_(element);
      if (PyList_Append(out_.ptr(), item.ptr()) != 0) throw py::error_already_set();
    }
  } catch (...) {
    build_.end_plan();
    throw;
  }
  build_.end_plan();
}

py::list PythonElementList::finish() {
  convert_waiting();
  drop_waiting();
  show_to_collector(out_.ptr());
  return std::exchange(out_, py::list());
}

}  // namespace sorvane::bindings
