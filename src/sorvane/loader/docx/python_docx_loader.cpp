#include "sorvane/loader/docx/python_docx_loader.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dataframe/pipe_table.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::docx {

namespace {

model::ElementMetadata copy_base(const model::ElementMetadata& base) {
  return model::ElementMetadata(base.source(), base.source_type(), base.loaded_datetime());
}

// The structure the body's paragraphs are given: none, which is uncategorized.
const std::optional<std::string> kUncategorized;

Json table_json(const Table& table) {
  Json out = Json::array();
  for (const auto& row : table) out.push_back(Json(row));
  return out;
}

}  // namespace

// A table whose cells hold a table, or a heading over more text of its cell or in a table of one
// column, lays out a part of the page: it is not data, so it is not rendered. What its cells
// hold goes on in reading order as the body's content does, paragraphs as text elements and the
// tables held as tables of their own (or laid out in turn), so that headings stay headings, each
// table is rendered once, and no column is padded to the lines of a whole page. A heading that
// is all of its cell in a table of columns is a styled cell of data.
bool PythonDOCXLoader::lays_out_page(const platform::ooxml::DocxTable& table) {
  size_t columns = 0;
  for (const auto& row : table.rows) columns = std::max(columns, row.element_cells.size());
  // Per cell: whether it holds a heading, and how many paragraphs of text.
  std::vector<std::pair<bool, size_t>> cells;
  for (const auto& item : table.content) {
    if (item.nested_table) return true;
    if (cells.size() <= item.cell) cells.resize(item.cell + 1);
    const auto& style = item.paragraph.style_name;
    cells[item.cell].first |= style && parser::document::DOCXParser::is_heading_style(*style);
    cells[item.cell].second += !base::strip_space(item.paragraph.text).empty();
  }
  return std::any_of(cells.begin(), cells.end(), [columns](const auto& cell) {
    return cell.first && (columns < 2 || cell.second > 1);
  });
}

void PythonDOCXLoader::append_table_elements(const platform::ooxml::DocxTable& table,
                                             const model::ElementMetadata& element_metadata,
                                             std::vector<model::Element>& out) const {
  if (!lays_out_page(table)) {
    model::Element element = common::call_step<&PythonDOCXLoader::extract_table_element>(*this, table, element_metadata);
    if (!element.text.empty()) out.push_back(std::move(element));
    return;
  }
  // The reader bounds how deep tables nest, and so this recursion.
  for (const auto& item : table.content) {
    if (item.nested_table) {
      append_table_elements(table.nested.at(*item.nested_table), element_metadata, out);
      continue;
    }
    model::Element element =
        common::call_step<&PythonDOCXLoader::extract_text_element>(*this, item.paragraph, element_metadata, kUncategorized);
    if (!element.text.empty()) out.push_back(std::move(element));
  }
}

Json PythonDOCXLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {"DOCX"}, "PythonDOCX Loader");
  const std::vector<platform::ooxml::DocxSection> sections = platform::ooxml::read_docx_sections(source);
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::DOCX));
  std::vector<model::Element> elements;
  try {
    for (const auto& section : sections)
      for (auto& element : common::call_step<&PythonDOCXLoader::extract_element_per_section>(*this, section, base))
        elements.push_back(std::move(element));
  } catch (const platform::dataframe::TableTooLargeError& error) {
    throw error.for_source(source);
  }
  return model::Element::to_list_dict(std::move(elements));
}

std::vector<model::Element> PythonDOCXLoader::extract_element_per_section(
    const platform::ooxml::DocxSection& section, const model::ElementMetadata& element_metadata) const {
  const std::optional<std::string> header(model::HEADER);
  const std::optional<std::string> footer(model::FOOTER);
  std::vector<model::Element> out;
  for (const auto& paragraph : section.header)
    out.push_back(common::call_step<&PythonDOCXLoader::extract_text_element>(*this, paragraph, element_metadata, header));
  for (const auto& block : section.body) {
    if (const auto* paragraph = std::get_if<platform::ooxml::DocxParagraph>(&block)) {
      model::Element element =
          common::call_step<&PythonDOCXLoader::extract_text_element>(*this, *paragraph, element_metadata, kUncategorized);
      if (!element.text.empty()) out.push_back(std::move(element));
    } else {
      append_table_elements(std::get<platform::ooxml::DocxTable>(block), element_metadata, out);
    }
  }
  for (const auto& paragraph : section.footer)
    out.push_back(common::call_step<&PythonDOCXLoader::extract_text_element>(*this, paragraph, element_metadata, footer));
  return out;
}

model::Element PythonDOCXLoader::extract_text_element(const platform::ooxml::DocxParagraph& element,
                                                      const model::ElementMetadata& element_metadata,
                                                      const std::optional<std::string>& structure) const {
  model::ElementMetadata metadata = copy_base(element_metadata);
  metadata.set("style_name", element.style_name ? Json(*element.style_name) : Json());
  return model::Element(std::string(base::rstrip_space(element.text)),
                        structure && !structure->empty() ? *structure : std::string(model::UNCATEGORIZED_TEXT),
                        std::move(metadata));
}

model::Element PythonDOCXLoader::extract_table_element(const platform::ooxml::DocxTable& element,
                                                       const model::ElementMetadata& element_metadata) const {
  Table grid;
  grid.reserve(element.rows.size());
  for (const auto& row : element.rows) {
    const std::vector<std::string>& cells = row.grid_cells ? *row.grid_cells : row.element_cells;
    std::vector<std::string> texts;
    texts.reserve(cells.size());
    for (const auto& cell : cells) texts.emplace_back(base::strip_space(cell));
    grid.push_back(std::move(texts));
  }
  Table trimmed = trim_table_empty_cells(grid);
  if (trimmed.empty()) return model::Element("", std::string(model::UNCATEGORIZED_TEXT), element_metadata);
  std::string text = platform::dataframe::to_markdown(trimmed);
  model::ElementMetadata metadata = copy_base(element_metadata);
  metadata.set("raw_table", table_json(trimmed));
  return model::Element(std::move(text), std::string(model::TABLE), std::move(metadata));
}

}  // namespace sorvane::loader::docx
