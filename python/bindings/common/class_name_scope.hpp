#pragma once
// The class name of a bound native object whose call runs on this thread, read while the call
// still held the GIL.

#include <string>
#include <utility>

namespace sorvane::bindings {

// The native work asks for its object's class name once the GIL is let go: loggers and results
// are named after the Python class, so a subclass written in Python logs under its own name.
// Asking Python then would take the GIL back in the middle of the work, behind every other
// thread's conversion; the binding reads the name before it lets the GIL go and keeps it here
// for the call. `Base` is the native base class whose pointer the name is kept and found by.
template <class Base>
class ClassNameScope {
 public:
  ClassNameScope(const Base& object, std::string name)
      : previous_(current_), object_(&object), name_(std::move(name)) {
    current_ = this;
  }
  ~ClassNameScope() { current_ = previous_; }
  ClassNameScope(const ClassNameScope&) = delete;
  ClassNameScope& operator=(const ClassNameScope&) = delete;

  // The name read for `object` by a call in progress on this thread, or nullptr.
  static const std::string* of(const Base& object) {
    for (const ClassNameScope* scope = current_; scope; scope = scope->previous_)
      if (scope->object_ == &object) return &scope->name_;
    return nullptr;
  }

 private:
  static inline thread_local const ClassNameScope* current_ = nullptr;
  const ClassNameScope* previous_;
  const Base* object_;
  std::string name_;
};

}  // namespace sorvane::bindings
