#pragma once
// The names a host gives the replaceable steps of a class, declared beside the class as an enum
// and a table. Kept apart from the host machinery (sorvane/common/host_overrides.hpp) so that a
// class of any layer can declare its steps, the stand-ins for outside libraries included.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace sorvane::common {

// The host's name of each step of `Step`, an enum whose values run from 0 to `Step::kCount`
// (excluded). Made from {step, name} pairs in any order; every step must be named exactly once
// and by a name no other step has, or the table is refused (in a constant: it does not compile).
template <class Step>
class StepNames {
 public:
  static constexpr std::size_t kSize = static_cast<std::size_t>(Step::kCount);
  struct Entry {
    Step step;
    const char* name;
  };

  constexpr StepNames(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
      const auto index = static_cast<std::size_t>(entry.step);
      if (index >= kSize) throw std::invalid_argument("a step outside its enum is named");
      if (names_[index]) throw std::invalid_argument("a step is named twice");
      if (!entry.name || !*entry.name) throw std::invalid_argument("a step is given an empty name");
      for (const char* other : names_)
        if (other && std::string_view(other) == entry.name)
          throw std::invalid_argument("two steps are given one name");
      names_[index] = entry.name;
    }
    for (const char* name : names_)
      if (!name) throw std::invalid_argument("a step has no name");
  }

  constexpr const char* operator[](Step step) const { return names_[static_cast<std::size_t>(step)]; }

 private:
  std::array<const char*, kSize> names_{};
};

}  // namespace sorvane::common
