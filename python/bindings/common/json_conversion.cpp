#include "common/json_conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/collector_hiding.hpp"
#include "common/records.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "base/utf8.hpp"
#include "base/fresh_pages.hpp"

namespace sorvane::bindings {

namespace {

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

std::string str_to_utf8(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, static_cast<size_t>(size));
  // Only lone surrogates make strict UTF-8 fail: keep them as their three-byte form.
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass");
  if (!bytes) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

Json int_to_json(PyObject* value) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow == 0) {
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::int64_t>(number);
  }
  if (overflow > 0) {
    const unsigned long long big = PyLong_AsUnsignedLongLong(value);
    if (!PyErr_Occurred()) return static_cast<std::uint64_t>(big);
    PyErr_Clear();
  }
  PyObject* digits = PyNumber_ToBase(value, 10);
  if (!digits) throw py::error_already_set();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(digits, &size);
  Json out = data ? big_integer(std::string_view(data, static_cast<size_t>(size))) : Json();
  Py_DECREF(digits);
  if (!data) throw py::error_already_set();
  return out;
}

// One container being filled: the Python value (kept alive by `source`), the JSON container
// and how far the walk has come through it.
struct ToJsonFrame {
  py::object source;
  Json* target;
  Py_ssize_t position;
};

[[noreturn]] void refuse_depth(const std::vector<ToJsonFrame>& stack, PyObject* next) {
  // A value reached again on the way down is a cycle; otherwise the value is just that deep.
  for (const auto& frame : stack)
    if (frame.source.ptr() == next) throw ValueError("Circular reference detected");
  throw ValueError("value nested too deep: more than " + std::to_string(MAX_CONVERSION_DEPTH) + " levels");
}

// The frame stack of the thread's last conversion, kept for its next one: the input of a chunk
// call converts a value or two per element, and each would take and give back a stack.
thread_local std::vector<ToJsonFrame> spare_frames;
constexpr size_t KEPT_FRAMES = 64;

class ToJson {
 public:
  explicit ToJson(bool remembers_tuples = true)
      : stack_(std::exchange(spare_frames, {})), remembers_tuples_(remembers_tuples) {}
  ~ToJson() {
    stack_.clear();
    if (stack_.capacity() <= KEPT_FRAMES) spare_frames = std::move(stack_);
  }
  ToJson(const ToJson&) = delete;
  ToJson& operator=(const ToJson&) = delete;

  Json run(py::handle root) {
    Json out;
    try {
      walk(root, out);
      if (remembers_tuples_ && (!remembered_.empty() || HeldObjects::remembers_tuples()))
        HeldObjects::note_lists(out, remembered_);
    } catch (...) {
      stack_.clear();
      release_json(out);  // a value cut short (by a lack of memory, say) goes without taking more
      throw;
    }
    return out;
  }

 private:
  void walk(py::handle root, Json& out) {
    if (!start(root, out)) return;
    while (!stack_.empty()) {
      base::poll_stop();
      ToJsonFrame& frame = stack_.back();
      PyObject* source = frame.source.ptr();
      Json* target = frame.target;
      if (target->is_array()) {
        // Indexing each time: a list may be changed by code that the conversion calls.
        if (frame.position >= PySequence_Fast_GET_SIZE(source)) {
          if (remembers_tuples_ && PyTuple_Check(source)) remember_tuple();
          stack_.pop_back();
          continue;
        }
        py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(source, frame.position));
        ++frame.position;
        auto& items = target->get_ref<Json::array_t&>();
        items.emplace_back();
        start(item, items.back());  // may push a frame: `frame` is not used after this
      } else {
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        if (!PyDict_Next(source, &frame.position, &key, &item)) {
          stack_.pop_back();
          continue;
        }
        if (!PyUnicode_Check(key)) {
          // A dictionary with keys of other kinds has no JSON form: it travels whole, as it came.
          auto handle = HeldObjects::hold(source);
          if (!handle) throw py::type_error("keys must be str, not " + type_name(key));
          *target = std::move(*handle);
          stack_.pop_back();
          continue;
        }
        py::object held_item = py::reinterpret_borrow<py::object>(item);
        // Keys of a dictionary are unique: append without the ordered map's linear lookup.
        auto& members = target->get_ref<Json::object_t&>();
        members.emplace_back(str_to_utf8(key), Json());
        start(held_item, members.back().second);
      }
    }
  }

  // Converts a scalar into `slot`, or makes `slot` an empty container and pushes its frame.
  // Returns whether a frame was pushed.
  bool start(py::handle value, Json& slot) {
    PyObject* object = value.ptr();
    if (object == Py_None) return slot = nullptr, false;
    if (PyBool_Check(object)) return slot = (object == Py_True), false;
    if (PyLong_Check(object)) return slot = int_to_json(object), false;
    if (PyFloat_Check(object)) return slot = PyFloat_AS_DOUBLE(object), false;
    if (PyUnicode_Check(object)) return slot = str_to_utf8(object), false;
    const bool sequence = PyList_Check(object) || PyTuple_Check(object);
    if (sequence || PyDict_Check(object)) return push(py::reinterpret_borrow<py::object>(value), slot, sequence);
    if (auto dumped = dump_record(value)) {
      if (!PyDict_Check(dumped->ptr())) return start(*dumped, slot);
      return push(std::move(*dumped), slot, false);
    }
    if (auto handle = HeldObjects::hold(value)) return slot = std::move(*handle), false;
    throw py::type_error("Object of type " + py::type::handle_of(value).attr("__name__").cast<std::string>() +
                         " has no JSON form");
  }

  bool push(py::object source, Json& slot, bool sequence) {
    if (stack_.size() >= MAX_CONVERSION_DEPTH) refuse_depth(stack_, source.ptr());
    if (sequence) {
      slot = Json::array();
      slot.get_ref<Json::array_t&>().reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(source.ptr())));
    } else {
      slot = Json::object();
      slot.get_ref<Json::object_t&>().reserve(static_cast<size_t>(PyDict_GET_SIZE(source.ptr())));
    }
    stack_.push_back({std::move(source), &slot, 0});
    return true;
  }

  // The tuple of the frame on top, just filled, goes to the open scope with the nearest
  // dictionary key above it.
  void remember_tuple() {
    for (size_t at = stack_.size() - 1; at-- > 0;) {
      if (!stack_[at].target->is_object()) continue;
      const std::string& key = stack_[at].target->get_ref<Json::object_t&>().back().first;
      if (auto entry = HeldObjects::remember_tuple(stack_.back().source, key, *stack_.back().target))
        ++remembered_[*entry];
      return;
    }
  }

  std::vector<ToJsonFrame> stack_;
  bool remembers_tuples_;
  std::unordered_map<size_t, size_t> remembered_;  // tuples this conversion remembered, by entry
};

// Text that strict UTF-8 refuses: three-byte forms of surrogates (which decode_utf8 takes) are
// those surrogates, any other byte that starts no sequence is the surrogate "surrogateescape"
// makes of it.
py::str decode_mixed(std::string_view text) {
  std::u32string codes;
  codes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    size_t length = base::decode_utf8(text, i, code);
    if (length == 0) {
      code = base::ESCAPED_BYTE_BASE + static_cast<unsigned char>(text[i]);
      length = 1;
    }
    codes.push_back(code);
    i += length;
  }
  PyObject* str = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, codes.data(), static_cast<Py_ssize_t>(codes.size()));
  if (!str) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

bool is_ascii(std::string_view text) {
  const char* data = text.data();
  size_t size = text.size();
  std::uint64_t bits = 0;
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    bits |= word;
  }
  for (; size > 0; ++data, --size) bits |= static_cast<unsigned char>(*data);
  return (bits & 0x8080808080808080ULL) == 0;
}

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the strict UTF-8 sequence at `at` and its code point, or 0 where strict decoding
// refuses it: a stray or cut sequence, an overlong form, a surrogate, a code point past U+10FFFF.
size_t strict_sequence(const unsigned char* at, const unsigned char* end, char32_t& code) {
  const unsigned char lead = at[0];
  const size_t left = static_cast<size_t>(end - at);
  if (lead >= 0xc2 && lead <= 0xdf) {
    if (left < 2 || !is_continuation(at[1])) return 0;
    code = (char32_t{lead} & 0x1f) << 6 | (at[1] & 0x3f);
    return 2;
  }
  if (lead >= 0xe0 && lead <= 0xef) {
    if (left < 3 || !is_continuation(at[1]) || !is_continuation(at[2])) return 0;
    if ((lead == 0xe0 && at[1] < 0xa0) || (lead == 0xed && at[1] > 0x9f)) return 0;
    code = (char32_t{lead} & 0x0f) << 12 | char32_t{at[1] & 0x3fu} << 6 | (at[2] & 0x3f);
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (left < 4 || !is_continuation(at[1]) || !is_continuation(at[2]) || !is_continuation(at[3])) return 0;
    if ((lead == 0xf0 && at[1] < 0x90) || (lead == 0xf4 && at[1] > 0x8f)) return 0;
    code = (char32_t{lead} & 0x07) << 18 | char32_t{at[1] & 0x3fu} << 12 | char32_t{at[2] & 0x3fu} << 6 |
           (at[3] & 0x3f);
    return 4;
  }
  return 0;
}

// Writes the code points of `text`, strict UTF-8 whose widest code point fits `Unit`, at `out`.
template <class Unit>
void write_code_points(std::string_view text, Unit* out) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    if (*at < 0x80) {
      *out++ = *at++;
      continue;
    }
    char32_t code = 0;
    at += strict_sequence(at, end, code);
    *out++ = static_cast<Unit>(code);
  }
}

// Long text that is not all ASCII, made at once at its final width: the host's decoder starts
// narrow and widens what it has decoded at the first wider character, so one rare character
// late in a long text (a mathematical letter in a table of manual lines, say) costs copies of
// the whole text into fresh memory of each width. Null where strict UTF-8 refuses the text.
py::object decode_long_text(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  size_t count = 0;
  char32_t widest = 0;
  while (at < end) {
    // Runs of ASCII a word at a time.
    while (end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      if (word & 0x8080808080808080ULL) break;
      at += 8;
      count += 8;
    }
    if (at == end) break;
    if (*at < 0x80) {
      ++at;
      ++count;
      continue;
    }
    char32_t code = 0;
    const size_t length = strict_sequence(at, end, code);
    if (length == 0) return py::object();
    widest = std::max(widest, code);
    at += length;
    ++count;
  }
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(count), widest);
  if (!str) throw py::error_already_set();
  // A text this long is mostly a block the allocator maps afresh.
  base::prepare_for_writing(PyUnicode_DATA(str), count * PyUnicode_KIND(str));
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: write_code_points(text, PyUnicode_1BYTE_DATA(str)); break;
    case PyUnicode_2BYTE_KIND: write_code_points(text, PyUnicode_2BYTE_DATA(str)); break;
    default: write_code_points(text, PyUnicode_4BYTE_DATA(str)); break;
  }
  return py::reinterpret_steal<py::object>(str);
}

// Texts from this many bytes on are written into pages mapped at once (prepare_for_writing) and,
// when they are not all ASCII, decoded by decode_long_text.
constexpr size_t LONG_TEXT = 16 * 1024;

py::object decode_text(std::string_view text) {
  // Most texts are ASCII: a str of one-byte characters is their bytes as they are.
  if (is_ascii(text)) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (!str) throw py::error_already_set();
    if (text.size() >= LONG_TEXT) base::prepare_for_writing(PyUnicode_1BYTE_DATA(str), text.size());
    if (!text.empty()) std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
    return py::reinterpret_steal<py::object>(str);
  }
  if (text.size() >= LONG_TEXT)
    if (py::object str = decode_long_text(text)) return str;
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (str) return py::reinterpret_steal<py::object>(str);
  PyErr_Clear();
  return decode_mixed(text);
}

// Values made through the host's API, so that a lack of memory comes back as its MemoryError:
// the binding library's own wrappers report that as a RuntimeError of theirs.
py::object made(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}
py::object new_int(std::int64_t value) { return made(PyLong_FromLongLong(value)); }
py::object new_int(std::uint64_t value) { return made(PyLong_FromUnsignedLongLong(value)); }
py::list new_list(size_t size) {
  return py::reinterpret_steal<py::list>(made(PyList_New(static_cast<Py_ssize_t>(size))).release());
}
py::dict new_dict() { return py::reinterpret_steal<py::dict>(made(PyDict_New()).release()); }

// Element lists repeat the same few dictionary keys many times: one Python string per key
// text saves the allocations and the memory of a copy per occurrence. The keys kept are
// bounded: a wide object of keys that never repeat (a million ids) would only fill the table.
class KeyCache {
 public:
  py::object get(const std::string& key) {
    if (keys_.size() < KEPT_KEYS) {
      py::object& value = keys_[key];
      if (!value) value = decode_text(key);
      return value;
    }
    if (const auto found = keys_.find(key); found != keys_.end() && found->second) return found->second;
    return decode_text(key);
  }

  // Where the str of `key` is kept, its place made (empty) when the key is new. Needs no GIL: the
  // conversion makes the str there when it finds the place empty.
  py::object* place(const std::string& key) { return &keys_[key]; }

 private:
  static constexpr size_t KEPT_KEYS = 1024;
  std::unordered_map<std::string, py::object> keys_;
};

// Short texts (and small integers) that recur across the values of a result (the source and date of every element,
// the heading of a run of chunks, a chunk's identifier as its neighbours name it): one Python
// str each while they keep recurring. A table of slots chosen by the text's hash, each holding
// the last text that fell on it: a text seen once (a link, a table cell) costs one slot's
// overwrite, which reuses the slot's buffer, and nothing is ever cleared wholesale. The table
// starts small, for the many short results, and grows once for long ones.
class TextCache {
 public:
  static constexpr size_t LONGEST = PythonValueBuilder::LONGEST_SHARED_TEXT;

  // `longest`: the longest text shared (at most LONGEST).
  explicit TextCache(size_t longest = LONGEST) : longest_(longest) {}

  py::object get(std::string_view text) {
    if (text.size() > longest_) return decode_text(text);
    if (slots_.empty()) slots_.resize(SMALL);
    if (++lookups_ == GROW_AFTER && slots_.size() == SMALL) {
      slots_.clear();
      slots_.resize(LARGE);
    }
    Slot& slot = slots_[std::hash<std::string_view>()(text) & (slots_.size() - 1)];
    if (slot.value && slot.text == text) return slot.value;
    py::object made = decode_text(text);
    slot.text.assign(text.data(), text.size());
    slot.value = made;
    return made;
  }

  // Only a table that holds no str yet: dropping those needs the GIL, which the caller may not
  // hold. One in use grows by itself as it fills.
  void reserve() {
    if (slots_.empty()) slots_.resize(LARGE);
  }

  // Whether lookups can be planned: only in the large table, which never grows again.
  bool plannable() const { return slots_.size() == LARGE; }

  // Before a plan's lookups, without the GIL: no slot has been given a text by it yet.
  void start_plan() { planned_.assign(slots_.size(), false); }

  // Plans the lookup of a short `text`, without the GIL: the slot takes the text at once, and a
  // str it held for another text moves to `released` (to be dropped under the GIL), so until the
  // conversion fills it the slot holds no str to mistake. Returns the slot's str and whether the
  // conversion must make it (not when an earlier lookup of the plan gave the slot this text).
  std::pair<py::object*, bool> plan(std::string_view text, std::vector<py::object>& released) {
    const size_t index = std::hash<std::string_view>()(text) & (slots_.size() - 1);
    Slot& slot = slots_[index];
    if (slot.text == text && (slot.value || planned_[index])) return {&slot.value, false};
    if (slot.value) released.push_back(std::move(slot.value));
    slot.text.assign(text.data(), text.size());
    planned_[index] = true;
    return {&slot.value, true};
  }

  // Integers of the sizes coordinates and page numbers have: one int object each as well.
  py::object integer(std::int64_t value) {
    if (value < 0 || value >= static_cast<std::int64_t>(INTEGERS)) return new_int(value);
    if (integers_.empty()) integers_.resize(INTEGERS);
    py::object& slot = integers_[static_cast<size_t>(value)];
    if (!slot) slot = new_int(value);
    return slot;
  }

 private:
  static constexpr size_t INTEGERS = 4096;
  static constexpr size_t SMALL = 256;
  static constexpr size_t LARGE = 8192;
  static constexpr size_t GROW_AFTER = 1024;
  struct Slot {
    std::string text;
    py::object value;
  };
  size_t longest_;
  std::vector<Slot> slots_;
  std::vector<bool> planned_;  // the slots the plan under way gave a text
  size_t lookups_ = 0;
  std::vector<py::object> integers_;
};

// Lists of at least this many items share their texts of up to SHARED_TEXT bytes and their
// integers (to_python). Those are the values an element list repeats (a source, a date, a font,
// a colour, a structure); a longer text is mostly one element's own, and looking it up would
// only copy it into the table.
constexpr size_t SHARED_TEXTS_FROM = 32;
constexpr size_t SHARED_TEXT = 64;

py::object binary_to_python(const Json& value) {
  if (is_host_object(value)) return HeldObjects::find(value);
  if (value.get_binary().has_subtype() && is_big_integer(value)) {
    const std::string digits = big_integer_digits(value);
    PyObject* number = PyLong_FromString(digits.c_str(), nullptr, 10);
    if (!number) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(number);
  }
  const auto& bytes = value.get_binary();
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The cache lookups of values about to be converted, made ahead on the thread that built them,
// without the GIL: under it the conversion then only makes the strs that are new. The lookups
// are in the order the conversion meets keys and short texts (depth first, a key before its
// value), each naming the JSON text it was made for, so a conversion that strays from the plan
// is noticed and ends it.
class LookupPlan {
 public:
  struct Lookup {
    const std::string* source;  // the key or text the lookup was made for
    py::object* place;          // where its str is kept
  };

  bool active() const { return at_ < lookups_.size(); }

  // Before planning anew, without the GIL: forgets the lookups already converted.
  void restart() {
    lookups_.clear();
    makes_.clear();
    at_ = 0;
  }

  // `makes`: a text whose slot held another one, so the conversion makes its str.
  void add(const std::string* source, py::object* place, bool makes) {
    lookups_.push_back({source, place});
    makes_.push_back(makes);
  }
  std::vector<py::object>& released() { return released_; }

  // The next lookup when it was made for `source` (and whether it makes its str); otherwise the
  // plan ends here (nullptr).
  const Lookup* next(const std::string* source, bool& makes) {
    if (at_ < lookups_.size() && lookups_[at_].source == source) {
      makes = makes_[at_];
      return &lookups_[at_++];
    }
    end();
    return nullptr;
  }

  // With the GIL. A slot given its text for a lookup not yet converted may hold the str of an
  // earlier text: it is emptied, so no later lookup takes that str for this text.
  void end() {
    if (lookups_.empty() && released_.empty()) return;
    for (size_t i = at_; i < lookups_.size(); ++i)
      if (makes_[i]) *lookups_[i].place = py::object();
    restart();
    released_.clear();
  }

 private:
  std::vector<Lookup> lookups_;
  std::vector<bool> makes_;
  size_t at_ = 0;
  std::vector<py::object> released_;  // strs the planned slots held before
};

struct ToPythonFrame {
  const Json* source;
  size_t position;
  PyObject* target;        // owned by its parent (or by the result)
  const std::string* key;  // the nearest dictionary key above the container (null: none)
};

class ToPython {
 public:
  // `stack` starts empty and is left empty; a caller converting many values hands in the same
  // one, so its room is made once.
  // `hides`: whether each list and dict made is hidden from the collector once complete.
  ToPython(KeyCache& keys, TextCache* texts, std::vector<ToPythonFrame>& stack, LookupPlan* plan = nullptr,
           bool hides = false)
      : stack_(stack),
        keys_(keys),
        texts_(texts),
        plan_(plan && plan->active() ? plan : nullptr),
        tuples_(HeldObjects::remembers_tuples()),
        hides_(hides) {}

  // `key`: the dictionary key the value stands under (null: none).
  py::object run(const Json& root, const std::string* key = nullptr) {
    py::object out = start(root, key);
    while (!stack_.empty()) {
      base::poll_stop();
      ToPythonFrame& frame = stack_.back();
      const Json& source = *frame.source;
      if (frame.position == source.size()) {
        // Complete: a dict is hidden only now, as each container put into it tracks it again.
        if (hides_) hide_from_collector(frame.target);
        stack_.pop_back();
        continue;
      }
      const size_t position = frame.position++;
      PyObject* target = frame.target;
      if (source.is_array()) {
        // May push a frame: `frame` is not used after this.
        py::object item = start(source[position], frame.key);
        PyList_SET_ITEM(target, static_cast<Py_ssize_t>(position), item.release().ptr());
      } else {
        const auto& member = *(source.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(position));
        py::object key = key_of(member.first);
        py::object item = start(member.second, &member.first);
        if (PyDict_SetItem(target, key.ptr(), item.ptr()) != 0) throw py::error_already_set();
      }
    }
    return out;
  }

 private:
  // `key`: the nearest dictionary key above the value (null: none).
  py::object start(const Json& value, const std::string* key) {
    switch (value.type()) {
      case Json::value_t::null: return py::none();
      case Json::value_t::boolean: return py::bool_(value.get<bool>());
      case Json::value_t::number_integer:
        return texts_ ? texts_->integer(value.get<std::int64_t>()) : new_int(value.get<std::int64_t>());
      case Json::value_t::number_unsigned: {
        const std::uint64_t number = value.get<std::uint64_t>();
        return texts_ && number < (1u << 20) ? texts_->integer(static_cast<std::int64_t>(number)) : new_int(number);
      }
      case Json::value_t::number_float: return made(PyFloat_FromDouble(value.get<double>()));
      case Json::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        if (!texts_) return decode_text(text);
        return text.size() <= TextCache::LONGEST && plan_ ? planned_text(text) : texts_->get(text);
      }
      case Json::value_t::binary: return binary_to_python(value);
      case Json::value_t::array: {
        // A tuple of the input that the core passed through comes back as that tuple.
        if (tuples_ && key)
          if (py::object tuple = HeldObjects::tuple_for(*key, value)) return tuple;
        // A list is filled in place; until then its slots hold no object.
        py::list out = new_list(value.size());
        if (!value.empty()) stack_.push_back({&value, 0, out.ptr(), key});
        else if (hides_) hide_from_collector(out.ptr());
        return out;
      }
      case Json::value_t::object: {
        py::dict out = new_dict();
        if (!value.empty()) stack_.push_back({&value, 0, out.ptr(), key});
        return out;
      }
      default: return py::none();
    }
  }

  py::object key_of(const std::string& key) {
    if (!plan_) return keys_.get(key);
    return planned(key, [&] { return keys_.get(key); });
  }

  py::object planned_text(const std::string& text) {
    return planned(text, [&] { return texts_->get(text); });
  }

  // The str the plan's next lookup kept for `source`, made there when the plan says so or the
  // place is still empty (a key's str, once made, is kept: an empty place is its only sign). A
  // conversion that strays from the plan ends it and looks up as it would without one.
  template <class LookUp>
  py::object planned(const std::string& source, LookUp&& look_up) {
    bool makes = false;
    const LookupPlan::Lookup* lookup = plan_->next(&source, makes);
    if (!lookup) {
      plan_ = nullptr;
      return look_up();
    }
    if (makes || !*lookup->place) *lookup->place = decode_text(source);
    return *lookup->place;
  }

  std::vector<ToPythonFrame>& stack_;
  KeyCache& keys_;
  TextCache* texts_;
  LookupPlan* plan_;  // null once the conversion has no plan (or strayed from it)
  bool tuples_;       // whether an open scope remembers tuples of the input
  bool hides_;
};

}  // namespace

struct PythonValueBuilder::Caches {
  KeyCache keys;
  TextCache texts;
  std::vector<ToPythonFrame> frames;  // the walk's stack, kept between values
  LookupPlan plan;
  // The planning walk's stack: a value to visit, or (`key` set) a key to look up.
  struct PlanStep {
    const Json* value;
    const std::string* key;
  };
  std::vector<PlanStep> plan_steps;
};

PythonValueBuilder::PythonValueBuilder() : caches_(std::make_unique<Caches>()) {}
PythonValueBuilder::~PythonValueBuilder() = default;

py::object PythonValueBuilder::operator()(const Json& value) { return convert(value, nullptr); }

py::object PythonValueBuilder::operator()(const Json& value, const std::string& key) { return convert(value, &key); }

py::object PythonValueBuilder::convert(const Json& value, const std::string* key) {
  std::vector<ToPythonFrame>& frames = caches_->frames;
  // A conversion already under way (a value converted from inside another) walks on its own.
  if (!frames.empty()) {
    std::vector<ToPythonFrame> own;
    return ToPython(caches_->keys, &caches_->texts, own, nullptr, hides_).run(value, key);
  }
  try {
    return ToPython(caches_->keys, &caches_->texts, frames, &caches_->plan, hides_).run(value, key);
  } catch (...) {
    frames.clear();
    throw;
  }
}
py::object PythonValueBuilder::text(std::string_view text) {
  caches_->plan.end();
  return caches_->texts.get(text);
}
py::object PythonValueBuilder::key(const std::string& key) {
  caches_->plan.end();
  return caches_->keys.get(key);
}
void PythonValueBuilder::reserve_texts() { caches_->texts.reserve(); }

void PythonValueBuilder::plan(const std::vector<Json>& values) {
  Caches& caches = *caches_;
  // A plan not yet converted stays; only the large table, which never grows again, can be
  // planned in.
  if (caches.plan.active() || !caches.texts.plannable()) return;
  caches.plan.restart();
  caches.texts.start_plan();
  std::vector<Caches::PlanStep>& steps = caches.plan_steps;
  steps.clear();  // (a plan cut short by a failed allocation leaves its steps)
  for (auto value = values.rbegin(); value != values.rend(); ++value) steps.push_back({&*value, nullptr});
  while (!steps.empty()) {
    const Caches::PlanStep step = steps.back();
    steps.pop_back();
    if (step.key) {
      caches.plan.add(step.key, caches.keys.place(*step.key), false);
      continue;
    }
    const Json& value = *step.value;
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (text.size() <= TextCache::LONGEST) {
        const auto [place, new_text] = caches.texts.plan(text, caches.plan.released());
        caches.plan.add(&text, place, new_text);
      }
    } else if (value.is_object()) {
      const auto& members = value.get_ref<const Json::object_t&>();
      for (auto member = members.rbegin(); member != members.rend(); ++member) {
        steps.push_back({&member->second, nullptr});
        steps.push_back({nullptr, &member->first});
      }
    } else if (value.is_array()) {
      const auto& items = value.get_ref<const Json::array_t&>();
      for (auto item = items.rbegin(); item != items.rend(); ++item) steps.push_back({&*item, nullptr});
    }
  }
}

void PythonValueBuilder::end_plan() { caches_->plan.end(); }

Json to_json(py::handle value) { return ToJson().run(value); }

Json json_form(py::handle value) { return ToJson(false).run(value); }

py::object to_python(const Json& value) {
  KeyCache keys;
  std::vector<ToPythonFrame> stack;
  if (!value.is_array() && !value.is_object()) return ToPython(keys, nullptr, stack).run(value);
  LargeResultScope large_result;
  // A long list (the elements a parser returns, say) repeats its short texts and integers in
  // item after item: one object each, as a loader's result has them. A short value keeps the
  // plain conversion, where the tables would cost more than they save.
  TextCache texts(SHARED_TEXT);
  const bool shares = value.is_array() && value.size() >= SHARED_TEXTS_FROM;
  return ToPython(keys, shares ? &texts : nullptr, stack).run(value);
}

py::object release_to_python(Json&& value) {
  // What was converted, and all of it when the conversion fails (the Python values made so far
  // are freed first), goes without taking memory: release_json.
  try {
    if (!value.is_array()) {
      py::object out = to_python(value);
      release_json(value);
      return out;
    }
    LargeResultScope large_result;
    PythonValueBuilder build;
    build.hide_containers();
    auto& items = value.get_ref<Json::array_t&>();
    py::list out = new_list(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      base::poll_stop();
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), build(items[i]).release().ptr());
      release_json(items[i]);
    }
    release_json(value);
    show_to_collector(out.ptr());
    return out;
  } catch (...) {
    release_json(value);
    throw;
  }
}

std::string text_to_utf8(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("expected str, not " + type_name(text));
  return str_to_utf8(text.ptr());
}

py::str utf8_to_text(std::string_view text) { return py::reinterpret_borrow<py::str>(decode_text(text)); }

Json options_to_json(const py::kwargs& kwargs) {
  Json out = Json::object();
  for (auto [key, value] : kwargs) {
    const std::string name = text_to_utf8(key);
    try {
      out[name] = to_json(value);
    } catch (py::type_error& error) {
      throw py::type_error("option '" + name + "': " + error.what());
    }
  }
  return out;
}

}  // namespace sorvane::bindings
