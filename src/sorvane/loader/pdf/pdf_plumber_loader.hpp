#pragma once
// Loads the ruled tables of a PDF file as table elements, merged into the earlier loader's
// text elements by coordinates.

#include <string>
#include <utility>
#include <vector>

#include "platform/pdf_tables/page_objects.hpp"
#include "platform/pdf_tables/table_finder.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

class PDFPlumberLoader : public BaseLoader {
 public:
  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before the file is opened). Each page loses its rectangles
  // of at least 1 by 1 unit; its tables are found from lines (table_finder.hpp, default
  // tolerances) and each whose grid keeps a row after cleaning (line breaks become blanks,
  // empty positions ""; trailing blank cells and blank rows trimmed) becomes one table
  // element with coordinates, layout_width, layout_height, page_number and raw_table. With
  // earlier elements, the tables are merged into them (all options go to the merge);
  // without, they come back alone, by page. A missing file raises OSError, a file that is no
  // readable PDF PDFDocumentError; the document is closed on every path.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The load itself: the merge calls back a combiner the caller gave (option merge_element_with_duplicates).
  Json load_with(const std::string& source, const Json& loaded_elements,
                 const model::CallOptions& call_options) override;
  std::string type_name() const override { return "PDFPlumberLoader"; }

  // Steps of the load, each replaceable by a host's subclass.
  // Whether an object stays on the page for table finding: all but rectangles at least 1 wide
  // and 1 high.
  bool reject_2d_rects(const platform::pdf_tables::PageObject& obj) const;
  // The grids cleaned and trimmed, paired with their tables; grids left empty are dropped with
  // their tables.
  std::pair<std::vector<Table>, std::vector<platform::pdf_tables::Table>> filter_table(
      const std::vector<platform::pdf_tables::Grid>& raw_tables,
      const std::vector<platform::pdf_tables::Table>& tables) const;
  model::Element create_table_element(const Table& raw_table, const platform::pdf_tables::Table& table,
                                      const model::ElementMetadata& element_metadata,
                                      const platform::pdf_tables::Page& page) const;
  std::vector<model::Element> extract_tables_from_page(const platform::pdf_tables::Page& page,
                                                       const model::ElementMetadata& element_metadata) const;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::PDFPlumberLoader> = step_table(
    step<&loader::pdf::PDFPlumberLoader::reject_2d_rects>("_reject_2d_rects", {"obj"}),
    step<&loader::pdf::PDFPlumberLoader::filter_table>("_filter_table", {"raw_tables", "tables"}),
    step<&loader::pdf::PDFPlumberLoader::create_table_element>("_create_table_element",
                                                                {"raw_table", "table", "element_metadata", "page"}),
    step<&loader::pdf::PDFPlumberLoader::extract_tables_from_page>("_extract_tables_from_page",
                                                                    {"page", "element_metadata"}));
}  // namespace sorvane::common
