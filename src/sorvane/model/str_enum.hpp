#pragma once
// String-valued enumerations: each member has a name and a text, and compares by its text in
// Python. Specialise `StrEnumTraits<E>` with the member table in declaration order.

#include <array>
#include <optional>
#include <string_view>

namespace sorvane::model {

struct StrEnumMember {
  std::string_view name;
  std::string_view text;
};

template <class E>
struct StrEnumTraits;  // static constexpr std::string_view type_name; static constexpr std::array members;

template <class E>
constexpr std::string_view text_of(E member) {
  return StrEnumTraits<E>::members[static_cast<size_t>(member)].text;
}

template <class E>
constexpr std::optional<E> member_of(std::string_view text) {
  const auto& members = StrEnumTraits<E>::members;
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].text == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace sorvane::model
