/*
 * Turns the ruled tables of a PDF into table elements and passes them, with the elements of an
 * earlier loader, to the merge. For each page the extraction step drops the larger rectangles,
 * finds tables in what is left, reads them as grids, cleans those and builds one element per grid
 * that survives. The steps reach each other through call_step, so a subclass's replacement runs in
 * place of the method here. Grids and found tables travel as two parallel lists, and a position in
 * one must mean the same table in the other.
 */
#include "sorvane/loader/pdf/pdf_plumber_loader.hpp"

#include "sorvane/loader/pdf/table_elements.hpp"
#include "sorvane/model/element.hpp"
#include "base/errors.hpp"

namespace sorvane::loader::pdf {

namespace tables = platform::pdf_tables;

// True means the object stays. A rectangle of 0.5 by 200 is kept because one side is below 1,
// while one of 1 by 200 is removed; objects of other types stay whatever their size.
bool PDFPlumberLoader::reject_2d_rects(const tables::PageObject& obj) const {
  const bool rect = obj.type == tables::PageObject::Type::Rect;
  const bool thin = obj.width < 1 || obj.height < 1;
  return !rect || thin;
}

std::pair<std::vector<Table>, std::vector<tables::Table>> PDFPlumberLoader::filter_table(
    const std::vector<tables::Grid>& raw_tables, const std::vector<tables::Table>& tables_found) const {
  // The loop below reads both lists with one index, so unequal lengths would run past the end of
  // the shorter list or leave tables unread.
  if (raw_tables.size() != tables_found.size())
    throw ValueError("_filter_table takes one table per grid, not " + std::to_string(tables_found.size()) + " for " +
                     std::to_string(raw_tables.size()));
  std::pair<std::vector<Table>, std::vector<tables::Table>> out;
  for (size_t i = 0; i < raw_tables.size(); ++i) {
    Table grid;
    for (const auto& row : raw_tables[i]) {
      std::vector<std::string> cells;
      for (const auto& cell : row) {
        std::string text = cell.value_or("");
        for (char& c : text)
          if (c == '\n') c = ' ';
        cells.push_back(std::move(text));
      }
      grid.push_back(std::move(cells));
    }
    Table trimmed = trim_table_empty_cells(grid);
    // Skipping before either push keeps the two results aligned: if the second of three grids is
    // blank, the output holds grids 0 and 2 with tables 0 and 2.
    if (trimmed.empty()) continue;
    out.first.push_back(std::move(trimmed));
    out.second.push_back(tables_found[i]);
  }
  return out;
}

model::Element PDFPlumberLoader::create_table_element(const Table& raw_table, const tables::Table& table,
                                                      const model::ElementMetadata& element_metadata,
                                                      const tables::Page& page) const {
  const auto c = bbox_to_coordinates({table.bbox[0], table.bbox[1], table.bbox[2], table.bbox[3]});
  Json keys = Json::object();
  keys["coordinates"] = Json::array({c[0], c[1], c[2], c[3]});
  // Sizes are rounded to whole units with halves going to the even neighbour, so a width of 612.5
  // is stored as 612.
  keys["layout_width"] = round_half_even(page.width);
  keys["layout_height"] = round_half_even(page.height);
  keys["page_number"] = page.page_number;
  return *make_table_element(raw_table, element_metadata, keys);
}

std::vector<model::Element> PDFPlumberLoader::extract_tables_from_page(
    const tables::Page& page, const model::ElementMetadata& element_metadata) const {
  // Only the search and the reading of cells use the narrowed page; the elements take their size
  // and number from the page as it was passed in.
  const tables::Page narrowed =
      page.filter([this](const tables::PageObject& obj) { return common::call_step<&PDFPlumberLoader::reject_2d_rects>(*this, obj); });
  const tables::TableSettings settings;  // the "lines" strategy both ways
  const std::vector<tables::Table> found = tables::find_tables(narrowed, settings);
  std::vector<tables::Grid> grids;
  // One grid per found table, in the same order, which is the pairing filter_table insists on.
  for (const tables::Table& table : found) grids.push_back(tables::extract_table(narrowed, table, settings));
  auto [raw_tables, kept] = common::call_step<&PDFPlumberLoader::filter_table>(*this, grids, found);
  // A replaced cleaning answers the pairs itself.
  if (raw_tables.size() != kept.size())
    throw ValueError("_filter_table must give as many tables as grids, not " + std::to_string(kept.size()) + " for " +
                     std::to_string(raw_tables.size()));
  std::vector<model::Element> out;
  for (size_t i = 0; i < raw_tables.size(); ++i)
    out.push_back(common::call_step<&PDFPlumberLoader::create_table_element>(*this, raw_tables[i], kept[i],
                                                                             element_metadata, page));
  return out;
}

Json PDFPlumberLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  return load_with(source, loaded_elements, options);
}

Json PDFPlumberLoader::load_with(const std::string& source, const Json& loaded_elements, const model::CallOptions& call_options) {
  const Json& options = call_options.json();
  validate_file_extension(source, {"PDF"}, "PDF Plumber Loader");
  check_loaded_elements(loaded_elements, "PDFPlumberLoader");
  const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  ElementHandles elements;
  {
    // The inner block ends the document's life before merge_tables, which may run a combiner
    // supplied by the caller.
    TablePdf document(source);
    for (int index = 0; index < document.page_count(); ++index) {
      const tables::Page page = document.page(index);
      for (auto& element : document.find(index, [&] {
             return common::call_step<&PDFPlumberLoader::extract_tables_from_page>(*this, page, base);
           }))
        elements.push_back(std::make_shared<model::Element>(std::move(element)));
    }
  }
  return merge_tables(std::move(elements), loaded_elements, call_options);
}

}  // namespace sorvane::loader::pdf
