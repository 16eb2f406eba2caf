#pragma once
// Binding of parsers: a trampoline that lets Python subclasses override `parse`, the Python
// signature `parse(loaded_elements, **options)`, and ownership of parsers held by pipelines.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "sorvane/errors.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The keyword options of the Python parse call in progress on this thread, next to the JSON
// form that the native parsers received. A Python parser reached with that very JSON object
// gets the caller's own values back, objects without a JSON form (callables) included.
class ParserOptionsScope {
 public:
  ParserOptionsScope(const py::dict& options, const Json& json) : previous_(current()) {
    current() = {&options, &json};
  }
  ~ParserOptionsScope() { current() = previous_; }
  ParserOptionsScope(const ParserOptionsScope&) = delete;
  ParserOptionsScope& operator=(const ParserOptionsScope&) = delete;

  // The options as Python keyword arguments (a new dict); needs the GIL.
  static py::dict python_options(const Json& options) {
    const Entry& entry = current();
    if (entry.json == &options) {
      PyObject* copy = PyDict_Copy(entry.options->ptr());
      if (!copy) throw py::error_already_set();
      return py::reinterpret_steal<py::dict>(copy);
    }
    py::dict out;
    if (options.is_object())
      for (auto it = options.begin(); it != options.end(); ++it) out[py::str(it.key())] = to_python(it.value());
    return out;
  }

 private:
  struct Entry {
    const py::dict* options = nullptr;
    const Json* json = nullptr;
  };
  static Entry& current() {
    static thread_local Entry entry;
    return entry;
  }
  Entry previous_;
};

// Named options of a parse call as one JSON object. Parsers ignore the options they do not
// know, so a value without a JSON form is no error here: it travels as binary data holding its
// type name, and a parser that reads it can name it.
inline Json parser_options_to_json(const py::dict& options) {
  Json out = Json::object();
  for (auto [key, value] : options) {
    Json converted;
    try {
      converted = to_json(value);
    } catch (py::type_error&) {
      const std::string type = py::type::handle_of(value).attr("__name__").cast<std::string>();
      converted = Json::binary(std::vector<std::uint8_t>(type.begin(), type.end()));
    }
    out[key.cast<std::string>()] = std::move(converted);
  }
  return out;
}

// Calls `parse(loaded_elements=..., **options)` on a Python object.
inline Json call_python_parse(py::handle parser, const char* method, const Json& loaded_elements,
                              const Json& options) {
  py::gil_scoped_acquire gil;
  return call_python([&] {
    py::object parse = parser.attr(method);
    py::dict kwargs = ParserOptionsScope::python_options(options);
    if (kwargs.contains("loaded_elements"))
      throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
    kwargs["loaded_elements"] = to_python(loaded_elements);
    return to_json(parse(**kwargs));
  });
}

template <class Base>
class PyParser : public Base {
 public:
  using Base::Base;

  Json parse(const Json& loaded_elements, const Json& options) override {
    {
      py::gil_scoped_acquire gil;
      py::function override = py::get_override(static_cast<const Base*>(this), "parse");
      if (override) {
        py::object self = py::cast(static_cast<const Base*>(this));
        return call_python_parse(self, "parse", loaded_elements, options);
      }
    }
    if constexpr (std::is_abstract_v<Base>) return nullptr;  // the base's own parse does nothing
    else return Base::parse(loaded_elements, options);
  }
};

// A shared pointer to the parser behind a Python object that keeps the Python object (and with
// it any Python subclass state) alive for as long as the core holds the pointer.
inline std::shared_ptr<parser::BaseParser> hold_parser(py::object parser) {
  auto* raw = parser.cast<parser::BaseParser*>();
  auto keeper = std::make_shared<py::object>(std::move(parser));
  return std::shared_ptr<parser::BaseParser>(raw, [keeper](parser::BaseParser*) mutable {
    py::gil_scoped_acquire gil;
    *keeper = py::object();
  });
}

// Any Python object with a `parse` method, for pipelines that take parsers by what they offer
// rather than by class. An object without `parse` fails (AttributeError) when its turn comes.
class PythonObjectParser : public parser::BaseParser {
 public:
  explicit PythonObjectParser(py::object parser) : parser_(std::move(parser)) {}
  ~PythonObjectParser() override {
    py::gil_scoped_acquire gil;
    parser_ = py::object();
  }

  Json parse(const Json& loaded_elements, const Json& options) override {
    return call_python_parse(parser_, "parse", loaded_elements, options);
  }

 private:
  py::object parser_;
};

// Binds `parse(loaded_elements, **options)` of a native parser. The call runs the class's own
// implementation (not a Python override) without the GIL.
template <class Parser, class PyClass>
void def_parse(PyClass& cls, const char* doc) {
  cls.def(
      "parse",
      [](Parser& self, py::args args, py::kwargs kwargs) -> py::object {
        if (args.size() > 1)
          throw py::type_error("parse() takes 1 positional argument but " + std::to_string(args.size()) +
                               " were given");
        py::dict options;
        for (auto [key, value] : kwargs) options[key] = value;
        py::object loaded;
        if (options.contains("loaded_elements")) {
          if (args.size() == 1)
            throw py::type_error("parse() got multiple values for argument 'loaded_elements'");
          loaded = options["loaded_elements"];
          PyDict_DelItemString(options.ptr(), "loaded_elements");
        } else if (args.size() == 1) {
          loaded = args[0];
        } else {
          throw py::type_error("parse() missing 1 required positional argument: 'loaded_elements'");
        }
        const Json loaded_json = to_json(loaded);
        const Json options_json = parser_options_to_json(options);
        ParserOptionsScope scope(options, options_json);
        Json result;
        {
          py::gil_scoped_release release;
          result = self.Parser::parse(loaded_json, options_json);
        }
        return to_python(result);
      },
      doc);
}

}  // namespace sorvane::bindings
