/*
 * Carries the PDF table loaders from an open document to their JSON result: pages are read and
 * turned into table objects, grids become table elements, and the elements are serialised alone or
 * merged with those of an earlier loader.
 */
#include "sorvane/loader/pdf/table_elements.hpp"

#include "platform/dataframe/pipe_table.hpp"
#include "platform/pdf_layout/pdf_document_error.hpp"
#include "platform/pdf_tables/table_finder.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

TablePdf::TablePdf(const std::string& path) : path_(path), document_(path) { document_.set_read_paths(true); }

platform::pdf_tables::Page TablePdf::page(int index) {
  document_.read_page(index, layout_);
  return platform::pdf_tables::page_from_layout(layout_);
}

// Returns normally for every other error, and find() then rethrows the original. The zero-based
// index is reported from one, so index 0 reads "page 1".
void TablePdf::rethrow_too_complex(int index, const std::runtime_error& error) const {
  if (dynamic_cast<const platform::pdf_tables::TablesTooComplexError*>(&error))
    throw platform::pdf_layout::PDFDocumentError(path_, "page " + std::to_string(index + 1) + ": " + error.what());
}

Json grid_json(const Table& grid) {
  Json out = Json::array();
  for (const auto& row : grid) out.push_back(Json(row));
  return out;
}

// Only these three fields are taken from `base`, which stays unchanged, so one `base` can serve
// every table of a load.
ElementHandle make_table_element(const Table& raw_table, const model::ElementMetadata& base, const Json& keys) {
  model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
  for (auto it = keys.begin(); it != keys.end(); ++it) metadata.set(it.key(), it.value());
  metadata.set("raw_table", grid_json(raw_table));
  return std::make_shared<model::Element>(platform::dataframe::to_markdown(raw_table), std::string(model::TABLE),
                                          std::move(metadata));
}

Json merge_tables(ElementHandles tables, const Json& loaded_elements, const model::CallOptions& options,
                  bool keep_unheld_words) {
  // Anything but a non-empty array, null included, counts as no earlier elements; `options` and
  // `keep_unheld_words` then have no effect.
  if (!loaded_elements.is_array() || loaded_elements.empty()) return handles_to_list_dict(tables);
  ElementHandles earlier = to_handles(model::Element::from_list_dict(loaded_elements));
  return handles_to_list_dict(keep_unheld_words ? merge_keeping_unheld_words(tables, earlier, options)
                                                : merge_loaded_elements_by_coordinates(tables, earlier, options));
}

}  // namespace sorvane::loader::pdf
