#pragma once
// Functions and methods declared once: their Python name, their parameters and the native
// callable. The arguments of a call are matched to the declared parameters here and each is
// converted by a converter chosen by the callable's parameter type, so a refusal is worded where
// it happens, in the library's words, and the binding library never refuses a call itself (it
// sees one function taking any arguments). The documentation starts with the signature head the
// host reads for inspect.signature and goes on with the typed line help() shows.
//
//   declare_method(cls, "_validate_input", {parameter("max_file_size")},
//                  [](py::object self, SaturatedInt max_file_size) { ... });
//   declare_constructor(cls, {parameter("limit", 10), parameter("strict", false).keyword_only()},
//                       [](SaturatedInt limit, bool strict) { return new Bound(limit.value, strict); });
//
// A method's callable takes the object first (as py::object); a constructor's callable takes
// only the arguments and returns the new native object, as a py::init factory does.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/argument_errors.hpp"
#include "common/file_path.hpp"
#include "common/instance_under_construction.hpp"
#include "common/python_sequence.hpp"
#include "common/saturated_int.hpp"
#include "common/setting_kinds.hpp"
#include "common/signature_text.hpp"
#include "sorvane/common/step_table.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// One declared parameter: its name, how a caller passes it, its default (none: required) and,
// for a setting of a constructor, what it means (help() lists it, and the property of the same
// name says it).
struct DeclaredParameter {
  std::string name;
  Kind kind = Kind::PositionalOrKeyword;
  py::object default_value;
  std::string meaning;

  DeclaredParameter means(std::string text) && {
    meaning = std::move(text);
    return std::move(*this);
  }

  DeclaredParameter keyword_only() && {
    kind = Kind::KeywordOnly;
    return std::move(*this);
  }
  DeclaredParameter positional_only() && {
    kind = Kind::Positional;
    return std::move(*this);
  }
};

// A native value as a Python object (a Python object as it is).
template <class T>
py::object python_object_of(T&& value) {
  if constexpr (std::is_base_of_v<py::handle, std::decay_t<T>>) return py::reinterpret_borrow<py::object>(value);
  else return py::cast(std::forward<T>(value));
}

inline DeclaredParameter parameter(const char* name) { return {name, Kind::PositionalOrKeyword, py::object(), {}}; }

template <class T>
DeclaredParameter parameter(const char* name, T&& default_value) {
  return {name, Kind::PositionalOrKeyword, python_object_of(std::forward<T>(default_value)), {}};
}

// Any further positional arguments (a py::args parameter) and any further named ones (py::kwargs).
inline DeclaredParameter extra_positional(const char* name) { return {name, Kind::VarPositional, py::object(), {}}; }
inline DeclaredParameter extra_keywords(const char* name) { return {name, Kind::VarKeyword, py::object(), {}}; }

// --- Converters, chosen by the native parameter type ------------------------------------------

// What the parameter takes, as the typed signature line writes it; `load` converts a value the
// way the binding library converts an argument of that type, and answers false for a value it
// refuses.
template <class T, class = void>
struct Converter;

// Types whose converters make native values of their own; any other class is one bound with the
// binding library, whose objects are reached inside the Python ones and never copied.
template <class T>
inline constexpr bool converted_by_value =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_base_of_v<py::handle, T>;
template <>
inline constexpr bool converted_by_value<std::string> = true;
template <>
inline constexpr bool converted_by_value<SaturatedInt> = true;
template <class T>
inline constexpr bool converted_by_value<std::optional<T>> = true;
template <class T>
inline constexpr bool converted_by_value<std::vector<T>> = true;
template <class T>
inline constexpr bool converted_by_value<std::set<T>> = true;
template <class T>
inline constexpr bool converted_by_value<std::unordered_set<T>> = true;
template <class First, class Second>
inline constexpr bool converted_by_value<std::pair<First, Second>> = true;
template <class Key, class Value>
inline constexpr bool converted_by_value<std::map<Key, Value>> = true;
template <class Key, class Value>
inline constexpr bool converted_by_value<std::unordered_map<Key, Value>> = true;
template <class T>
inline constexpr bool converted_by_value<std::shared_ptr<T>> = true;

template <class T>
inline constexpr bool bound_class = std::is_class_v<T> && !converted_by_value<std::remove_cv_t<T>>;

// A bound class as the binding library names it in a signature: by the module and name its
// Python class has at the time, or `unbound` (by default the native name) while no class is
// bound for it.
template <class T>
std::string bound_class_name(const char* unbound = nullptr) {
  py::handle type;
  try {
    type = py::type::handle_of<std::remove_cv_t<T>>();
  } catch (const std::runtime_error&) {
    return unbound ? std::string(unbound) : py::type_id<std::remove_cv_t<T>>();
  }
  std::string name = py::str(type.attr("__module__")).cast<std::string>() + "." +
                     py::str(type.attr("__qualname__")).cast<std::string>();
  note_class_name(name, type);
  return name;
}

// What a value of native type `T` is named in a signature.
template <class T>
std::string annotation_of() {
  if constexpr (bound_class<T>) return bound_class_name<T>();
  else return Converter<T>::annotation();
}

// The native object inside `value` when it is an object of the bound class `T` (or of a class
// derived from it) whose native part is made, else null.
template <class T>
T* bound_object(py::handle value) {
  using Class = std::remove_cv_t<T>;
  if (!py::isinstance<Class>(value)) return nullptr;
  try {
    return value.cast<Class*>();
  } catch (const py::cast_error&) {
    return nullptr;
  }
}

// A parameter `T&` or `const T&` of a bound class: the object inside the argument itself.
template <class T>
struct BoundReference {
  T* object;
  operator T&() const { return *object; }
};
template <class T>
inline constexpr bool converted_by_value<BoundReference<T>> = true;

// The value a parameter of native type `A` is converted to: a reference to a bound object is
// reached through its address; anything else is converted to a value of its own.
template <class A, bool = std::is_lvalue_reference_v<A> && bound_class<std::remove_reference_t<A>>>
struct TakenAs {
  using type = std::decay_t<A>;
};
template <class A>
struct TakenAs<A, true> {
  using type = BoundReference<std::remove_reference_t<A>>;
};

template <class T>
struct ObjectConverter {
  static std::string annotation() { return "object"; }
  static bool load(py::handle value, std::optional<T>& out) {
    out.emplace(py::reinterpret_borrow<T>(value));
    return true;
  }
};
template <>
struct Converter<py::object> : ObjectConverter<py::object> {};
template <>
struct Converter<py::handle> {
  static std::string annotation() { return "object"; }
  static bool load(py::handle value, std::optional<py::handle>& out) {
    out.emplace(value);
    return true;
  }
};

// Python objects of one kind (dict, list, str, a callable, ...), taken as they are when they are
// of that kind, and named as the binding library names them.
template <class T>
std::string python_kind_name() {
  if constexpr (std::is_same_v<T, py::bool_>) return "bool";
  else if constexpr (std::is_same_v<T, py::bytes>) return "bytes";
  else if constexpr (std::is_same_v<T, py::int_>) return "int";
  else if constexpr (std::is_same_v<T, py::float_>) return "float";
  else if constexpr (std::is_same_v<T, py::iterable>) return "Iterable";
  else if constexpr (std::is_same_v<T, py::iterator>) return "Iterator";
  else if constexpr (std::is_same_v<T, py::none>) return "None";
  else if constexpr (std::is_same_v<T, PathArgument>) return "Union[str, bytes, os.PathLike]";
  else if constexpr (std::is_same_v<T, MappingArgument>) return "Mapping";
  else if constexpr (std::is_same_v<T, NumberArgument>) return "float";
  else if constexpr (std::is_same_v<T, ListArgument>) return "List[object]";
  else return py::type_id<T>();
}
template <class T>
struct Converter<T, std::enable_if_t<std::is_base_of_v<py::object, T> && !std::is_same_v<T, py::object> &&
                                     !std::is_same_v<T, py::args> && !std::is_same_v<T, py::kwargs>>> {
  static std::string annotation() { return python_kind_name<T>(); }
  static bool load(py::handle value, std::optional<T>& out) {
    if (!py::isinstance<T>(value)) return false;
    out.emplace(py::reinterpret_borrow<T>(value));
    return true;
  }
};

// Types the binding library converts by value, named as it names them.
template <class T>
struct ValueConverter {
  static bool load(py::handle value, std::optional<T>& out) {
    try {
      out.emplace(py::cast<T>(value));
      return true;
    } catch (const py::cast_error&) {
      PyErr_Clear();
      return false;
    }
  }
};
// Flags and integers are taken by the rules of their kind (setting_kinds.hpp).
template <>
struct Converter<bool> {
  static std::string annotation() { return "bool"; }
  static bool load(py::handle value, std::optional<bool>& out) {
    out = flag_of(value);
    return out.has_value();
  }
};
template <class T>
struct Converter<T, std::enable_if_t<std::is_floating_point_v<T>>> : ValueConverter<T> {
  static std::string annotation() { return "float"; }
  static bool load(py::handle value, std::optional<T>& out) {
    if (!is_number_setting(value)) return false;
    return ValueConverter<T>::load(value, out);
  }
};
template <class T>
struct Converter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string annotation() { return "int"; }
  static bool load(py::handle value, std::optional<T>& out) {
    out = integer_of<T>(value);
    return out.has_value();
  }
};
template <>
struct Converter<SaturatedInt> : ValueConverter<SaturatedInt> {
  static std::string annotation() { return "int"; }
};
template <>
struct Converter<std::string> : ValueConverter<std::string> {
  static std::string annotation() { return "str"; }
};
// None, or what the converter of `T` takes.
template <class T>
struct Converter<std::optional<T>> {
  static std::string annotation() { return "Optional[" + annotation_of<T>() + "]"; }
  static bool load(py::handle value, std::optional<std::optional<T>>& out) {
    if (value.is_none()) {
      out.emplace(std::nullopt);
      return true;
    }
    std::optional<T> given;
    if (!Converter<T>::load(value, given)) return false;
    out.emplace(std::move(given));
    return true;
  }
};
// Containers are converted item by item as the binding library converts them, into new native
// containers (of copies of bound objects too, as it makes them). A sequence's items are taken
// by iteration (python_sequence.hpp): the length it reports never sizes the vector.
template <class T>
struct Converter<std::vector<T>> {
  // A bound object is copied into the vector, as the binding library copies it.
  using Item = std::conditional_t<bound_class<T>, ValueConverter<T>, Converter<T>>;
  static std::string annotation() { return "List[" + annotation_of<T>() + "]"; }
  static bool load(py::handle value, std::optional<std::vector<T>>& out) {
    if (!is_item_sequence(value)) return false;
    std::vector<T> items;
    items.reserve(held_item_count(value));
    const bool taken = for_each_item(value, [&items](py::handle item) {
      std::optional<T> converted;
      if (!Item::load(item, converted)) return false;
      items.push_back(std::move(*converted));
      return true;
    });
    if (!taken) return false;
    out.emplace(std::move(items));
    return true;
  }
};
template <class T>
struct Converter<std::set<T>> : ValueConverter<std::set<T>> {
  static std::string annotation() { return "Set[" + annotation_of<T>() + "]"; }
};
template <class T>
struct Converter<std::unordered_set<T>> : ValueConverter<std::unordered_set<T>> {
  static std::string annotation() { return "Set[" + annotation_of<T>() + "]"; }
};
// A pair from a tuple or list of two, each member by its own converter.
template <class First, class Second>
struct Converter<std::pair<First, Second>> {
  static std::string annotation() { return "Tuple[" + annotation_of<First>() + ", " + annotation_of<Second>() + "]"; }
  static bool load(py::handle value, std::optional<std::pair<First, Second>>& out) {
    if (!PyTuple_Check(value.ptr()) && !PyList_Check(value.ptr())) return false;
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    if (py::len(pair) != 2) return false;
    const py::object first_given = pair[0];
    const py::object second_given = pair[1];
    std::optional<First> first;
    std::optional<Second> second;
    if (!Converter<First>::load(first_given, first) || !Converter<Second>::load(second_given, second)) return false;
    out.emplace(std::move(*first), std::move(*second));
    return true;
  }
};
// Hands each entry of the dict `value` to `add`, its key and value converted by their own
// converters; false when `value` is no dict or an entry does not convert.
template <class Key, class Value, class Add>
bool load_dict_entries(py::handle value, Add&& add) {
  if (!PyDict_Check(value.ptr())) return false;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  for (Py_ssize_t at = 0; PyDict_Next(value.ptr(), &at, &key, &item);) {
    // Held: converting a key or value runs the host's code, which may change the dict.
    const py::object held_key = py::reinterpret_borrow<py::object>(key);
    const py::object held_item = py::reinterpret_borrow<py::object>(item);
    std::optional<Key> native_key;
    std::optional<Value> native_item;
    if (!Converter<Key>::load(held_key, native_key) || !Converter<Value>::load(held_item, native_item)) return false;
    add(std::move(*native_key), std::move(*native_item));
  }
  return true;
}

// A dict's entries, each key and value by its own converter (a value that is a list too).
template <class Map>
struct DictConverter {
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type;
  static std::string annotation() { return "Dict[" + annotation_of<Key>() + ", " + annotation_of<Value>() + "]"; }
  static bool load(py::handle value, std::optional<Map>& out) {
    Map entries;
    if (!load_dict_entries<Key, Value>(value, [&](Key&& key, Value&& item) {
          entries.emplace(std::move(key), std::move(item));
        }))
      return false;
    out.emplace(std::move(entries));
    return true;
  }
};
template <class Key, class Value>
struct Converter<std::map<Key, Value>> : DictConverter<std::map<Key, Value>> {};
template <class Key, class Value>
struct Converter<std::unordered_map<Key, Value>> : DictConverter<std::unordered_map<Key, Value>> {};

// `value` as the native type `T`, converted as a parameter of that type is: a list's items by
// iteration, whatever length it reports. py::cast_error when it does not convert.
template <class T>
struct ConvertsItems : std::false_type {};
template <class T>
struct ConvertsItems<std::vector<T>> : std::true_type {};
template <class T>
struct ConvertsItems<std::optional<T>> : ConvertsItems<T> {};
template <class Key, class Value>
struct ConvertsItems<std::map<Key, Value>> : std::true_type {};
template <class Key, class Value>
struct ConvertsItems<std::unordered_map<Key, Value>> : std::true_type {};

template <class T>
T native_value(py::handle value) {
  if constexpr (!ConvertsItems<T>::value) {
    return value.cast<T>();
  } else {
    std::optional<T> out;
    if (!Converter<T>::load(value, out))
      throw py::cast_error(std::string("Unable to cast Python instance of type ") + Py_TYPE(value.ptr())->tp_name +
                           " to " + Converter<T>::annotation());
    return std::move(*out);
  }
}

// Objects of bound classes. A pointer or a shared_ptr takes None as null, as the binding library
// lets it (but never as the object a method is called on, see convert); a reference takes an
// object only.
template <class T>
struct Converter<BoundReference<T>> {
  static std::string annotation() { return bound_class_name<T>(); }
  static bool load(py::handle value, std::optional<BoundReference<T>>& out) {
    T* object = bound_object<T>(value);
    if (!object) return false;
    out.emplace(BoundReference<T>{object});
    return true;
  }
};
template <class T>
struct Converter<T*, std::enable_if_t<bound_class<T>>> {
  static std::string annotation() { return bound_class_name<T>(); }
  static bool load(py::handle value, std::optional<T*>& out) {
    T* object = value.is_none() ? nullptr : bound_object<T>(value);
    if (!object && !value.is_none()) return false;
    out.emplace(object);
    return true;
  }
};
template <class T>
struct Converter<std::shared_ptr<T>, std::enable_if_t<bound_class<T>>> {
  static_assert(!std::is_const_v<T>, "the binding library holds bound objects as shared_ptr<T>, not <const T>");
  static std::string annotation() { return bound_class_name<T>(); }
  static bool load(py::handle value, std::optional<std::shared_ptr<T>>& out) {
    if (value.is_none()) {
      out.emplace();
      return true;
    }
    if (!bound_object<T>(value)) return false;
    try {
      out.emplace(value.cast<std::shared_ptr<T>>());
    } catch (const py::cast_error&) {
      return false;  // an object held otherwise than by a shared_ptr
    }
    return true;
  }
};
// A bound object by value would be a copy that the callable changes in vain.
template <class T>
struct Converter<T, std::enable_if_t<bound_class<T>>> {
  static_assert(!bound_class<T>, "take a bound object by reference, pointer or shared_ptr: never as a copy");
};

// The rest of a call: any further positional or named arguments, as given.
template <>
struct Converter<py::args> : ObjectConverter<py::args> {};
template <>
struct Converter<py::kwargs> : ObjectConverter<py::kwargs> {};

// What a callable returns, as the typed signature line writes it.
template <class R>
std::string returned_annotation() {
  if constexpr (std::is_void_v<R>) return "None";
  else if constexpr (std::is_same_v<R, py::object> || std::is_same_v<R, py::handle>) return "object";
  else if constexpr (std::is_base_of_v<py::object, R>) return python_kind_name<R>();
  else if constexpr (std::is_same_v<R, const char*>) return "str";
  // A native object of a class not bound to Python (a caller never sees its name) is an object.
  else if constexpr (bound_class<R>) return bound_class_name<R>("object");
  else return annotation_of<R>();
}

// --- The declaration ------------------------------------------------------------------------

// What a declared function knows of itself: its name, its parameters as the wording reads them
// (annotations from the converters) and its documentation.
struct Declaration {
  std::string name;
  py::handle owner;  // the class of a method or constructor
  bool constructor = false;  // `self` is not the callable's: the object being made, of `owner`
  std::vector<DeclaredParameter> parameters;  // `self` first for a method or constructor
  std::vector<Parameter> worded;              // the same, as the wording reads them
  std::string doc;
  size_t positional_slots = 0;
  bool extra_positional = false;
  bool extra_keywords = false;

  // Matches the arguments of a call to the parameters: `slots` gets the value of each (its
  // default when not given), `extra_args` and `extra_kwargs` the rest when the declaration
  // takes them. False when the arguments do not fit.
  bool bind(const py::tuple& args, const py::dict& kwargs, PyObject** slots, py::object& extra_args,
            py::object& extra_kwargs) const;

  // Raises the refusal of a call whose arguments did not bind or convert.
  [[noreturn]] void refuse(const py::tuple& args, const py::dict& kwargs) const;

  // Within a handler of the call's own failure: raises it in the library's words when it is a
  // refusal of the arguments (a conversion of an untyped argument, a lack of memory), else as it is.
  [[noreturn]] void reraise_failure(const py::tuple& args, const py::dict& kwargs) const;
};

// How help() shows a function that takes any arguments and sorts them out itself (declared with
// extra_positional and extra_keywords): the typed line of the parameters it really reads,
// "load(self, source: Union[str, bytes, os.PathLike], loaded_elements: object = None, **kwargs) -> object".
struct Shown {
  const char* signature = nullptr;
};

// The documentation of a declared function as the host gives it (the typed line first), or empty.
std::string documentation_of(py::handle function);

// How help() shows a wrapper that stands in for the constructor `original` under the name
// __init__: the original's typed line renamed (or one that takes anything when it has none), and
// the rest of its documentation, blank lines at either end dropped.
struct InitShown {
  std::string line;
  std::string rest;
};
InitShown init_shown_as(py::handle original);

// Fills in what the declaration derives: the parameters as the wording reads them (`annotations`
// are those of the callable's parameters; the `self` of a method or constructor is of its
// class), and the documentation ("name(a, b=1)\n--\n\nname(self: X, a: int, b: int = 1) -> R\n\n<doc>\n"),
// whose signature lines are those of `shown` when it is given.
void complete_declaration(Declaration& declaration, const std::vector<std::string>& annotations,
                          const std::string& returned, const char* doc, Shown shown = {});

// The "Settings:" part of a constructor's documentation: each parameter declared with a meaning,
// its default and what it means; empty when none is.
std::string settings_text(const Declaration& declaration);

// Remembers the meanings of the settings of a constructor made from `declaration`, under `key`:
// the class a constructor is declared for, or the function a class made in Python holds as
// __init__. The properties of the same names take them as their documentation
// (public_surface.hpp).
void note_setting_meanings(py::handle key, const Declaration& declaration);

// The settings noted under `key` with their meanings, in declaration order.
std::vector<std::pair<std::string, std::string>> setting_meanings(py::handle key);

namespace declared {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Returned = R;
  using Arguments = std::tuple<typename TakenAs<A>::type...>;
  using Optionals = std::tuple<std::optional<typename TakenAs<A>::type>...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class... A>
std::vector<std::string> annotations_of(std::tuple<A...>*) {
  return {Converter<A>::annotation()...};
}

// The annotations of the callable's parameters, as the typed signature line writes them.
template <class F>
std::vector<std::string> annotations() {
  return annotations_of(static_cast<typename Signature<F>::Arguments*>(nullptr));
}

// Converts the bound values, the callable's parameters from declared parameter `First` on;
// false at the first one refused.
template <size_t First, class... A, size_t... I>
bool convert(const Declaration& declaration, PyObject* const* slots, const py::object& extra_args,
             const py::object& extra_kwargs, std::tuple<std::optional<A>...>& out, std::index_sequence<I...>) {
  const auto one = [&](auto& value, size_t index) {
    using Value = typename std::decay_t<decltype(value)>::value_type;
    const Kind kind = declaration.parameters[index].kind;
    const py::handle given = kind == Kind::VarPositional ? py::handle(extra_args)
                             : kind == Kind::VarKeyword  ? py::handle(extra_kwargs)
                                                         : py::handle(slots[index]);
    // The object a method is called on is never None, whatever the callable takes it as.
    if (index == 0 && declaration.owner && given.is_none()) return false;
    return Converter<Value>::load(given, value);
  };
  (void)one;  // a callable without parameters converts nothing
  return (one(std::get<I>(out), I + First) && ...);
}

template <class R, class F, class Values, size_t... I>
py::object invoke(const F& callable, Values& values, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    callable(std::move(*std::get<I>(values))...);
    return py::none();
  } else {
    return python_object_of(callable(std::move(*std::get<I>(values))...));
  }
}

// A call of a declared function, with the arguments as pybind11 hands them on: matched,
// converted (the callable's parameters from declared parameter `First` on), then `run` with
// the converted values; every refusal in the library's words.
template <class F, size_t First, class Run>
py::object call(const Declaration& declaration, const py::tuple& args, const py::dict& kwargs, Run&& run) {
  using Optionals = typename Signature<F>::Optionals;
  constexpr size_t count = std::tuple_size_v<Optionals>;
  PyObject* slots[count + First > 0 ? count + First : 1];
  py::object extra_args, extra_kwargs;
  Optionals values;
  if (!declaration.bind(args, kwargs, slots, extra_args, extra_kwargs) ||
      !convert<First>(declaration, slots, extra_args, extra_kwargs, values, std::make_index_sequence<count>()))
    declaration.refuse(args, kwargs);
  try {
    return run(values, slots);
  } catch (...) {
    declaration.reraise_failure(args, kwargs);
  }
}

Declaration declaration_of(const char* name, py::handle owner, std::vector<DeclaredParameter> parameters);

// What does the work of a declared function: takes the call's positional arguments and named
// ones as the host gave them, and answers the result (or throws, translated as the binding
// library translates).
using Callee = std::function<py::object(const py::tuple& args, const py::dict& kwargs)>;

// A built-in function named `name`, documented by `doc`, that hands its calls to `callee` as they
// came and whose `self` is a module object of its own (bound_function.cpp): the host names such a
// function by itself and pickles it by reference, and the binding library checks nothing before
// `callee` runs. Its __module__ is None until the caller sets it.
py::object freestanding_function(Callee callee, const std::string& name, const std::string& doc);

// A freestanding function as `freestanding_function` makes it, named by the module of `owner`
// (a class or a module) as the binding library names its functions.
py::object owned_function(py::handle owner, Callee callee, const std::string& name, const std::string& doc);

// Sets the method `name` of `cls`: a freestanding function of the class's module, documented by
// `doc`, whose calls go to `callee`.
void set_method(py::handle cls, const std::string& name, Callee callee, const std::string& doc);

// The work of a declaration: matches the call's arguments to its parameters and calls
// `callable` with them converted.
template <class F>
Callee function_of(std::shared_ptr<const Declaration> declaration, F callable) {
  return [declaration, callable](const py::tuple& args, const py::dict& kwargs) {
    return call<F, 0>(*declaration, args, kwargs, [&](auto& values, PyObject* const*) {
      return invoke<typename Signature<F>::Returned>(
          callable, values, std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(values)>>>());
    });
  };
}

template <class F>
std::shared_ptr<Declaration> declaration_for(const char* name, py::handle owner,
                                             std::vector<DeclaredParameter> parameters, const char* doc,
                                             Shown shown = {}) {
  auto declaration = std::make_shared<Declaration>(declaration_of(name, owner, std::move(parameters)));
  complete_declaration(*declaration, annotations<F>(), returned_annotation<typename Signature<F>::Returned>(), doc,
                       shown);
  return declaration;
}

template <class F>
Callee callee_of(const std::shared_ptr<const Declaration>& declaration, F callable) {
  return function_of<F>(declaration, std::move(callable));
}

}  // namespace declared

// A method of `cls`: the callable takes the object first.
template <class Class, class F>
void declare_method(Class& cls, const char* name, std::vector<DeclaredParameter> parameters, F callable,
                    Shown shown, const char* doc = nullptr) {
  auto declaration = declared::declaration_for<F>(name, cls, std::move(parameters), doc, shown);
  declared::set_method(cls, declaration->name, declared::callee_of(declaration, std::move(callable)),
                       declaration->doc);
  // Objects equal by value are not hashed by identity, as for any class that defines __eq__.
  if (declaration->name == "__eq__" && !py::dict(cls.attr("__dict__")).contains("__hash__"))
    py::setattr(cls, "__hash__", py::none());
}

template <class Class, class F>
void declare_method(Class& cls, const char* name, std::vector<DeclaredParameter> parameters, F callable,
                    const char* doc = nullptr) {
  declare_method(cls, name, std::move(parameters), std::move(callable), Shown{}, doc);
}

// A static method of `cls`: the callable takes the arguments only.
template <class Class, class F>
void declare_static_method(Class& cls, const char* name, std::vector<DeclaredParameter> parameters, F callable,
                           const char* doc = nullptr) {
  auto declaration = declared::declaration_for<F>(name, py::handle(), std::move(parameters), doc);
  py::object function = declared::owned_function(cls, declared::callee_of(declaration, std::move(callable)),
                                                 declaration->name, declaration->doc);
  py::setattr(cls, name, py::staticmethod(function));
}

namespace declared {

// The native object made for the construction under way on this thread, which the binding
// library's own constructor takes; set only for the length of the call of that constructor.
template <class Made>
Made& pending_construction() {
  thread_local Made pending = nullptr;
  return pending;
}

template <class Made>
class PendingConstruction {
 public:
  explicit PendingConstruction(Made made) { pending_construction<Made>() = made; }
  ~PendingConstruction() { delete std::exchange(pending_construction<Made>(), nullptr); }  // not taken: a failure
  PendingConstruction(const PendingConstruction&) = delete;
  PendingConstruction& operator=(const PendingConstruction&) = delete;
};

}  // namespace declared

// The constructor of `cls`: the callable takes the arguments (not the object) and returns the
// new native object, as a py::init factory does. Within it, instance_under_construction() is the
// object being made.
template <class Class, class F>
void declare_constructor(Class& cls, std::vector<DeclaredParameter> parameters, F factory, const char* doc = nullptr) {
  using Made = typename declared::Signature<F>::Returned;
  static_assert(std::is_pointer_v<Made>, "a constructor's callable returns the new native object");
  // The binding library's own constructor, which takes the native object made here from the
  // converted values; it never sees the caller's arguments.
  cls.def(py::init([]() -> Made {
    Made made = std::exchange(declared::pending_construction<Made>(), nullptr);
    if (!made) throw py::type_error("this object can only be made by calling its class");
    return made;
  }));
  py::object inner = py::reinterpret_borrow<py::object>(
      PyInstanceMethod_GET_FUNCTION(py::object(cls.attr("__dict__")["__init__"]).ptr()));
  auto declaration =
      std::make_shared<Declaration>(declared::declaration_of("__init__", cls, std::move(parameters)));
  declaration->constructor = true;
  complete_declaration(*declaration, declared::annotations<F>(), "None", doc);
  const py::handle bound_class = cls;  // classes live as long as the module
  declared::Callee callee(
      [declaration, factory, inner, bound_class](const py::tuple& args, const py::dict& kwargs) {
        return declared::call<F, 1>(*declaration, args, kwargs, [&](auto& values, PyObject* const* slots) {
          // The factory may read the object being made (instance_under_construction).
          const InstanceUnderConstruction constructing(slots[0]);
          Made made = std::apply([&](auto&... value) { return factory(std::move(*value)...); }, values);
          const declared::PendingConstruction<Made> pending(made);
          inner(py::handle(slots[0]));
          // An object of a Python subclass may replace steps: it asks Python once per step.
          if constexpr (std::is_base_of_v<common::StepOwner, std::remove_pointer_t<Made>>)
            if (Py_TYPE(slots[0]) != reinterpret_cast<PyTypeObject*>(bound_class.ptr())) made->open_steps_to_host();
          return py::object(py::none());
        });
      });
  declared::set_method(cls, declaration->name, std::move(callee), declaration->doc);
  note_setting_meanings(cls, *declaration);
}

}  // namespace sorvane::bindings
