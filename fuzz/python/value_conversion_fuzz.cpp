// Fuzzes the conversion of values across the Python boundary, both ways, in an embedded
// interpreter.
//
// Python to the core: the input is a small program that builds a Python value on a stack (ints
// of any size, text with lone surrogates, floats, bytes and other objects without a JSON form,
// lists, tuples, dicts, deep nesting, containers that hold themselves). The value is converted
// and back inside one held-objects scope; the result must equal the value with tuples read as
// lists (save a tuple of the input handed back as itself, and a dict with a key that is not a
// str, which has no JSON form and comes back as the same object), or the conversion must refuse
// with ValueError or TypeError (a cycle, too deep). Nothing else may escape, and nothing may
// crash.
//
// The core to Python: the input, read as JSON text by the exact reader, goes to Python and back
// and must write the same text.

#include <pybind11/embed.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/python_json.hpp"
#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"

namespace py = pybind11;
using sorvane::Json;
using sorvane::bindings::HeldObjects;

// Python's own caches look like leaks to the leak checker; the harness checks values instead.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr size_t kMaxStack = 64;
constexpr size_t kMaxNesting = 2000;  // past the conversion's own limit of 1000 levels

// Tuples become lists on the way through; a dict with a key that is not a str has no JSON form
// and comes back as the same object; everything else must come back equal.
const char* const kHelpers = R"(
def as_converted(v):
    if isinstance(v, (list, tuple)):
        return [as_converted(x) for x in v]
    if isinstance(v, dict):
        if not all(isinstance(k, str) for k in v):
            return v
        return {k: as_converted(x) for k, x in v.items()}
    return v

def input_tuples(v):
    found, pending, seen = set(), [v], set()
    while pending:
        x = pending.pop()
        if id(x) in seen:
            continue
        seen.add(id(x))
        if isinstance(x, tuple):
            found.add(id(x))
        if isinstance(x, (list, tuple)):
            pending.extend(x)
        elif isinstance(x, dict):
            pending.extend(x.values())
    return found

def same(a, b, tuples=frozenset()):
    import math
    if a is b:  # handed back as it came
        return True
    if isinstance(b, tuple) and id(b) in tuples:  # a tuple of the input, handed back as it came
        b = as_converted(b)
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y, tuples) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k], tuples) for k in a)
    if isinstance(a, (int, str, bool)) or a is None:
        return a == b
    return a is b
)";

struct Interpreter {
  Interpreter() : guard(), helpers() {
    py::exec(kHelpers, helpers);
    py::module_::import("sys").attr("setrecursionlimit")(20000);
  }
  py::scoped_interpreter guard;
  py::dict helpers;
};

Interpreter& interpreter() {
  static Interpreter* instance = new Interpreter();
  return *instance;
}

class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string bytes(size_t n) {
    n = std::min(n, size_ - pos_);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

py::object pop(std::vector<py::object>& stack) {
  if (stack.empty()) return py::none();
  py::object top = stack.back();
  stack.pop_back();
  return top;
}

// Runs the program; the value is what is left on top of the stack.
py::object build_value(Program& program) {
  std::vector<py::object> stack;
  while (!program.done()) {
    const uint8_t op = program.byte();
    switch (op % 12) {
      case 0: stack.push_back(py::int_(static_cast<int8_t>(program.byte()))); break;
      case 1: {  // an integer of up to 255 decimal digits, either sign
        std::string digits = program.bytes(program.byte());
        for (char& c : digits) c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
        if (digits.empty()) digits = "0";
        const bool negative = program.byte() & 1;
        stack.push_back(py::reinterpret_steal<py::object>(
            PyLong_FromString((std::string(negative ? "-" : "") + digits).c_str(), nullptr, 10)));
        break;
      }
      case 2: {  // text from any bytes: what is not UTF-8 becomes lone surrogates
        const std::string raw = program.bytes(program.byte() % 32);
        stack.push_back(py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()), "surrogateescape")));
        break;
      }
      case 3: {
        double number = 0;
        const std::string raw = program.bytes(sizeof number);
        std::memcpy(&number, raw.data(), raw.size());
        stack.push_back(py::float_(number));
        break;
      }
      case 4: stack.push_back(program.byte() & 1 ? py::object(py::bool_(program.byte() & 2)) : py::none()); break;
      case 5: stack.push_back(py::bytes(program.bytes(program.byte() % 8))); break;
      case 6:
      case 7: {  // a list or a tuple of the top n values
        const size_t n = std::min<size_t>(program.byte() % 5, stack.size());
        py::list items;
        for (size_t i = stack.size() - n; i < stack.size(); ++i) items.append(stack[i]);
        stack.resize(stack.size() - n);
        stack.push_back(op % 12 == 6 ? py::object(items) : py::object(py::tuple(items)));
        break;
      }
      case 8: {  // a dict: key (str, or whatever is there), value
        py::object value = pop(stack);
        py::object key = pop(stack);
        py::dict mapping;
        try {
          mapping[key] = value;
        } catch (const py::error_already_set&) {  // an unhashable key
          mapping[py::str("k")] = value;
        }
        stack.push_back(mapping);
        break;
      }
      case 9: {  // nesting: the top value wrapped n times in lists or dicts
        const size_t levels = std::min<size_t>(static_cast<size_t>(program.byte()) * 16, kMaxNesting);
        const bool in_dicts = program.byte() & 1;
        py::object value = pop(stack);
        for (size_t i = 0; i < levels; ++i) {
          if (in_dicts) {
            py::dict outer;
            outer["d"] = value;
            value = outer;
          } else {
            py::list outer;
            outer.append(value);
            value = outer;
          }
        }
        stack.push_back(value);
        break;
      }
      case 10: {  // a container that holds itself
        py::object top = pop(stack);
        if (py::isinstance<py::list>(top)) top.cast<py::list>().append(top);
        else if (py::isinstance<py::dict>(top)) top.cast<py::dict>()["self"] = top;
        stack.push_back(top);
        break;
      }
      case 11: stack.push_back(py::module_::import("decimal").attr("Decimal")("1.5")); break;
    }
    if (stack.size() > kMaxStack) stack.erase(stack.begin());
  }
  return pop(stack);
}

void python_to_core_and_back(const uint8_t* data, size_t size) {
  auto& python = interpreter();
  Program program(data, size);
  py::object value = build_value(program);
  HeldObjects scope;
  Json converted;
  try {
    converted = sorvane::bindings::to_json(value);
  } catch (const sorvane::ValueError&) {  // a cycle, or nesting past the limit
    return;
  } catch (const py::type_error&) {  // a key that is not a str
    return;
  }
  py::object back = sorvane::bindings::to_python(converted);
  py::object expected;
  try {
    expected = python.helpers["as_converted"](value);
  } catch (const py::error_already_set&) {  // too deep for the check itself
    return;
  }
  if (!python.helpers["same"](expected, back, python.helpers["input_tuples"](value)).cast<bool>()) std::abort();
}

void core_to_python_and_back(const uint8_t* data, size_t size) {
  std::optional<Json> parsed;
  try {
    parsed = sorvane::base::try_parse_json_exact(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const sorvane::ValueError&) {  // nested deeper than the reader takes
    return;
  }
  if (!parsed) return;
  interpreter();
  HeldObjects scope;
  py::object value;
  try {
    value = sorvane::bindings::to_python(*parsed);
  } catch (const sorvane::Error&) {
    return;
  }
  Json again;
  try {
    again = sorvane::bindings::to_json(value);
  } catch (const sorvane::ValueError&) {  // deeper than the conversion takes
    return;
  }
  if (sorvane::base::python_json_dumps(again) != sorvane::base::python_json_dumps(*parsed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the direction.
  if (data[0] & 1) python_to_core_and_back(data + 1, size - 1);
  else core_to_python_and_back(data + 1, size - 1);
  return 0;
}
