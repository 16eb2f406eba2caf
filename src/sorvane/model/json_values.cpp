/*
 * Both functions switch on the stored JSON type, so no value is converted or changed to answer.
 * The document parsers use them as a pair: is_truthy decides whether a style entry counts as
 * given, and host_type_name names the type in the error for one they refuse.
 */
#include "sorvane/model/json_values.hpp"

#include <cstdint>

namespace sorvane {

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and so counts as true, while -0.0 equals it and counts as false.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    // Json::empty() is false for every string, the empty one included: test the text itself.
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    case Json::value_t::binary: return !value.get_binary().empty();
    default: return true;
  }
}

std::string host_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "bytes";
  }
}

}  // namespace sorvane
