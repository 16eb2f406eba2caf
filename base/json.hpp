#pragma once
// Open values (metadata, options, JSON files) keep member order and tell integers from reals.
// An object's members are kept in insertion order by OrderedMembers, which moves them rather than
// copying them when the object grows or loses a member.

#include <nlohmann/json.hpp>

#include "base/ordered_members.hpp"

namespace sorvane {
using Json = nlohmann::basic_json<json_members::OrderedMembers>;
}  // namespace sorvane
