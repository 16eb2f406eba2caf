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
  static std::vector<std::string> _resolve_columns(const Json& rows, const Json& schema);

  // A value as text: strings unchanged, null empty, booleans "True"/"False", integers in
  // decimal, reals in their shortest round-trip form, lists and objects as compact JSON text
  // with ", " and ": " separators and non-ASCII characters unescaped.
  static std::string _normalize_value(const Json& value);

 private:
};

}  // namespace sorvane::loader::json
