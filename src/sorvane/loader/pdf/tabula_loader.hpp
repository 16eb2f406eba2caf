#pragma once
// Loads the tables of a PDF file, page by page, the way the usual Java table extractor finds
// them by default (ruled areas by lattice, aligned text by stream), merged into the earlier
// loader's text elements by coordinates.

#include <cstdint>
#include <string>

#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

// A subclass's own `_dict_to_table` is the step `load` runs for each table.
enum class TabulaLoaderStep { kDictToTable, kCount };
constexpr common::StepNames<TabulaLoaderStep> step_names(TabulaLoaderStep) {
  return {{TabulaLoaderStep::kDictToTable, "_dict_to_table"}};
}

class TabulaLoader : public BaseLoader {
 public:
  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before the file is opened). Each page's tables
  // (platform/pdf_tables/tabula_extractor.hpp) become table elements with coordinates (the
  // table's left, right, bottom and top, rounded half to even), page_number and raw_table (no
  // layout size); a "stream" table first loses its placeholder cells (the cells after one move
  // left). Grids left empty after trimming give no element. With earlier elements, the tables
  // are merged into them (all options go to the merge). The document is closed on every path.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The load itself: the merge calls back a combiner the caller gave (option merge_element_with_duplicates).
  Json load_with(const std::string& source, const Json& loaded_elements,
                 const model::CallOptions& call_options) override;
  std::string type_name() const override { return "TabulaLoader"; }

  // The texts of a table's cells, row by row, as they are.
  static Table _dict_to_table(const Json& table);
  // With `steps`, each table's cells come from its `table_of` (a derived class's own, say).
  static ElementHandles _extract_table_elements(const Json& json_tables, const model::ElementMetadata& element_metadata,
                                                int64_t page_number, const TabulaLoader* steps = nullptr);

  // The step of `load` that a derived class may replace: `_dict_to_table`.
  virtual Table table_of(const Json& table) const { return _dict_to_table(table); }
};

}  // namespace sorvane::loader::pdf
