#pragma once
// Open values (metadata, options, JSON files) keep member order and tell integers from reals.
// An object's members are kept in insertion order by OrderedMembers, which moves them rather than
// copying them when the object grows or loses a member.
//
// A value is torn down without taking memory (json_teardown.cpp). The JSON library's own teardown
// first moves a container's members onto a stack it allocates, from a destructor that may not
// throw: once memory has run out, dropping any value with members on any path (a scope left while
// unwinding from the lack of memory, an assignment over it, an erased member) would end the
// process. Declared here, before any use of the type, so every part of the library gets it.

#include <nlohmann/json.hpp>

#include "base/ordered_members.hpp"

namespace sorvane {
using Json = nlohmann::basic_json<json_members::OrderedMembers>;
}  // namespace sorvane

// The teardown of the library's value type, in place of the JSON library's own for this one
// instantiation. The JSON library this is written against keeps a value's storage in a union with
// this member; a later one that renames it fails to build here rather than silently tearing down
// its own way.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "the value teardown is written for the 3.11 series of the JSON library");
template <>
void sorvane::Json::json_value::destroy(nlohmann::detail::value_t t);
