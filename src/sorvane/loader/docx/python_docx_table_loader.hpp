#pragma once
// Swaps the table elements of an earlier DOCX loader's result for the tables a section-by-
// section reading of the same file gives (grid with merged cells repeated), matched by their
// cell texts. Without earlier elements the multi-column tables of that reading are returned.

#include <map>
#include <string>
#include <vector>

#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::docx {

// A subclass's own table helpers are the steps `load` runs.
enum class PythonDOCXTableLoaderStep {
  kFilterTableElements,
  kFindMatchingMergedTable,
  kGetTableContentCount,
  kIsTableMatch,
  kCount
};
constexpr common::StepNames<PythonDOCXTableLoaderStep> step_names(PythonDOCXTableLoaderStep) {
  return {{PythonDOCXTableLoaderStep::kFilterTableElements, "_filter_table_elements"},
          {PythonDOCXTableLoaderStep::kFindMatchingMergedTable, "_find_matching_merged_table"},
          {PythonDOCXTableLoaderStep::kGetTableContentCount, "_get_table_content_count"},
          {PythonDOCXTableLoaderStep::kIsTableMatch, "_is_table_match"}};
}

class PythonDOCXTableLoader : public BaseLoader {
 public:
  // The file is read through PythonDOCXLoader, whose extension check applies. Only the option
  // `original_source` is read.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "PythonDOCXTableLoader"; }

  using ContentCount = std::map<std::string, std::int64_t>;

  // The table elements whose grid's first row has two or more cells, in order.
  static std::vector<model::Element> filter_table_elements(const std::vector<model::Element>& elements);
  // How often each non-blank cell text (stripped) occurs in the grid; TypeError for a grid that is
  // not a list of lists of texts.
  static ContentCount get_table_content_count(const Json& raw_table);
  // Same distinct texts, none more often in `table` than in `merged_table`.
  static bool is_table_match(const ContentCount& table, const ContentCount& merged_table);
  // The position of the first candidate matching the table, or -1.
  static std::ptrdiff_t find_matching_merged_table(const model::Element& table,
                                                   const std::vector<model::Element>& merged_table);

  // The steps of `load` that a derived class may replace, each running the static above; the
  // matching runs the counting and comparing steps.
  virtual std::vector<model::Element> table_elements_of(const std::vector<model::Element>& elements) const {
    return filter_table_elements(elements);
  }
  virtual std::ptrdiff_t matching_table_of(const model::Element& table,
                                           const std::vector<model::Element>& merged_table) const;
  virtual ContentCount content_count_of(const Json& raw_table) const { return get_table_content_count(raw_table); }
  virtual bool tables_match(const ContentCount& table, const ContentCount& merged_table) const {
    return is_table_match(table, merged_table);
  }
};

}  // namespace sorvane::loader::docx
