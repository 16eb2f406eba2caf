#pragma once
// Binding of parsers: a trampoline that lets Python subclasses implement the contract, the call
// of a subclass's own `parse`, the Python signature `parse(loaded_elements, **options)`, and
// ownership of parsers held by pipelines.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/bound_call.hpp"
#include "common/class_name_scope.hpp"
#include "common/contract_steps.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/python_override.hpp"
#include "common/record_class.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Named options of a parse call as one JSON object (parsers ignore the options they do not know).
inline Json parser_options_to_json(const py::dict& options) { return call_options_to_json(options); }

// Whether `Parser` takes the caller's options itself (its own `parse_with`), rather than the
// base's, which hands their JSON to the virtual `parse`.
template <class Parser>
inline constexpr bool kTakesParseOptions =
    !std::is_same_v<decltype(&Parser::parse_with), decltype(&parser::BaseParser::parse_with)>;

// The class's own parse (never a Python subclass's) with the options as the caller gave them.
template <class Parser>
Json own_parse(Parser& self, const Json& loaded_elements, const model::CallOptions& options) {
  if constexpr (kTakesParseOptions<Parser>) return self.Parser::parse_with(loaded_elements, options);
  else return self.Parser::parse(loaded_elements, options.json());
}

// Whether `Parser` can take the loaded list over and make its result out of it.
template <class Parser>
inline constexpr bool kParsesOwnedList = requires(Parser& parser, Json&& loaded, const Json& options) {
  parser.Parser::parse_owned(std::move(loaded), options);
};

// The same parse of a list converted for the call alone: the input's copy is gone before the
// result becomes Python values, so the call never holds the whole list twice.
template <class Parser>
Json own_parse(Parser& self, Json&& loaded_elements, const model::CallOptions& options) {
  if constexpr (kParsesOwnedList<Parser> && !kTakesParseOptions<Parser>) {
    return self.Parser::parse_owned(std::move(loaded_elements), options.json());
  } else {
    Json result = own_parse(self, static_cast<const Json&>(loaded_elements), options);
    release_json(loaded_elements);
    return result;
  }
}

// Calls `parse(loaded_elements=..., **options)` (the bound method given): a Python parser
// reached with the caller's options as given gets the caller's own values, objects without a
// JSON form (callables) included. Needs the GIL.
inline py::object call_python_parse(const py::function& parse, const Json& loaded_elements,
                                    const model::CallOptions& options) {
  py::dict kwargs = python_options(options);
  if (kwargs.contains("loaded_elements"))
    throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
  kwargs["loaded_elements"] = to_python(loaded_elements);
  return parse(**kwargs);
}

template <class Base>
class PyParser : public Base {
 public:
  using Base::Base;

  // A subclass's own parse is called as the step `parse`; the base's does nothing.
  Json parse(const Json& loaded_elements, const Json& options) override {
    if constexpr (std::is_abstract_v<Base>) return nullptr;
    else return Base::parse(loaded_elements, options);
  }

  // A parser that logs under its class name logs under the Python subclass's name.
  std::string type_name() const override {
    const std::string native = Base::type_name();
    if (native.empty()) return native;
    if (const std::string* known = ClassNameScope<parser::BaseParser>::of(*this)) return *known;
    GilAcquire gil;
    return type_name_of(py::cast(static_cast<const Base*>(this)));
  }
};

// Binds the contract's `parse` of the Python class `cls` to a subclass's own.
inline void bind_parse_step(py::handle cls) {
  bind_contract_step<&parser::BaseParser::parse_with, &call_python_parse, &element_list_answer>(cls);
}

// Whether the Python class of `parser` replaces its `parse`: the answer the parser remembers.
inline bool parse_replaced(const parser::BaseParser& parser) {
  return common::step_replaced<&parser::BaseParser::parse_with>(parser);
}

// The parser behind a Python object, keeping the Python object alive while the core holds it.
inline std::shared_ptr<parser::BaseParser> hold_parser(py::object parser) {
  return hold_native<parser::BaseParser>(std::move(parser));
}

// Binds `parse(loaded_elements, **options)` of a native parser. The call runs the class's own
// implementation (not a Python override) without the GIL.
template <class Parser, class PyClass>
void def_parse(PyClass& cls, const char* doc) {
  declare_method(
      cls, "parse", {extra_positional("args"), extra_keywords("kwargs")},
      [](Parser& self, py::args args, py::kwargs kwargs) -> py::object {
        HeldObjects held;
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
        // Released member by member when a stop request or a failure unwinds the parse.
        Json loaded_json = to_json(loaded);
        const Json options_json = parser_options_to_json(options);
        const model::CallOptions given = call_options(options_json, options);
        // A parser that logs names its logger after the instance's class while it parses.
        const ClassNameScope<parser::BaseParser> naming(self, type_name_of(py::cast(&self)));
        Json result;
        {
          GilRelease release;
          result = own_parse<Parser>(self, std::move(loaded_json), given);
        }
        // Each result element goes as soon as it is a Python value.
        return release_to_python(std::move(result));
      },
      Shown{"parse(self, loaded_elements: list, **kwargs) -> list"}, doc);
}

}  // namespace sorvane::bindings
