#pragma once
// Steps of a native operation that the host running the library may replace: an interpreter
// whose classes derive from ours can give its own method for a step (a parser's filter, say).
// The native object names its steps by an enum with a name table, asks the host once per object
// and step whether the step is replaced, and from then on runs a step the host left alone
// without entering the host at all (for Python: without taking the GIL).

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/step_names.hpp"

namespace sorvane::common {

// The host's side, implemented once per host. `Replacement` is what the host gives for a step
// it replaces (for Python, the bound method).
template <class Replacement>
class HostOverrides {
 public:
  // A callable of the caller's, by reference: valid for the call it is passed to.
  class Run {
   public:
    template <class F>
      requires(!std::is_same_v<std::remove_cvref_t<F>, Run>)
    Run(F&& f)  // NOLINT(google-explicit-constructor): made where a lambda is passed
        : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          invoke_([](void* callable, Replacement& replacement) {
            (*static_cast<std::remove_reference_t<F>*>(callable))(replacement);
          }) {}
    void operator()(Replacement& replacement) const { invoke_(callable_, replacement); }

   private:
    void* callable_;
    void (*invoke_)(void*, Replacement&);
  };

  // Looks the step `name` up on the object this host stands for. When the host replaces it,
  // runs `run(replacement)` inside the host (holding what the host needs held) and answers
  // true; otherwise answers false, having run nothing. An error of the replacement reaches the
  // caller as the core's error.
  virtual bool run_if_replaced(const char* name, Run run) const = 0;

 protected:
  ~HostOverrides() = default;
};

// One object's memory of one step: once the host was found not to replace the step, it runs
// natively without asking the host again. A step the host replaces is looked up on every call,
// so the replacement in force is the one called. Like a host's own cache of methods not
// replaced, a replacement added after the first call of the step on an object is not seen by
// that object.
class ReplaceableStep {
 public:
  ReplaceableStep() = default;
  // A copy is another object: it asks the host for itself.
  ReplaceableStep(const ReplaceableStep&) noexcept {}
  ReplaceableStep& operator=(const ReplaceableStep&) noexcept { return *this; }

  // `replaced(replacement)` through `host` when the host replaces the step `name`, otherwise
  // `native()`; the result of whichever ran.
  template <class Replacement, class Replaced, class Native>
  auto call(const HostOverrides<Replacement>& host, const char* name, Replaced&& replaced, Native&& native)
      -> decltype(native()) {
    using Result = decltype(native());
    if (!native_.load(std::memory_order_acquire)) {
      if constexpr (std::is_void_v<Result>) {
        if (host.run_if_replaced(name, [&](Replacement& replacement) { replaced(replacement); })) return;
      } else {
        std::optional<Result> result;
        if (host.run_if_replaced(name, [&](Replacement& replacement) { result.emplace(replaced(replacement)); }))
          return std::move(*result);
      }
      native_.store(true, std::memory_order_release);
    }
    return native();
  }

 private:
  std::atomic<bool> native_{false};
};

// The replaceable steps of one object, named by `Step`; `step_names(Step{})`, found beside the
// enum, gives their table (a constexpr function, so that a faulty table does not compile).
template <class Step>
class ReplaceableSteps {
 public:
  static constexpr StepNames<Step> kNames = step_names(Step{});

  // `replaced(replacement)` through `host` when the host replaces `step`, otherwise `native()`.
  template <class Replacement, class Replaced, class Native>
  auto call(const HostOverrides<Replacement>& host, Step step, Replaced&& replaced, Native&& native)
      -> decltype(native()) {
    return steps_[static_cast<std::size_t>(step)].call(host, kNames[step], std::forward<Replaced>(replaced),
                                                       std::forward<Native>(native));
  }

  // Whether the host replaces `step` (remembered like a call of the step).
  template <class Replacement>
  bool replaced(const HostOverrides<Replacement>& host, Step step) {
    return call(host, step, [](Replacement&) { return true; }, [] { return false; });
  }

 private:
  std::array<ReplaceableStep, StepNames<Step>::kSize> steps_{};
};

}  // namespace sorvane::common
