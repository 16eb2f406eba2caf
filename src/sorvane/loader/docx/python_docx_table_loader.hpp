#pragma once
// Swaps the table elements of an earlier DOCX loader's result for the tables a section-by-
// section reading of the same file gives (grid with merged cells repeated), matched by their
// cell texts. Without earlier elements the multi-column tables of that reading are returned.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::docx {

// How often each non-blank cell text occurs in a table.
struct ContentCount : std::map<std::string, std::int64_t> {
  using map::map;
  ContentCount() = default;
  explicit ContentCount(std::map<std::string, std::int64_t> counts) : map(std::move(counts)) {}
};

class PythonDOCXTableLoader : public BaseLoader {
 public:
  // The file is read through PythonDOCXLoader, whose extension check applies. Only the option
  // `original_source` is read.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "PythonDOCXTableLoader"; }

  // The steps of `load`, each running the rule of the same name below; the candidate search
  // counts and compares through the other two steps.
  std::vector<model::Element> filter_table_elements(const std::vector<model::Element>& elements) const {
    return table_candidates(elements);
  }
  std::optional<model::Element> find_matching_merged_table(const model::Element& table,
                                                           const std::vector<model::Element>& merged_table) const;
  ContentCount get_table_content_count(const Json& raw_table) const { return content_count(raw_table); }
  bool is_table_match(const ContentCount& table, const ContentCount& merged_table) const {
    return counts_match(table, merged_table);
  }

  // The table elements whose grid's first row has two or more cells, in order.
  static std::vector<model::Element> table_candidates(const std::vector<model::Element>& elements);
  // How often each non-blank cell text (stripped) occurs in the grid; TypeError for a grid that is
  // not a list of lists of texts.
  static ContentCount content_count(const Json& raw_table);
  // Same distinct texts, none more often in `table` than in `merged_table`.
  static bool counts_match(const ContentCount& table, const ContentCount& merged_table);
  // The position of the first candidate matching the table, or none.
  static std::optional<size_t> first_matching_candidate(const model::Element& table,
                                                        const std::vector<model::Element>& merged_table);
};

}  // namespace sorvane::loader::docx

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::docx::PythonDOCXTableLoader> = step_table(
    step<&loader::docx::PythonDOCXTableLoader::filter_table_elements>("_filter_table_elements", {"elements"}),
    step<&loader::docx::PythonDOCXTableLoader::get_table_content_count>("_get_table_content_count", {"raw_table"}),
    step<&loader::docx::PythonDOCXTableLoader::is_table_match>("_is_table_match", {"table", "merged_table"}),
    step<&loader::docx::PythonDOCXTableLoader::find_matching_merged_table>("_find_matching_merged_table",
                                                                           {"table", "merged_table"}));

}  // namespace sorvane::common
