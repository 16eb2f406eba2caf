#pragma once
// The steps of a class that a host's subclass may replace, each declared once with its typed
// signature in the class's step table:
//
//   class PDFParser : public BaseParser {           // BaseParser derives from StepOwner
//     ...
//     std::vector<Element> set_null_style_elements_as_paragraph(std::vector<Element> elements) const;
//   };
//   template <>
//   inline constexpr auto kStepTable<PDFParser> = step_table(
//       step<&PDFParser::set_null_style_elements_as_paragraph>("_set_null_style_elements_as_paragraph",
//                                                               {"elements"}));
//
// and calls it through the table wherever its operations use it:
//
//   elements = call_step<&PDFParser::set_null_style_elements_as_paragraph>(*this, std::move(elements));
//
// The host (for Python, the bindings) fills in one adapter per step, derived from the signature:
// it calls the replacement with the arguments converted and converts its answer back, refusing
// an answer of another type by the step's name. An object the host never opened (made natively,
// or of a class of ours rather than a subclass) runs every step natively at the cost of one
// load; an opened object asks the host once per step, and runs a step the host left alone
// natively from then on. A step the host replaces is looked up on every call, so the
// replacement in force is the one called.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <variant>
#include <utility>

namespace sorvane::common {

// Which steps of one object are known to run natively (a bit per step, by its process-wide id).
class StepMemory {
 public:
  static constexpr std::size_t kCapacity = 1024;

  bool native(std::size_t id) const {
    return (words_[id / 64].load(std::memory_order_acquire) >> (id % 64)) & 1u;
  }
  void mark_native(std::size_t id) const { words_[id / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_acq_rel); }

 private:
  mutable std::array<std::atomic<std::uint64_t>, kCapacity / 64> words_{};
};

// A process-wide id for a step, given once per step as its table is first used.
std::size_t next_step_id();

// The base of every class with replaceable steps.
class StepOwner {
 public:
  StepOwner() = default;
  // A copy is another object: it asks the host for itself when the original could.
  StepOwner(const StepOwner& other) {
    if (other.open_to_host()) open_steps_to_host();
  }
  StepOwner& operator=(const StepOwner&) { return *this; }
  virtual ~StepOwner() { delete memory_.load(std::memory_order_acquire); }

  // Called by the host when it makes the object for a class of its own that may replace steps.
  void open_steps_to_host() const {
    if (memory_.load(std::memory_order_acquire)) return;
    auto* made = new StepMemory();
    StepMemory* expected = nullptr;
    if (!memory_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) delete made;
  }
  bool open_to_host() const { return memory_.load(std::memory_order_acquire) != nullptr; }

  // The object's memory of its steps; null while the host has not opened it.
  const StepMemory* step_memory() const { return memory_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<StepMemory*> memory_{nullptr};
};

// What a member function pointer says of a step. A parameter taken by non-const reference is
// one the step changes in place: the host's form of a step that returns nothing and changes one
// argument returns its new value; a step that also answers a result, or changes several
// arguments, changes the very objects the host handed it, which the host takes back.
template <class Member>
struct StepSignature;
template <class R, class C, class... A>
struct StepSignature<R (C::*)(A...) const> {
  using Owner = const C;
  using Result = R;
  using Arguments = std::tuple<A...>;
  static constexpr std::size_t kArity = sizeof...(A);
  static constexpr std::size_t kChangedInPlace =
      (std::size_t{0} + ... + (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>));
};
template <class R, class C, class... A>
struct StepSignature<R (C::*)(A...)> : StepSignature<R (C::*)(A...) const> {
  using Owner = C;
};
// A static step: a function of the class that reads nothing of an object, and takes first the
// object whose other steps it calls (null when the host calls it through the class).
template <class R, class C, class... A>
struct StepSignature<R (*)(const C*, A...)> : StepSignature<R (C::*)(A...) const> {};
template <class Member>
inline constexpr bool kStaticStep = false;
template <class R, class C, class... A>
inline constexpr bool kStaticStep<R (*)(const C*, A...)> = true;

// How the adapter is handed an argument: the very object for one changed in place, else a
// constant reference.
template <class A>
using StepArgument = std::conditional_t<std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>,
                                        A, const std::remove_cvref_t<A>&>;

// The answer of a replacement as the adapter hands it back: the result, or a mark for a step
// without one. A step answering a reference answers one of its arguments changed in place.
template <class R>
using StepAnswer = std::optional<std::conditional_t<
    std::is_void_v<R>, std::monostate,
    std::conditional_t<std::is_reference_v<R>, std::reference_wrapper<std::remove_reference_t<R>>, R>>>;

// The host's adapter of one step: when the host's class of `self` replaces the step, calls the
// replacement, puts its answer in `answer` and returns true; otherwise returns false having
// run nothing.
template <class Member, class Arguments = typename StepSignature<Member>::Arguments>
struct StepAdapterType;
template <class Member, class... A>
struct StepAdapterType<Member, std::tuple<A...>> {
  using Signature = StepSignature<Member>;
  using type = bool (*)(typename Signature::Owner& self, StepAnswer<typename Signature::Result>& answer,
                        StepArgument<A>... arguments);
};

// A parameter of a step as the host names it, with the whole number a caller who leaves it out
// gets, if the step gives it one: `{"header_footer_tolerance", 0}`.
struct StepParameter {
  const char* name = nullptr;
  std::optional<std::int64_t> default_integer;
  // Whether the parameter takes the caller's keyword options (`**kwargs` in Python), natively a
  // `Json` object or the call's `model::CallOptions`; the last parameter when there is one.
  bool keyword_options = false;

  constexpr StepParameter() = default;
  constexpr StepParameter(const char* parameter_name) : name(parameter_name) {}
  constexpr StepParameter(const char* parameter_name, std::int64_t integer)
      : name(parameter_name), default_integer(integer) {}
};

// The parameter that takes the caller's keyword options: `{"source", keyword_options("kwargs")}`.
constexpr StepParameter keyword_options(const char* name) {
  StepParameter parameter(name);
  parameter.keyword_options = true;
  return parameter;
}

// One row of a step table: the step's name as the host knows it and its parameters.
template <auto Member>
struct Step {
  using Signature = StepSignature<decltype(Member)>;
  using Owner = std::remove_const_t<typename Signature::Owner>;
  static constexpr auto kMember = Member;

  const char* name;
  std::array<StepParameter, Signature::kArity> parameters;
};

template <auto Member>
constexpr Step<Member> step(const char* name,
                            std::array<StepParameter, StepSignature<decltype(Member)>::kArity> parameters = {}) {
  static_assert(!kStaticStep<decltype(Member)>, "a static function is a row made by static_step");
  return {name, parameters};
}

// The row of a step the host shows as a static method of the class (`staticmethod` in Python):
// a static function whose first parameter is the object whose other steps it calls. A host's
// subclass may still replace it, and the class's operations call the replacement.
template <auto Member>
constexpr Step<Member> static_step(const char* name,
                                   std::array<StepParameter, StepSignature<decltype(Member)>::kArity> parameters = {}) {
  static_assert(kStaticStep<decltype(Member)>, "a static step is a static function taking `const Owner*` first");
  return {name, parameters};
}

// Runs our own step `Member` on `owner` (for a static step, with `owner` as the object whose
// other steps it calls).
template <auto Member, class Owner, class... Args>
decltype(auto) run_own_step(Owner& owner, Args&&... args) {
  if constexpr (kStaticStep<decltype(Member)>) return Member(&owner, std::forward<Args>(args)...);
  else return std::invoke(Member, owner, std::forward<Args>(args)...);
}

template <class First, class... Rows>
constexpr std::tuple<First, Rows...> step_table(First first, Rows... rows) {
  static_assert((std::is_same_v<typename Rows::Owner, typename First::Owner> && ...),
                "a step table holds the steps of one class");
  return {first, rows...};
}

// The steps of `Owner`, specialised beside the class; none by default.
template <class Owner>
inline constexpr std::tuple<> kStepTable{};

// The row of the step `Member` in its class's table (a step missing from it does not compile).
template <auto Member>
constexpr const Step<Member>& step_row() {
  return std::get<Step<Member>>(kStepTable<typename Step<Member>::Owner>);
}

// The host's adapter of a step, set by the host when it binds the step's class.
template <auto Member>
inline typename StepAdapterType<decltype(Member)>::type step_adapter = nullptr;

// The process-wide id of a step.
template <auto Member>
inline const std::size_t step_id = next_step_id();

// Calls the step `Member` on `self`: the host's replacement when there is one, else ours.
template <auto Member, class Self, class... Args>
decltype(auto) call_step(Self& self, Args&&... args) {
  using Row = Step<Member>;
  using Result = typename Row::Signature::Result;
  static_assert(std::is_base_of_v<StepOwner, typename Row::Owner>, "a class with steps derives from StepOwner");
  (void)step_row<Member>();  // the step is declared in its class's table
  typename Row::Signature::Owner& owner = self;
  if (const StepMemory* memory = owner.step_memory(); memory && !memory->native(step_id<Member>)) {
    if (const auto adapter = step_adapter<Member>) {
      StepAnswer<Result> answer;
      if (adapter(owner, answer, args...)) {
        if constexpr (std::is_void_v<Result>) return;
        else if constexpr (std::is_reference_v<Result>) return answer->get();
        else return Result(std::move(*answer));
      }
    }
    memory->mark_native(step_id<Member>);
  }
  return run_own_step<Member>(owner, std::forward<Args>(args)...);
}

// The host's test of whether it replaces a step of an object, without calling it; set by the
// host for each class it binds.
template <class Owner>
inline bool (*step_probe)(const Owner& self, const char* name) = nullptr;

// Whether the host replaces the step `Member` of `self` (remembered like a call of the step).
template <auto Member, class Self>
bool step_replaced(const Self& self) {
  using Owner = typename Step<Member>::Owner;
  const Owner& owner = self;
  const StepMemory* memory = owner.step_memory();
  if (!memory || memory->native(step_id<Member>)) return false;
  if (const auto probe = step_probe<Owner>; probe && probe(owner, step_row<Member>().name)) return true;
  memory->mark_native(step_id<Member>);
  return false;
}

// Whether the host replaces any step of `Owner`'s table on `self`: an operation that runs its
// steps fused in one pass takes the step-by-step path then.
template <class Owner, class Self>
bool any_step_replaced(const Self& self) {
  return std::apply([&](const auto&... row) { return (step_replaced<std::decay_t<decltype(row)>::kMember>(self) || ...); },
                    kStepTable<Owner>);
}

}  // namespace sorvane::common
