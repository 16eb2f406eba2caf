#pragma once
// How the host sees a JSON value once converted: its truth value and the name of its type, and
// the two kinds of host values that plain JSON cannot hold and that travel as binary values
// with a subtype of their own:
//  - an integer beyond 64 bits, as its decimal digits ("-" first when negative), so that it
//    reads, renders and writes back exactly;
//  - a host object the core does not read (bytes, a date, a decimal, any object), as a handle
//    the host boundary resolves back to the very object it was given. The payload is the
//    boundary's own (16 bytes) followed by the object's type name, so that the core can name
//    the type in an error without understanding the handle.
// A binary value without a subtype is plain bytes, or, for call options, the type name of an
// option value that has no JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"

namespace sorvane {

inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x80;
inline constexpr std::uint64_t HOST_OBJECT_SUBTYPE = 0x81;
inline constexpr size_t HOST_OBJECT_HANDLE_SIZE = 16;

// A binary value holding the digits of an integer (no check that they are digits).
Json big_integer(std::string_view digits);

// Whether the value is an integer kept as digits: the subtype above, or a binary value without
// subtype that holds nothing but an optional "-" and digits.
bool is_big_integer(const Json& value);

// The digits of a big integer (the value must satisfy is_big_integer).
std::string big_integer_digits(const Json& value);

bool is_host_object(const Json& value);

// The type name a host object handle carries ("object" when it carries none).
std::string host_object_type_name(const Json& value);

// Whether every text in the value, member names included, is strict UTF-8: no lone surrogate
// or stray byte, which the core keeps in forms of their own. Walks containers with a stack of
// its own, so any depth is safe.
bool texts_are_utf8(const Json& value);

// TypeError "Object of type UUID in default_hyperparameters['seed'] is not JSON serializable"
// for the first value within `value` (itself, or a member at any depth) that has no JSON form:
// a host object held by handle, or binary data without subtype (bytes, or the type name of an
// option value that had no JSON form). Big integers have one. `name` names the value; members
// are shown as the host indexes them. Walks with a stack of its own.
void require_json_form(const Json& value, std::string_view name);

// The host's truth value: null, false, zero, empty text, empty lists, objects and bytes are
// false; everything else (NaN, big integers and host objects included) is true.
bool is_truthy(const Json& value);

// The host's type name of the value: "NoneType", "bool", "int", "float", "str", "list", "dict",
// "bytes" for binary data, and for the two kinds above "int" and the object's own type name.
std::string host_type_name(const Json& value);

// The TypeError for a value given where a dictionary belongs: "<what> must be a dictionary, not
// list". A host dictionary with a key that is not a str has no JSON form and travels as a held
// object, so for a held object the message asks for str keys: "must be a dictionary, not dict"
// would contradict itself.
TypeError not_a_dictionary(std::string_view what, const Json& value);

// A value as the host's str() shows it in messages and log lines: text as it is, None, True,
// False, reals and big integers as their literals, a held object as the host's str() of it
// (see set_host_object_text; "<type object>" when the host cannot tell), other values as JSON
// text.
std::string display_text(const Json& value);

// The host's str() of a value, the text identifiers are made of (a file id in a chunk id):
// text as it is, numbers, None, True and False as their literals, lists and dictionaries as
// their repr(), a held object as the host's str() of it.
std::string host_str(const Json& value);

// The host's repr() of a value ({'a': 1, 'b': True}), for log lines.
std::string host_repr(const Json& value);

// How the host boundary gives the str() (or, with `repr`, the repr()) of the object behind a
// host object handle; nullopt when it cannot (the object is gone). Set once by the boundary
// when it loads; without one, a held object shows as "<type object>".
using HostObjectText = std::optional<std::string> (*)(const Json& handle, bool repr);
void set_host_object_text(HostObjectText text);

// An integer of any size (not a truth value) held at the bounds of a 64-bit integer: a big
// integer stands at the end of its sign. nullopt for any other value.
std::optional<std::int64_t> saturated_integer(const Json& value);

// A number of any kind (not a truth value) as a real: an integer beyond the range of a real is
// an infinity of its sign. nullopt for any other value.
std::optional<double> real_number(const Json& value);

// Frees the members of a value now, deepest first, without needing any memory (the block it asks
// for now and then, to have the allocator merge what was freed, goes back at once and may be
// refused), and leaves it an empty container (a value that is no container stays as it is). Every
// value is torn down this way when it is dropped (json.hpp); this is for a value given up while
// its holder lives on.
void release_json(Json& value) noexcept;

}  // namespace sorvane
