#pragma once
// Loads the tables of a PDF file, page by page, the way the usual Java table extractor finds
// them by default (ruled areas by lattice, aligned text by stream), merged into the earlier
// loader's text elements by coordinates.

#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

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

  // Steps of the load, each replaceable by a host's subclass.
  Table dict_to_table(const Json& table) const { return _dict_to_table(table); }
  // The table elements of one page's tables, in their order; each grid through `dict_to_table`.
  std::vector<model::Element> extract_table_elements(const Json& json_tables,
                                                     const model::ElementMetadata& element_metadata,
                                                     int64_t page_number) const;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::TabulaLoader> = step_table(
    step<&loader::pdf::TabulaLoader::dict_to_table>("_dict_to_table", {"table"}),
    step<&loader::pdf::TabulaLoader::extract_table_elements>("_extract_table_elements",
                                                             {"json_tables", "element_metadata", "page_number"}));
}  // namespace sorvane::common
