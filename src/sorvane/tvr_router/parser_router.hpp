#pragma once
// Names the parser family for a loaded element list (a JSON file or a list in memory) from the
// source type of its first element. Never raises for bad content: what it cannot read or
// understand is uncategorized, with a warning.

#include <string>
#include <utility>
#include <vector>

#include "sorvane/model/parser_type.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"

namespace sorvane::tvr_router {

class ParserRouter : public BaseTVRRouter {
 public:
  ParserRouter();

  // `source`: a text is the path of a JSON file holding the element list; any other value is
  // the list itself. No option is read.
  Json route(const Json& source, const Json& options, const platform::logging::Logger& logger) const override;

  // Source type to parser type, in table order.
  const std::vector<std::pair<std::string, model::ParserType>>& source_type_to_parser_type() const {
    return source_type_to_parser_type_;
  }

  // The answer for a source whose elements could not even be handed over (a host value that is
  // not plain data): the invalid-structure warning and uncategorized.
  static Json invalid_structure(const std::string& detail, const platform::logging::Logger& logger);

 private:
  std::vector<std::pair<std::string, model::ParserType>> source_type_to_parser_type_;
};

}  // namespace sorvane::tvr_router
