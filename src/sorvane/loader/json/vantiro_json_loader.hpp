#pragma once
// Turns a Vantiro crawl record file into one table element per record.

#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::loader::json {

class VantiroJSONLoader : public BaseLoader {
 public:
  // `source` is the path of a crawl record file (a JSON object whose "data" lists the records);
  // `loaded_elements` is ignored. Options read: `schema` (the columns, in order) and
  // `original_source`.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "VantiroJSONLoader"; }

  // The columns: the schema when given (a non-empty list of non-empty texts, else ValueError),
  // otherwise every key of the rows in first-seen order.
  std::vector<std::string> _resolve_columns(const Json& rows, const Json& schema) const;

  // A value as text: strings unchanged, null empty, booleans "True"/"False", integers in
  // decimal, reals in their shortest round-trip form, lists and objects as compact JSON text
  // with ", " and ": " separators and non-ASCII characters unescaped.
  std::string _normalize_value(const Json& value) const;
};

}  // namespace sorvane::loader::json

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::json::VantiroJSONLoader> = step_table(
    step<&loader::json::VantiroJSONLoader::_resolve_columns>("_resolve_columns", {"rows", "schema"}),
    step<&loader::json::VantiroJSONLoader::_normalize_value>("_normalize_value", {"value"}));

}  // namespace sorvane::common
