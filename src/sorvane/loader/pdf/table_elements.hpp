#pragma once
// What the PDF table loaders share: opening a document with its paths, the table element
// (markdown text and the grid), and handing the tables to the merge with earlier elements.

#include <memory>
#include <string>
#include <vector>

#include "platform/pdf_layout/pdf_document.hpp"
#include "platform/pdf_tables/page_objects.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "base/json.hpp"

namespace sorvane::loader::pdf {

// A document whose pages are read with their painted paths, as table finders need them.
class TablePdf {
 public:
  explicit TablePdf(const std::string& path);
  int page_count() const { return document_.page_count(); }
  // Page `index` (zero-based) as table objects; the layout's room is reused between pages.
  platform::pdf_tables::Page page(int index);
  // Runs a table finder on a page, reporting a page too complex for it against the document
  // (PDFDocumentError), as the layout layer reports its own limits.
  template <class F>
  auto find(int index, F&& finder) -> decltype(finder()) {
    try {
      return finder();
    } catch (const std::runtime_error& error) {
      rethrow_too_complex(index, error);
      throw;
    }
  }

 private:
  void rethrow_too_complex(int index, const std::runtime_error& error) const;
  std::string path_;
  platform::pdf_layout::PdfDocument document_;
  platform::pdf_layout::PageLayout layout_;
};

// A table element: the grid's markdown text (column and row positions as labels, cells as they
// are with "|" escaped), structure "table", and the base metadata's three fields followed by
// `keys` (an object, in its order) and `raw_table`.
ElementHandle make_table_element(const Table& raw_table, const model::ElementMetadata& base, const Json& keys);

Json grid_json(const Table& grid);

// The tables alone when there are no earlier elements; otherwise the merge of the tables into
// the earlier elements, with all the call's options. With `keep_unheld_words` a table replaces
// only the text whose words it holds (merge_keeping_unheld_words).
Json merge_tables(ElementHandles tables, const Json& loaded_elements, const model::CallOptions& options,
                  bool keep_unheld_words = false);

}  // namespace sorvane::loader::pdf
