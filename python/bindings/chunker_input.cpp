#include "chunker_input.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fresh_pages.hpp"
#include "base/interruption.hpp"
#include "base/utf8_units.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/own_thread.hpp"
#include "sorvane/model/element_rule.hpp"

namespace sorvane::bindings {

namespace {

using model::Element;

// Calls `visit(units, length)` with the units of a str that is ready, at their width.
template <class Visit>
decltype(auto) with_units(PyObject* text, Visit&& visit) {
  const void* data = PyUnicode_DATA(text);
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: return visit(static_cast<const Py_UCS1*>(data), length);
    case PyUnicode_2BYTE_KIND: return visit(static_cast<const Py_UCS2*>(data), length);
    default: return visit(static_cast<const Py_UCS4*>(data), length);
  }
}

void ready(PyObject* text) {
  if (PyUnicode_READY(text) != 0) throw py::error_already_set();
}

std::string_view ascii_view(PyObject* text) {
  return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)), static_cast<size_t>(PyUnicode_GET_LENGTH(text)));
}

// Sets `out` to the UTF-8 form of a str (lone surrogates as their three-byte form). Its size is
// counted first, so a long text takes a block of just that size: one written at the most a
// unit could take would be zeroed and faulted in at up to four times the text, page by page.
// A new large block is mapped in one call before it is written.
void assign_utf8(PyObject* text, std::string& out) {
  ready(text);
  if (PyUnicode_IS_ASCII(text)) {
    const std::string_view ascii = ascii_view(text);
    out.clear();
    base::reserve_for_writing(out, ascii.size());
    out.assign(ascii);
    return;
  }
  with_units(text, [&](const auto* units, size_t length) {
    const size_t size = base::units_utf8_size(units, length);
    out.clear();
    base::reserve_for_writing(out, size);
    out.resize(size);
    base::write_units_utf8(units, length, out.data());
  });
}

// The UTF-8 form of a str without leaving a cached copy on the str, which would outlive the
// call beside the input: ASCII text is read in place, other text is encoded into `scratch` (a
// buffer the source reuses, so that reading a record allocates nothing for its text once the
// buffer has grown).
std::string_view utf8_view(PyObject* text, std::string& scratch) {
  ready(text);
  if (PyUnicode_IS_ASCII(text)) return ascii_view(text);
  assign_utf8(text, scratch);
  return scratch;
}

// Hands the UTF-8 form of a str to `take` in consecutive pieces, for as long as `take` returns
// true: ASCII text in place, other text encoded piece by piece into `scratch`, which stays
// small however long the text.
template <class Take>
void utf8_pieces(PyObject* text, std::string& scratch, Take&& take) {
  ready(text);
  if (PyUnicode_IS_ASCII(text)) {
    take(ascii_view(text));
    return;
  }
  constexpr size_t PIECE_UNITS = size_t{1} << 14;
  with_units(text, [&](const auto* units, size_t length) {
    // Each unit has a UTF-8 form of its own (a surrogate is never paired with the next unit), so
    // pieces may end after any unit.
    scratch.resize(PIECE_UNITS * 4);
    for (size_t at = 0; at < length; at += PIECE_UNITS) {
      const size_t count = std::min(PIECE_UNITS, length - at);
      const char* end = base::write_units_utf8(units + at, count, scratch.data());
      if (!take(std::string_view(scratch.data(), static_cast<size_t>(end - scratch.data())))) return;
    }
  });
}

// Whether `number` is an int that fits in 64 bits, read into `out`.
bool exact_int(PyObject* number, std::int64_t& out) {
  if (!PyLong_CheckExact(number)) return false;
  int overflow = 0;
  const long long read = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow != 0 || (read == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  out = static_cast<std::int64_t>(read);
  return true;
}

// Sets `out` to an int, or a flat list of ints (coordinates, a page number), as to_json makes it
// without its general walk; any other value through to_json. A list of ints is written into the
// array `out` holds already, if any, so a recycled record allocates nothing for its positions.
void set_small_value(PyObject* value, Json& out) {
  std::int64_t number = 0;
  if (exact_int(value, number)) {
    out = number;
    return;
  }
  constexpr Py_ssize_t MOST_ITEMS = 16;
  if (PyList_CheckExact(value) && PyList_GET_SIZE(value) <= MOST_ITEMS) {
    const auto size = static_cast<size_t>(PyList_GET_SIZE(value));
    std::array<std::int64_t, MOST_ITEMS> numbers;
    bool all = true;
    for (size_t i = 0; all && i < size; ++i)
      all = exact_int(PyList_GET_ITEM(value, static_cast<Py_ssize_t>(i)), numbers[i]);
    if (all) {
      if (!out.is_array()) out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.resize(size);
      for (size_t i = 0; i < size; ++i) items[i] = numbers[i];
      return;
    }
  }
  out = to_json(py::handle(value));
}

// The keys read of every element, made once (their hashes are kept with them).
struct Keys {
  PyObject* text = PyUnicode_InternFromString("text");
  PyObject* structure = PyUnicode_InternFromString("structure");
  PyObject* metadata = PyUnicode_InternFromString("metadata");
  PyObject* declared[3] = {PyUnicode_InternFromString("source"), PyUnicode_InternFromString("source_type"),
                           PyUnicode_InternFromString("loaded_datetime")};
  // The metadata keys the call reads, with their names as the core keeps them.
  std::array<std::pair<PyObject*, std::string>, 6> read = [] {
    std::array<std::pair<PyObject*, std::string>, 6> out;
    const auto& names = chunker::structured_element::ChunkInputFilter::read_keys();
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].second = std::string(names[i]);
      out[i].first = PyUnicode_InternFromString(out[i].second.c_str());
    }
    return out;
  }();
};

const Keys& keys() {
  static const Keys* made = new Keys();  // never freed: the interpreter may be finalising at exit
  return *made;
}

bool has_str_keys(PyObject* dict) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value))
    if (!PyUnicode_Check(key)) return false;
  return true;
}

// The value under a str key of a dictionary whose keys are all str, or null. Unlike
// PyDict_GetItem it leaves no pending error to save and restore; a key of a str subclass whose
// comparison fails reports that failure.
PyObject* member(PyObject* dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (!value && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

// The parts of a plain element dictionary, all borrowed; `text` is null for any other value.
using Parts = model::ElementParts<PyObject*>;

// Python dictionaries read where they are, for the element model's rule: only exact dicts, so
// that no Python code runs while the rule reads them. `check_keys`: whether every key must be
// checked to be a str (done once, before the pass).
struct PythonElementForm {
  bool check_keys;
  const LookupKeys* keys;
  bool is_dictionary(PyObject* value) const { return PyDict_CheckExact(value) && (!check_keys || has_str_keys(value)); }
  static bool is_text(PyObject* value) { return PyUnicode_Check(value); }
  PyObject* value(PyObject* element, model::ElementKey key) const {
    switch (key) {
      case model::ElementKey::kText: return member(element, keys->text);
      case model::ElementKey::kStructure: return member(element, keys->structure);
      case model::ElementKey::kMetadata: return member(element, keys->metadata);
    }
    return nullptr;
  }
  PyObject* declared_field(PyObject* metadata, size_t field) const { return member(metadata, keys->declared[field]); }
};

Parts plain_parts(PyObject* item, bool check_keys, const LookupKeys& keys) {
  return model::plain_element_parts(PythonElementForm{check_keys, &keys}, item);
}

// The parts of an item that passed the rule before the pass, read again without checking its
// declared fields once more: those are read of the first record only (which checks them), and
// looking at three more objects of every record costs a cache miss each on a large input. Null
// `text` when the item is no longer a plain element in what is read here.
Parts described_parts(PyObject* item, const LookupKeys& keys) {
  if (!PyDict_CheckExact(item)) return {};
  PyObject* text = member(item, keys.text);
  PyObject* structure = member(item, keys.structure);
  PyObject* metadata = member(item, keys.metadata);
  if (!text || !PyUnicode_Check(text) || (structure && !PyUnicode_Check(structure)) || !metadata ||
      !PyDict_CheckExact(metadata))
    return {};
  return {text, structure, metadata};
}

// In `slots`, the input's own key object in place of each name it holds as an exact str.
void adopt_keys_of(PyObject* dict, std::initializer_list<PyObject**> slots, std::vector<py::object>& held) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) continue;
    for (PyObject** slot : slots) {
      if (key == *slot || PyUnicode_Compare(key, *slot) != 0) continue;
      held.push_back(py::reinterpret_borrow<py::object>(key));
      *slot = key;
      break;
    }
  }
}

}  // namespace

LookupKeys::LookupKeys() {
  const Keys& names = keys();
  text = names.text;
  structure = names.structure;
  metadata = names.metadata;
  for (size_t i = 0; i < declared.size(); ++i) declared[i] = names.declared[i];
  for (size_t i = 0; i < read.size(); ++i) read[i] = names.read[i].first;
}

void LookupKeys::adopt(PyObject* element) {
  if (adopted_) return;
  adopted_ = true;
  if (!PyDict_CheckExact(element)) return;
  adopt_keys_of(element, {&text, &structure, &metadata}, held_);
  PyObject* metadata_dict = member(element, metadata);
  if (!metadata_dict || !PyDict_CheckExact(metadata_dict)) return;
  adopt_keys_of(metadata_dict, {&declared[0], &declared[1], &declared[2], &read[0], &read[1], &read[2], &read[3],
                                &read[4], &read[5]},
                held_);
}

PythonElementSource::PythonElementSource(py::handle elements, PythonWorkQueue& helper)
    : elements_(elements), helper_(helper) {
  if (PyList_Check(elements.ptr()) || PyTuple_Check(elements.ptr()))
    size_ = static_cast<size_t>(PySequence_Fast_GET_SIZE(elements.ptr()));
}

Json PythonElementSource::whole() {
  GilAcquire gil;
  return call_python([&] { return to_json(elements_); });
}

bool PythonElementSource::describe(chunker::structured_element::TextRunPlan& plan) {
  if (!size_) return false;
  GilAcquire gil;
  return call_python([&] {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(elements_.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
      // Runs with the GIL held on the caller's thread: a long input answers Ctrl-C here.
      base::poll_stop();
      PyObject* item = PySequence_Fast_GET_ITEM(elements_.ptr(), i);
      keys_.adopt(item);
      const Parts parts = plain_parts(item, true, keys_);
      if (!parts.text) return false;
      ready(parts.text);
      described_characters_ += static_cast<size_t>(PyUnicode_GET_LENGTH(parts.text));
      const std::string_view name =
          parts.structure ? utf8_view(parts.structure, scratch_[0]) : std::string_view(model::UNCATEGORIZED_TEXT);
      if (plan.needs_text(name))
        plan.add_pieces(name, [&](const auto& feed) { utf8_pieces(parts.text, scratch_[1], feed); });
      else plan.add(name, {});
    }
    described_ = true;
    return true;
  });
}

std::optional<Element> PythonElementSource::next(chunker::structured_element::ChunkInputFilter& filter) {
  if (!size_) return std::nullopt;
  if (batch_at_ == batch_.size()) {
    batch_.clear();
    batch_at_ = 0;
    helper_.with_gil([&] { call_python([&] { refill(filter); }); });
    if (batch_.empty()) return std::nullopt;
  }
  return std::move(batch_[batch_at_++]);
}

void PythonElementSource::refill(chunker::structured_element::ChunkInputFilter& filter) {
  // The size is read again each time: nothing should change the input during the call, but a
  // shorter list must end the input, not be read past.
  while (batch_.size() < BATCH && static_cast<Py_ssize_t>(next_item_) < PySequence_Fast_GET_SIZE(elements_.ptr())) {
    py::object item = py::reinterpret_borrow<py::object>(
        PySequence_Fast_GET_ITEM(elements_.ptr(), static_cast<Py_ssize_t>(next_item_)));
    ++next_item_;
    batch_.push_back(read(item, filter));
  }
}

Element PythonElementSource::read(py::handle item, chunker::structured_element::ChunkInputFilter& filter) {
  // Items not described before are checked here: one that is not plain gets the general
  // conversion, which reports what is wrong with it.
  keys_.adopt(item.ptr());
  Parts parts = described_ ? described_parts(item.ptr(), keys_) : plain_parts(item.ptr(), true, keys_);
  if (!parts.text) return filter.keep(Element::from_dict(to_json(item)));
  std::string structure(parts.structure ? utf8_view(parts.structure, scratch_[0])
                                        : std::string_view(model::UNCATEGORIZED_TEXT));
  if (filter.keeps_whole(structure)) return filter.keep(Element::from_dict(to_json(item)));
  // The declared fields are read of this record: the whole rule is checked again, as another
  // thread may have changed the dictionary since it was described.
  const bool reads_declared = filter.keeps_declared(structure);
  if (described_ && reads_declared && !plain_parts(item.ptr(), false, keys_))
    return filter.keep(Element::from_dict(to_json(item)));
  // Only the declared fields the call keeps and the keys it reads cross over.
  const bool reads_metadata = filter.reads_metadata(structure);
  std::array<std::string_view, 3> fields;
  if (reads_declared) {
    for (size_t i = 0; i < fields.size(); ++i)
      fields[i] = utf8_view(member(parts.metadata, keys_.declared[i]), scratch_[1 + i]);
  }
  // Each key read is looked up: elements carry many more keys (fonts, links, sizes) than the
  // call reads, and the keys of the metadata were checked to be str (before the pass, or above).
  ReadValues values{};
  if (reads_metadata)
    for (size_t i = 0; i < values.size(); ++i) values[i] = member(parts.metadata, keys_.read[i]);
  Element record = blank_record(fields[0], fields[1], fields[2], values);
  record.structure = std::move(structure);
  assign_utf8(parts.text, record.text);
  return filter.keep_as_read(std::move(record));
}

Element PythonElementSource::blank_record(std::string_view source, std::string_view source_type,
                                          std::string_view loaded_datetime, const ReadValues& values) {
  const auto& names = keys().read;
  size_t present = 0;
  for (PyObject* value : values) present += value != nullptr;
  if (!spare_.empty()) {
    Element record = std::move(spare_.back());
    spare_.pop_back();
    // A record of the same keys as the one it was (the usual case: one loader made the input)
    // keeps them, and its values are set again where they are.
    bool same_keys = record.metadata.extra_count() == present;
    for (size_t i = 0, at = 0; same_keys && i < values.size(); ++i)
      if (values[i]) same_keys = record.metadata.extra_key(at++) == names[i].second;
    if (same_keys) {
      record.metadata.reset_fields(source, source_type, loaded_datetime);
      for (size_t i = 0, at = 0; i < values.size(); ++i)
        if (values[i]) set_small_value(values[i], record.metadata.extra_value(at++));
      return record;
    }
    record.metadata.reset(source, source_type, loaded_datetime, present);
    add_read_values(record, values);
    return record;
  }
  Element record(std::string(), std::string(),
                 model::ElementMetadata(std::string(source), std::string(source_type), std::string(loaded_datetime),
                                        present));
  add_read_values(record, values);
  return record;
}

void PythonElementSource::add_read_values(Element& record, const ReadValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    Json value;
    set_small_value(values[i], value);
    record.metadata.set(keys().read[i].second, std::move(value));
  }
}

void PythonElementSource::recycle(Element&& used) {
  if (spare_.size() >= BATCH) return;
  // A long text's block is not kept: the spare records stay small.
  if (used.text.capacity() > KEPT_TEXT_CAPACITY) used.text = std::string();
  spare_.push_back(std::move(used));
}

void PythonElementSource::run_on_own_thread(const std::function<void()>& pass) {
  bindings::run_on_own_thread(pass, &helper_);
}

}  // namespace sorvane::bindings
