#pragma once
// The one adapter between the core's step tables (sorvane/common/step_table.hpp) and Python:
// `bind_steps<Owner>(cls)` walks the class's table once and, for every step, derives from its
// signature
//   - the host's adapter: when the Python class of the object replaces the step, the arguments
//     go to the replacement as Python values and its answer comes back converted to the step's
//     result type, refused naming the step, the type it got and the type it wanted;
//   - the method Python sees under the step's name, which runs ours (what `super()` reaches).
// A step whose result is `common::Awaited<T>` is a coroutine step (`async def` in Python): the
// replacement's coroutine is run to its end and its result taken as a `T`; ours is offered as
// a coroutine that runs the native step on a worker thread.

#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/coroutines.hpp"
#include "common/element_records.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/python_override.hpp"
#include "common/python_steps.hpp"
#include "common/python_truth.hpp"
#include "common/record_converters.hpp"
#include "common/setting_kinds.hpp"
#include "sorvane/common/awaited.hpp"
#include "sorvane/common/step_table.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The type of an answer that does not convert to `T`, written down to the part that fails:
// "list[list[str]]" for a list of lists of texts where numbers were wanted.
template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};

template <class T>
std::string refused_type(py::handle value) {
  if constexpr (IsList<T>::value) {
    using Item = typename T::value_type;
    if constexpr (!bound_class<Item>) {
      if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        for (py::handle item : value) {
          std::optional<Item> converted;
          if (!Converter<Item>::load(item, converted))
            return std::string(Py_TYPE(value.ptr())->tp_name) + "[" + refused_type<Item>(item) + "]";
        }
      }
    }
  }
  return Py_TYPE(value.ptr())->tp_name;
}

// ---- Bound records ----------------------------------------------------------------------------
// Steps over records of a bound class: objects Python changes in place (NestedElement, say). On
// our side a record a step changes in place is the caller's own object, which ours changes
// directly, and a step answering such a record by reference answers the caller's object. A
// replacement is handed a copy, read back after it returns: a changed record is never the
// step's answer, unless the step answers it (by reference, alone or first of a pair).
namespace steps::records {

// Whether `T` is such a record: set by the binding of each record class that steps take.
template <class T>
inline constexpr bool kBoundRecord = false;

template <class A>
inline constexpr bool kChanged = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>> &&
                                 kBoundRecord<std::remove_cvref_t<A>>;

// A record changed in place, as ours is handed it: the caller's object and the record inside.
template <class T>
struct Changed {
  py::object given;
  T* record;
};

// A result that is a record the step was handed: `T&`, or `(T&, rest)`.
template <class R>
struct HandedBack {
  static constexpr bool value = false;
  using Named = R;
};
template <class T>
struct HandedBack<T&> {
  static constexpr bool value = kBoundRecord<T>;
  using Record = T;
  using Named = T;
};
template <class T, class Rest>
struct HandedBack<std::pair<T&, Rest>> {
  static constexpr bool value = kBoundRecord<T>;
  using Record = T;
  using Named = std::pair<T, Rest>;
};

template <class T>
std::string name_of() {
  return py::str(py::type::handle_of<T>().attr("__name__")).cast<std::string>();
}
inline std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// A replacement's answer that must be a record: a copy of it.
template <class T>
T answered(const StepResult& result) {
  const T* found = bound_object<T>(result);
  if (!found) result.refuse(name_of<T>());
  return *found;
}
template <class T>
std::vector<T> answered_list(const StepResult& result) {
  const std::string expected = "list[" + name_of<T>() + "]";
  if (!PyList_Check(result.ptr()) && !PyTuple_Check(result.ptr())) result.refuse(expected);
  std::vector<T> records;
  for (py::handle item : result) {
    const T* found = bound_object<T>(item);
    if (!found) result.refuse(type_name(result) + "[" + type_name(item) + "]", expected);
    records.push_back(*found);
  }
  return records;
}
template <class T, class Rest>
std::pair<T, Rest> answered_pair(const StepResult& result) {
  const std::string expected = "tuple[" + name_of<T>() + ", " + annotation_of<Rest>() + "]";
  if (!PyTuple_Check(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 2) result.refuse(expected);
  const py::object first_given = py::reinterpret_borrow<py::tuple>(result)[0];
  const py::object rest_given = py::reinterpret_borrow<py::tuple>(result)[1];
  const T* first = bound_object<T>(first_given);
  std::optional<Rest> rest;
  if (!first || !Converter<Rest>::load(rest_given, rest))
    result.refuse("tuple[" + type_name(first_given) + ", " + type_name(rest_given) + "]", expected);
  return {*first, std::move(*rest)};
}

template <class T>
inline constexpr bool kRecordList = false;
template <class T>
inline constexpr bool kRecordList<std::vector<T>> = kBoundRecord<T>;

// The argument changed in place that a step answering `Record&` answers: the first of its type.
template <class Record, class... Arguments>
Record& handed_record(Arguments&... arguments) {
  Record* found = nullptr;
  const auto take = [&found](auto& argument) {
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(argument)>, Record>)
      if (!found) found = &argument;
  };
  (take(arguments), ...);
  return *found;
}

// A replacement's answer to a step answering a record it was handed: the record the replacement
// answered is copied into that argument, which the step then answers.
template <class Result, class... Arguments>
void take_handed_back(common::StepAnswer<Result>& answer, const StepResult& result, Arguments&... arguments) {
  using Record = typename HandedBack<Result>::Record;
  static_assert((std::is_same_v<Arguments, Record> || ...), "a step answers by reference a record it changes in place");
  Record& record = handed_record<Record>(arguments...);
  if constexpr (std::is_reference_v<Result>) {
    record = answered<Record>(result);
    answer.emplace(record);
  } else {
    auto [first, rest] = answered_pair<Record, std::remove_cvref_t<typename Result::second_type>>(result);
    record = std::move(first);
    answer.emplace(record, std::move(rest));
  }
}

// Ours answering a record it was handed: the caller's own object holding it, else a copy.
template <class Record, class... Taken>
py::object caller_record(const Record& record, Taken&... taken) {
  py::object found;
  const auto take = [&](auto& argument) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(argument)>, Changed<Record>>)
      if (!found && argument.record == &record) found = argument.given;
  };
  (take(taken), ...);
  return found ? found : host_value(record);
}
template <class Result, class Value, class... Taken>
py::object own_handed_back(const Value& result, Taken&... taken) {
  if constexpr (std::is_reference_v<Result>) return caller_record(result, taken...);
  else return py::make_tuple(caller_record(result.first, taken...), host_value(result.second));
}

}  // namespace steps::records

template <class T>
inline constexpr bool converted_by_value<steps::records::Changed<T>> = true;
template <class T>
struct Converter<steps::records::Changed<T>> {
  static std::string annotation() { return bound_class_name<T>(); }
  static bool load(py::handle value, std::optional<steps::records::Changed<T>>& out) {
    T* record = bound_object<T>(value);
    if (!record) return false;
    out.emplace(steps::records::Changed<T>{py::reinterpret_borrow<py::object>(value), record});
    return true;
  }
};

namespace steps {
// A step whose replacement changes an argument of another kind in place (a dict it fills) and
// answers nothing: chosen per step, as the types do not tell. Its arguments are read back.
template <auto Member>
inline constexpr bool kReadsBack = false;
}  // namespace steps
// ---- end of bound records ---------------------------------------------------------------------

// A replacement's answer as the step's result type `T`, taken as the step's own code would use
// it: a predicate's answer by its truth, a count given as a float of integral value as that
// integer; anything else by the type's converter. Refused naming the step otherwise.
// How a replacement's answer of type `T` is read where a plainer form than the type's own is
// taken too (a rectangle given as four numbers): specialised beside the binding of the class
// whose step answers a `T`, with `static std::optional<T> read(py::handle)` (empty: refused) and
// `static std::string annotation()`.
template <class T>
struct StepAnswerForm;
template <class T, class = void>
inline constexpr bool kHasStepAnswerForm = false;
template <class T>
inline constexpr bool kHasStepAnswerForm<T, std::void_t<decltype(StepAnswerForm<T>::read)>> = true;

template <class T>
T step_answer(const StepResult& result) {
  if constexpr (kHasStepAnswerForm<T>) {
    std::optional<T> value = StepAnswerForm<T>::read(result);
    if (!value) result.refuse(StepAnswerForm<T>::annotation());
    return std::move(*value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return truth_of(result);
  } else if constexpr (std::is_integral_v<T>) {
    if (std::optional<T> value = integer_of<T>(result)) return *value;
    if (PyFloat_Check(result.ptr())) {
      const double number = PyFloat_AS_DOUBLE(result.ptr());
      if (std::isfinite(number) && std::trunc(number) == number) {
        const py::int_ whole(py::reinterpret_borrow<py::object>(result));
        if (std::optional<T> value = integer_of<T>(whole)) return *value;
      }
    }
    result.refuse(Converter<T>::annotation());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!PyUnicode_Check(result.ptr())) result.refuse("str");
    return text_to_utf8(result);
  } else if constexpr (steps::records::kBoundRecord<T>) {
    return steps::records::answered<T>(result);
  } else if constexpr (steps::records::kRecordList<T>) {
    return steps::records::answered_list<typename T::value_type>(result);
  } else if constexpr (std::is_same_v<T, Json>) {
    // The conversion's refusal names the value inside the answer that has no JSON form.
    try {
      return to_json(result);
    } catch (const py::type_error& error) {
      throw TypeError(std::string(result.step()) + ": " + error.what());
    }
  } else {
    // An object of one of our bound classes is answered as a copy of it.
    using Reader = std::conditional_t<bound_class<T>, ValueConverter<T>, Converter<T>>;
    std::optional<T> value;
    if (!Reader::load(result, value)) result.refuse(refused_type<T>(result), annotation_of<T>());
    return std::move(*value);
  }
}

// How the steps of `Owner` reach their Python object. By default the object is the one the
// binding library holds for the native one, and the method Python calls runs ours on that
// native object without the GIL. A class whose Python objects hold no native object (the core
// object is made for each call) specialises this: `replacement` finds the Python object behind
// the native one, and `run_own` makes the native object for the Python one and runs `run` on it.
template <class Owner>
struct StepHost {
  static py::function replacement(const Owner& self, const char* name) { return replacement_of(&self, name); }
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    Owner& owner = self.cast<Owner&>();
    GilRelease release;
    run(owner);
  }
};

namespace steps {

template <class T>
struct AwaitedTraits {
  static constexpr bool kAwaited = false;
};
template <class T>
struct AwaitedTraits<common::Awaited<T>> {
  static constexpr bool kAwaited = true;
  using Value = T;
};

// The result of a coroutine step's replacement: its coroutine (any awaitable) run to its end.
// Another answer is refused naming the step.
inline StepResult awaited_result(const StepResult& result) {
  const py::object awaitable = py::module_::import("inspect").attr("isawaitable")(result);
  if (!truth_of(awaitable)) result.refuse("coroutine");
  return StepResult(run_coroutine(result), result.step());
}

template <class A>
inline constexpr bool kChangedInPlace = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

// An argument the step changes in place, as the method Python calls takes it: the caller's own
// object beside its native value, so the change lands in the caller's object.
template <class T>
struct InPlace {
  py::object given;
  T value;
};

// An element list a step reads, kept beside the caller's own list: a step answering some of its
// elements gives the caller's records back.
template <class A>
inline constexpr bool kElementList = std::is_same_v<std::remove_cvref_t<A>, std::vector<model::Element>>;

// What the method Python calls takes for a parameter of native type `A` (an object of a bound
// class taken by constant reference is reached inside the Python object).
template <class A>
using Taken = std::conditional_t<
    records::kChanged<A>, records::Changed<std::remove_cvref_t<A>>,
    std::conditional_t<kChangedInPlace<A> || kElementList<A>, InPlace<std::remove_cvref_t<A>>, typename TakenAs<A>::type>>;

template <class A>
decltype(auto) native_argument(Taken<A>& taken) {
  if constexpr (records::kChanged<A>) return (*taken.record);
  else if constexpr (kChangedInPlace<A>) return (taken.value);
  else if constexpr (kElementList<A>) return std::move(taken.value);
  else return std::move(taken);
}

// The caller's own records of the elements a step kept from several lists (merged them): each
// element is the next record equal to it in one of the lists, each list read in its order; an
// element no list holds comes back as a new record.
inline py::list records_kept_from(const std::vector<py::object>& lists, const std::vector<model::Element>& kept) {
  struct Source {
    std::vector<py::object> records;
    std::vector<Json> forms;
    size_t next = 0;
  };
  std::vector<Source> sources(lists.size());
  for (size_t at = 0; at < lists.size(); ++at) {
    for (py::handle record : py::iter(lists[at])) {
      sources[at].records.push_back(py::reinterpret_borrow<py::object>(record));
      sources[at].forms.push_back(to_json(record));
    }
  }
  py::list out;
  for (const model::Element& element : kept) {
    const Json form = element.to_dict();
    py::object found;
    for (Source& source : sources) {
      for (size_t i = source.next; i < source.records.size() && !found; ++i) {
        if (source.forms[i] != form) continue;
        found = source.records[i];
        source.next = i + 1;
      }
      if (found) break;
    }
    out.append(found ? found : element_record(element));
  }
  return out;
}

// The answer of ours as Python gets it: elements of the element lists the caller handed in come
// back as the caller's own records, in their order; anything else as a new value.
template <class Result, class... Given>
py::object own_answer(const Result& result, Given&... given) {
  if constexpr (std::is_same_v<Result, std::vector<model::Element>>) {
    std::vector<py::object> lists;
    const auto take = [&lists](const py::object& caller_list) {
      if (PyList_Check(caller_list.ptr())) lists.push_back(caller_list);
    };
    (take(given.given), ...);
    if (lists.size() == 1) return kept_records(lists.front(), result);
    if (lists.size() > 1) return records_kept_from(lists, result);
  }
  return host_value(result);
}

// The changed value back in the caller's object where it can take it (element records get their
// text, structure and metadata written back, so the caller's list is the answer); a new value
// otherwise.
template <class T>
py::object written_back(InPlace<T>& taken) {
  if constexpr (std::is_same_v<T, std::vector<model::Element>>) {
    if (PyList_Check(taken.given.ptr()) && static_cast<size_t>(PyList_GET_SIZE(taken.given.ptr())) == taken.value.size()) {
      write_elements(taken.given, taken.value);
      return taken.given;
    }
  }
  return host_value(taken.value);
}

// The changed value written into the caller's own list or dictionary, which then holds it as the
// step left it; an object of another kind (a caller's tuple or text) cannot change and is left.
template <class T>
void write_back(InPlace<T>& taken) {
  py::object changed = written_back(taken);
  if (changed.is(taken.given)) return;
  if (PyList_Check(taken.given.ptr()) && PyList_Check(changed.ptr())) {
    if (PyList_SetSlice(taken.given.ptr(), 0, PY_SSIZE_T_MAX, changed.ptr()) != 0) throw py::error_already_set();
  } else if (PyDict_Check(taken.given.ptr()) && PyDict_Check(changed.ptr())) {
    PyDict_Clear(taken.given.ptr());
    if (PyDict_Update(taken.given.ptr(), changed.ptr()) != 0) throw py::error_already_set();
  }
}

// What the method Python calls answers: a host value, named in the signature as the native type
// `T` it stands for.
template <class T>
struct HostAnswer {
  py::object value;
};
template <class T>
py::object python_object_of(HostAnswer<T>&& answer) {
  return std::move(answer.value);
}

// The native type the method Python calls answers: the step's result, or the argument it changes
// in place (none: None).
template <class Result, class... A>
struct AnswerType {
  using type = Result;
};
template <class... A>
struct AnswerType<void, A...> {
  using type = void;
};
template <class First, class... Rest>
struct AnswerType<void, First, Rest...> {
  using type = std::conditional_t<kChangedInPlace<First>, std::remove_cvref_t<First>,
                                  typename AnswerType<void, Rest...>::type>;
};

// The element lists among the arguments the method Python calls took, as the caller gave them.
template <class... A, class... Taken>
auto element_lists(Taken&... taken) {
  return std::tuple_cat([](auto& argument) {
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(argument)>, InPlace<std::vector<model::Element>>>)
      return std::tie(argument);
    else
      return std::tuple<>();
  }(taken)...);
}

// The caller's keyword options as the method Python calls takes them (the `**kwargs` of its
// signature): their JSON form, and the caller's own values a native `model::CallOptions` carries.
template <class T>
struct KeywordOptions {
  Json json;
  std::shared_ptr<const PythonOptions> given;
};

template <class T>
decltype(auto) keyword_argument(KeywordOptions<T>& taken) {
  static_assert(std::is_same_v<T, Json> || std::is_same_v<T, model::CallOptions>,
                "keyword options are taken as a Json object or as the call's options");
  if constexpr (std::is_same_v<T, Json>) return static_cast<const Json&>(taken.json);
  else return model::CallOptions(taken.json, taken.given);
}

// The options as a replacement gets them: the caller's own values where the call carries them.
inline py::object keyword_value(const Json& options) { return to_python(options); }
inline py::object keyword_value(const model::CallOptions& options) {
  if (const py::dict* own = caller_options(options)) return py::dict(*own);
  return to_python(options.json());
}

template <auto Member, class Arguments = typename common::Step<Member>::Signature::Arguments,
          class Indices = std::make_index_sequence<std::tuple_size_v<Arguments>>>
struct Adapter;

template <auto Member, class... A, size_t... I>
struct Adapter<Member, std::tuple<A...>, std::index_sequence<I...>> {
  using Row = common::Step<Member>;
  using Owner = typename Row::Signature::Owner;
  using Result = typename Row::Signature::Result;
  static constexpr bool kStatic = common::kStaticStep<decltype(Member)>;
  // The replacement's answer is the new value of the one argument it changes in place, when the
  // step answers nothing else; otherwise each argument changed in place is read back from the
  // object the replacement was handed.
  static constexpr bool kReadBack =
      Row::Signature::kChangedInPlace > 1 || (Row::Signature::kChangedInPlace == 1 && !std::is_void_v<Result>) ||
      (records::kChanged<A> || ...) || kReadsBack<Member>;

  // Whether parameter `Index` takes the caller's keyword options.
  template <size_t Index>
  static constexpr bool kKeywords = common::step_row<Member>().parameters[Index].keyword_options;
  static_assert(((!kKeywords<I> || I + 1 == sizeof...(A)) && ...), "keyword options are a step's last parameter");

  template <size_t Index, class Argument>
  using TakenAt = std::conditional_t<kKeywords<Index>, KeywordOptions<std::remove_cvref_t<Argument>>, Taken<Argument>>;

  template <size_t Index, class Argument>
  static decltype(auto) native_at(TakenAt<Index, Argument>& taken) {
    if constexpr (kKeywords<Index>) return keyword_argument(taken);
    else return native_argument<Argument>(taken);
  }

  template <class Argument>
  static void take_changed(common::StepArgument<Argument> argument, const StepResult& result) {
    if constexpr (kChangedInPlace<Argument>) argument = step_answer<std::remove_cvref_t<Argument>>(result);
  }
  template <class Argument>
  static void read_back(common::StepArgument<Argument> argument, const py::object& handed, const char* name) {
    if constexpr (kChangedInPlace<Argument>) argument = step_answer<std::remove_cvref_t<Argument>>(StepResult(handed, name));
  }

  // An argument as the replacement is handed it.
  template <size_t Index, class Argument>
  static py::object handed_value(const std::remove_cvref_t<Argument>& argument) {
    if constexpr (kKeywords<Index>) return keyword_value(argument);
    else return host_value(argument);
  }

  // The replacement called with the handed arguments, keyword options spread as named ones.
  static py::object call_with(const py::function& method, const std::array<py::object, sizeof...(A)>& handed) {
    py::list positional;
    py::dict keywords;
    ((kKeywords<I> ? void(keywords = py::dict(handed[I])) : void(positional.append(handed[I]))), ...);
    return method(*py::tuple(positional), **keywords);
  }

  // The host's side of a call of the step.
  static bool call_replacement(Owner& self, common::StepAnswer<Result>& answer,
                               common::StepArgument<A>... arguments) {
    const char* name = common::step_row<Member>().name;
    GilAcquire gil;
    py::function method = StepHost<std::remove_const_t<Owner>>::replacement(self, name);
    if (!method) return false;
    call_python([&] {
      const std::array<py::object, sizeof...(A)> handed{
          handed_value<I, A>(static_cast<const std::remove_cvref_t<A>&>(arguments))...};
      StepResult result(call_with(method, handed), name);
      if constexpr (kReadBack) (read_back<A>(arguments, handed[I], name), ...);
      if constexpr (std::is_void_v<Result>) {
        if constexpr (!kReadBack) (take_changed<A>(arguments, result), ...);
        answer.emplace();
      } else if constexpr (AwaitedTraits<Result>::kAwaited) {
        answer.emplace(Result{step_answer<typename AwaitedTraits<Result>::Value>(awaited_result(result))});
      } else if constexpr (records::HandedBack<Result>::value) {
        records::take_handed_back<Result>(answer, result, arguments...);
      } else {
        answer.emplace(step_answer<Result>(result));
      }
    });
    return true;
  }

  using Answer = std::conditional_t<kReadBack && std::is_void_v<Result>, void,
                                    typename AnswerType<typename records::HandedBack<Result>::Named, A...>::type>;
  using Returned = std::conditional_t<std::is_void_v<Answer>, void, HostAnswer<Answer>>;

  // Runs ours on the object behind `self` (none for a static step), without the GIL.
  template <class Run>
  static void run_own(const py::object& self, Run&& run) {
    if constexpr (kStatic) {
      GilRelease release;
      run(static_cast<Owner*>(nullptr));
    } else {
      StepHost<std::remove_const_t<Owner>>::run_own(self, [&](Owner& owner) { run(&owner); });
    }
  }
  template <class... Native>
  static decltype(auto) invoke_own(Owner* owner, Native&&... native) {
    if constexpr (kStatic) return Member(owner, std::forward<Native>(native)...);
    else return std::invoke(Member, *owner, std::forward<Native>(native)...);
  }

  // What Python calls by the step's name: ours.
  static Returned own(const py::object& self, TakenAt<I, A>&... arguments) {
    if constexpr (std::is_void_v<Result>) {
      run_own(self, [&](Owner* owner) { invoke_own(owner, native_at<I, A>(arguments)...); });
      if constexpr (kReadBack) (write_into_given<A>(arguments), ...);
      if constexpr (!std::is_void_v<Answer>) {
        py::object answer = py::none();
        ((answer = changed_answer<A>(arguments, answer)), ...);
        return {std::move(answer)};
      }
    } else if constexpr (AwaitedTraits<Result>::kAwaited) {
      static_assert(!(kChangedInPlace<A> || ...), "a coroutine step changes no argument in place");
      static_assert(!kStatic && !(kKeywords<I> || ...), "a coroutine step is a method without keyword options");
      // The coroutine holds the object and the arguments until it runs.
      py::cpp_function run([self, ... arguments = std::move(arguments)]() mutable {
        Owner& owner = self.cast<Owner&>();
        std::optional<Result> result;
        {
          GilRelease release;
          result.emplace(std::invoke(Member, owner, native_argument<A>(arguments)...));
        }
        return host_value(result->value);
      });
      return {native_coroutine(std::move(run))};
    } else if constexpr (records::HandedBack<Result>::value) {
      py::object answer;
      run_own(self, [&](Owner* owner) {
        Result result = invoke_own(owner, native_at<I, A>(arguments)...);
        GilAcquire gil;
        answer = records::own_handed_back<Result>(result, arguments...);
      });
      return {std::move(answer)};
    } else {
      py::object answer;
      run_own(self, [&](Owner* owner) {
        std::optional<Result> result;
        result.emplace(invoke_own(owner, native_at<I, A>(arguments)...));
        GilAcquire gil;
        answer = std::apply([&](auto&... lists) { return own_answer(*result, lists...); },
                            element_lists<A...>(arguments...));
      });
      if constexpr (kReadBack) (write_into_given<A>(arguments), ...);
      return {std::move(answer)};
    }
  }
  // The method Python calls, and the static method.
  static Returned call_own(py::object self, TakenAt<I, A>... arguments) { return own(self, arguments...); }
  static Returned call_own_static(TakenAt<I, A>... arguments) { return own(py::object(), arguments...); }

  // An argument ours changed, written back into the caller's own object.
  template <class Argument, class Given>
  static void write_into_given(Given& taken) {
    if constexpr (kChangedInPlace<Argument> && !records::kChanged<Argument>) write_back(taken);
  }

  template <class Argument, class Given>
  static py::object changed_answer(Given& taken, py::object answer) {
    if constexpr (kChangedInPlace<Argument>) return written_back(taken);
    else return answer;
  }

  template <class Class>
  static void bind(Class& cls) {
    common::step_adapter<Member> = &call_replacement;
    const Row& row = common::step_row<Member>();
    std::vector<DeclaredParameter> parameters;
    for (const common::StepParameter& given : row.parameters)
      parameters.push_back(given.keyword_options   ? extra_keywords(given.name)
                           : given.default_integer ? parameter(given.name, *given.default_integer)
                                                   : parameter(given.name));
    if constexpr (kStatic) declare_static_method(cls, row.name, std::move(parameters), &call_own_static);
    else declare_method(cls, row.name, std::move(parameters), &call_own);
  }
};

template <class Owner>
bool probe(const Owner& self, const char* name) {
  GilAcquire gil;
  return static_cast<bool>(StepHost<Owner>::replacement(self, name));
}

}  // namespace steps

template <class T>
inline constexpr bool converted_by_value<common::Awaited<T>> = true;
// What a coroutine step's method gives: a coroutine whose result is a `T`.
template <class T>
struct Converter<common::Awaited<T>> {
  static std::string annotation() { return "Coroutine[Any, Any, " + annotation_of<T>() + "]"; }
};
template <class T>
inline constexpr bool converted_by_value<steps::KeywordOptions<T>> = true;
// The caller's further named arguments, read as keyword options.
template <class T>
struct Converter<steps::KeywordOptions<T>> {
  static std::string annotation() { return "Any"; }
  static bool load(py::handle value, std::optional<steps::KeywordOptions<T>>& out) {
    if (!PyDict_Check(value.ptr())) return false;
    py::dict given = py::reinterpret_borrow<py::dict>(value);
    Json json = call_options_to_json(given);
    out.emplace(steps::KeywordOptions<T>{std::move(json), std::make_shared<const PythonOptions>(std::move(given))});
    return true;
  }
};
template <class T>
inline constexpr bool converted_by_value<steps::InPlace<T>> = true;
template <class T>
inline constexpr bool converted_by_value<steps::HostAnswer<T>> = true;
template <class T>
struct Converter<steps::HostAnswer<T>> {
  static std::string annotation() { return annotation_of<T>(); }
};
template <class T>
struct Converter<steps::InPlace<T>> {
  static std::string annotation() { return Converter<T>::annotation(); }
  static bool load(py::handle value, std::optional<steps::InPlace<T>>& out) {
    std::optional<T> native;
    if (!Converter<T>::load(value, native)) return false;
    out.emplace(steps::InPlace<T>{py::reinterpret_borrow<py::object>(value), std::move(*native)});
    return true;
  }
};

// Binds the steps of `Owner`'s table on its Python class `cls`.
template <class Owner, class Class>
void bind_steps(Class& cls) {
  common::step_probe<Owner> = &steps::probe<Owner>;
  std::vector<std::string> names;
  std::apply(
      [&](const auto&... row) {
        (steps::Adapter<std::decay_t<decltype(row)>::kMember>::bind(cls), ...);
        (names.emplace_back(row.name), ...);
      },
      common::kStepTable<Owner>);
  record_replaceable_steps(cls, std::move(names));
}

}  // namespace sorvane::bindings
