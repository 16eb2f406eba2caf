#include "common/python_element_list.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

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

constexpr size_t rounded(size_t bytes) { return (bytes + 15) & ~size_t{15}; }

// Python keeps objects up to this size in its arenas; larger ones come from malloc.
constexpr size_t SMALL_OBJECT = 512;

size_t small_object(size_t bytes) { return bytes <= SMALL_OBJECT ? rounded(bytes) : 0; }

// About the bytes of arena memory the Python form of `values` takes: the sizes CPython 3.11
// gives a str, dict, list and float, counted once for a short text repeated within the values
// (the conversion makes one str of it).
size_t arena_bytes(const std::vector<Json>& values) {
  size_t total = 0;
  std::unordered_set<std::string_view> short_texts;
  std::vector<const Json*> pending;
  for (const Json& value : values) pending.push_back(&value);
  while (!pending.empty()) {
    const Json& next = *pending.back();
    pending.pop_back();
    switch (next.type()) {
      case Json::value_t::string: {
        const std::string& text = next.get_ref<const std::string&>();
        if (text.size() <= PythonValueBuilder::LONGEST_SHARED_TEXT && !short_texts.insert(text).second) break;
        total += small_object(49 + text.size());
        break;
      }
      case Json::value_t::object: {
        const auto& members = next.get_ref<const Json::object_t&>();
        size_t slots = 8;
        while (slots * 2 / 3 < members.size()) slots *= 2;
        total += 64 + small_object(32 + slots + slots * 2 / 3 * 16);
        for (const auto& member : members) pending.push_back(&member.second);
        break;
      }
      case Json::value_t::array: {
        total += 64 + small_object(8 * next.size());
        for (const Json& item : next) pending.push_back(&item);
        break;
      }
      case Json::value_t::number_float: total += 32; break;
      default: break;  // small integers, booleans and None are shared
    }
  }
  return total;
}

}  // namespace

PythonElementList::PythonElementList() { waiting_.reserve(BATCH_ELEMENTS); }

PythonElementList::~PythonElementList() = default;

loader::ElementSink PythonElementList::sink() {
  return [this](Json&& element) { add(std::move(element)); };
}

void PythonElementList::add(Json&& element) {
  waiting_bytes_ += text_bytes(element);
  waiting_.push_back(std::move(element));
  if (waiting_.size() < BATCH_ELEMENTS && waiting_bytes_ < BATCH_BYTES) return;
  prepare_waiting();
  {
    py::gil_scoped_acquire gil;
    convert_waiting();
  }
  // Freed once the GIL is back with the host: other loads need not wait for it.
  waiting_.clear();
  waiting_bytes_ = 0;
}

void PythonElementList::loaded() {
  if (!waiting_.empty()) prepare_waiting();
}

void PythonElementList::prepare_waiting() {
  // A full batch makes a long list: the short-text table is sized for it here, not under the GIL.
  if (waiting_.size() >= BATCH_ELEMENTS || waiting_bytes_ >= BATCH_BYTES) build_.reserve_texts();
  // Hashing and comparing the keys and short texts is then done here, not under the GIL.
  build_.plan(waiting_);
  if (room_.worth_preparing()) room_.prepare(arena_bytes(waiting_));
}

void PythonElementList::convert_waiting() {
  LargeResultScope large_result(room_);
  try {
    for (const Json& element : waiting_) {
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
  waiting_.clear();
  waiting_bytes_ = 0;
  return std::exchange(out_, py::list());
}

}  // namespace sorvane::bindings
