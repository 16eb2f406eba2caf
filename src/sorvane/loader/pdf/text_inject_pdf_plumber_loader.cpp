#include "sorvane/loader/pdf/text_inject_pdf_plumber_loader.hpp"

#include <map>
#include <optional>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/unspaced_script.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"
#include "sorvane/loader/pdf/table_elements.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

namespace tables = platform::pdf_tables;

namespace {

const Json* metadata_key(const Json& element, const char* key) {
  const auto metadata = element.find("metadata");
  if (metadata == element.end() || !metadata->is_object()) return nullptr;
  const auto found = metadata->find(key);
  return found == metadata->end() ? nullptr : &*found;
}

// A word's font size; missing (or not a number) reads as 0.
Json font_size_of(const Json& word) {
  const Json* size = metadata_key(word, "font_size");
  return size && size->is_number() ? *size : Json(0);
}

std::optional<int64_t> page_of(const Json& word) {
  const Json* page = metadata_key(word, "page_number");
  if (!page) return 0;
  if (page->is_number_integer()) return page->get<int64_t>();
  if (page->is_number_float() && page->get<double>() == static_cast<double>(static_cast<int64_t>(page->get<double>())))
    return static_cast<int64_t>(page->get<double>());
  return std::nullopt;  // on no page
}

// The option's threshold; without one, `paragraph_size()` doubled.
template <class ParagraphSize>
double threshold_of(const Json& options, ParagraphSize&& paragraph_size) {
  if (options.is_object()) {
    const auto found = options.find("font_size_threshold");
    if (found != options.end() && !found->is_null()) {
      // An integer beyond 64 bits is a threshold as well: no font size reaches it.
      const std::optional<double> threshold = real_number(*found);
      if (!threshold) throw TypeError("option 'font_size_threshold' must be a number");
      return *threshold;
    }
  }
  const Json size = paragraph_size();
  if (!size.is_number())
    throw TypeError(std::string(common::step_row<&TextInjectPDFPlumberLoader::get_paragraph_font_size>().name) +
                    " returned " + host_type_name(size) + ", expected float");
  return size.get<double>() * 2;
}

}  // namespace

Json TextInjectPDFPlumberLoader::_get_paragraph_font_size(const Json& elements) {
  std::vector<std::pair<Json, int64_t>> frequency;
  for (const Json& word : elements) {
    const Json size = font_size_of(word);
    auto it = std::find_if(frequency.begin(), frequency.end(), [&](const auto& entry) { return entry.first == size; });
    if (it == frequency.end()) frequency.emplace_back(size, 1);
    else ++it->second;
  }
  if (frequency.empty()) return 0;
  auto best = frequency.begin();
  for (auto it = frequency.begin(); it != frequency.end(); ++it)
    if (it->second > best->second) best = it;
  return best->first;
}

Json TextInjectPDFPlumberLoader::_filter_outlier_elements(const Json& elements, double font_size_threshold) {
  Json out = Json::array();
  for (const Json& word : elements)
    if (font_size_of(word).get<double>() <= font_size_threshold) out.push_back(word);
  return out;
}

std::array<int64_t, 4> TextInjectPDFPlumberLoader::_get_coordinates_from_bbox(const tables::BBox& bbox) {
  return bbox_to_coordinates({bbox[0], bbox[1], bbox[2], bbox[3]});
}

namespace {

Box as_box(const std::array<int64_t, 4>& b) {
  return {static_cast<double>(b[0]), static_cast<double>(b[1]), static_cast<double>(b[2]), static_cast<double>(b[3])};
}

// An element's coordinates as a box: IndexError for fewer than four, TypeError for entries that
// are no numbers.
Box element_box(const Json& e) {
  if (!e.is_array() || e.size() < 4) throw IndexError("list index out of range");
  Box box{};
  for (size_t i = 0; i < 4; ++i) {
    if (!e[i].is_number()) throw TypeError("coordinates must be numbers");
    box[i] = e[i].get<double>();
  }
  return box;
}

// The share of the element inside the box (calculate_object_intersection_over_box_area, where
// points and lines count by position and length). A proper box wholly inside, as most words
// are in their cell, and a box apart from it are answered without the area sums.
double share_in(const Box& e, const Box& b) {
  const bool proper = e[1] >= e[0] && e[2] >= e[3];
  if (proper && e[0] >= b[0] && e[1] <= b[1] && e[2] <= b[2] && e[3] >= b[3]) return 1.0;
  if (e[0] > b[1] || e[1] < b[0] || e[3] > b[2] || e[2] < b[3]) return 0.0;
  return calculate_object_intersection_over_box_area(e, b);
}

constexpr double MORE_THAN = 0.5;  // of a word's box inside a table for the word to belong to it

}  // namespace

bool TextInjectPDFPlumberLoader::_is_element_inside_box(const Json& e, const std::array<int64_t, 4>& b) {
  return share_in(element_box(e), as_box(b)) > MORE_THAN;
}

namespace {

// Placement on a pool of words held elsewhere: fills a copy of the grid, keeps in `pool` the
// words the table did not take (in order). With `steps`, the boxes and the test of a word
// against the table's box are theirs.
tables::Grid inject(const tables::Grid& extracted_table, const tables::Table& table, std::vector<const Json*>& pool,
                    int64_t page_number, const TextInjectPDFPlumberLoader* steps = nullptr) {
  // Each cell knows its grid position; the grid must agree with the table's cells.
  const size_t cell_count = table.cells.size();
  std::vector<std::optional<std::pair<size_t, size_t>>> position(cell_count);
  for (size_t r = 0; r < table.rows.size(); ++r)
    for (size_t c = 0; c < table.rows[r].size(); ++c)
      if (const auto& index = table.rows[r][c]) {
        if (*index >= cell_count || position[*index]) throw ValueError("a table's grid does not match its cells");
        position[*index] = std::pair{r, c};
      }
  size_t filled_positions = 0;
  for (const auto& row : extracted_table)
    for (const auto& cell : row) filled_positions += cell.has_value();
  if (filled_positions != cell_count) throw ValueError("a table's grid does not match its cells");
  for (const auto& p : position) {
    if (!p || p->first >= extracted_table.size() || p->second >= extracted_table[p->first].size() ||
        !extracted_table[p->first][p->second])
      throw ValueError("a table's grid does not match its cells");
  }

  auto coordinates_of = [&](const tables::BBox& bbox) {
    if (!steps) return TextInjectPDFPlumberLoader::_get_coordinates_from_bbox(bbox);
    const std::vector<int64_t> c =
        common::call_step<&TextInjectPDFPlumberLoader::get_coordinates_from_bbox>(*steps, std::vector<double>(bbox.begin(), bbox.end()));
    if (c.size() != 4) throw ValueError("_get_coordinates_from_bbox must give four coordinates");
    return std::array<int64_t, 4>{c[0], c[1], c[2], c[3]};
  };
  const std::array<int64_t, 4> table_box = coordinates_of(table.bbox);
  const Box table_coordinates = as_box(table_box);
  std::vector<Box> cells_coordinates;
  cells_coordinates.reserve(cell_count);
  for (const tables::BBox& cell : table.cells) cells_coordinates.push_back(as_box(coordinates_of(cell)));
  std::vector<std::string> cells_content(cell_count);
  static const Json no_coordinates = Json::array();
  size_t kept = 0;
  // A word belongs to the table when more than half of its box lies in the table's box, and
  // then to the cell that holds the largest part of its box (the first of the table's cells on
  // a tie). Word boxes are glyph boxes: set tightly in a cell they poke a fraction of a unit
  // over its ruling, and after rounding a whole unit, so demanding the whole box inside a
  // cell would drop such words from the table, and the merge would then drop the text lines
  // the table covers: the words would be gone from the document. A word that overflows its
  // cell still lands in the cell holding most of it; one that touches no cell (in a hole of
  // the table's outline) stays in the pool.
  for (const Json* word : pool) {
    bool placed = false;
    if (page_of(*word) == page_number) {
      const Json* found = metadata_key(*word, "coordinates");
      const Box coordinates = element_box(found ? *found : no_coordinates);
      const bool in_table =
          steps ? common::call_step<&TextInjectPDFPlumberLoader::is_element_inside_box>(
                      *steps, found ? *found : no_coordinates, std::vector<int64_t>(table_box.begin(), table_box.end()))
                : share_in(coordinates, table_coordinates) > MORE_THAN;
      if (in_table) {
        std::optional<size_t> best;
        double best_share = 0;
        for (size_t k = 0; k < cell_count && best_share < 1; ++k) {
          const double share = share_in(coordinates, cells_coordinates[k]);
          if (share > best_share) {
            best = k;
            best_share = share;
          }
        }
        if (best) {
          const Json& text = word->at("text");
          std::string& content = cells_content[*best];
          base::append_joined(content, text.is_string() ? text.get<std::string>() : text.dump());
          placed = true;
        }
      }
    }
    if (!placed) pool[kept++] = word;
  }
  pool.resize(kept);
  tables::Grid grid = extracted_table;
  for (size_t k = 0; k < cell_count; ++k) grid[position[k]->first][position[k]->second] = cells_content[k];
  return grid;
}

}  // namespace

std::pair<tables::Grid, Json> TextInjectPDFPlumberLoader::_inject_text_to_table(const tables::Grid& extracted_table,
                                                                               const tables::Table& table_metadata,
                                                                               const Json& elements, int64_t page_number) {
  std::vector<const Json*> pool;
  for (const Json& word : elements) pool.push_back(&word);
  tables::Grid grid = inject(extracted_table, table_metadata, pool, page_number);
  Json remaining = Json::array();
  for (const Json* word : pool) remaining.push_back(*word);
  return {std::move(grid), std::move(remaining)};
}

namespace {

ElementHandle table_element(const tables::Grid& table, const std::array<int64_t, 4>& c, int64_t page_number,
                            int64_t page_width, int64_t page_height, const model::ElementMetadata& element_metadata) {
  Table cleaned;
  for (const auto& row : table) {
    std::vector<std::string> cells;
    for (const auto& cell : row) cells.push_back(cell.value_or(""));
    cleaned.push_back(std::move(cells));
  }
  const Table trimmed = trim_table_empty_cells(cleaned);
  Json keys = Json::object();
  keys["coordinates"] = Json::array({c[0], c[1], c[2], c[3]});
  keys["layout_width"] = page_width;
  keys["layout_height"] = page_height;
  keys["page_number"] = page_number;
  return make_table_element(trimmed, element_metadata, keys);
}

}  // namespace

ElementHandle TextInjectPDFPlumberLoader::_create_table_element(const tables::Grid& table,
                                                               const tables::Table& table_metadata, int64_t page_number,
                                                               int64_t page_width, int64_t page_height,
                                                               const model::ElementMetadata& element_metadata) {
  return table_element(table, _get_coordinates_from_bbox(table_metadata.bbox), page_number, page_width, page_height,
                       element_metadata);
}

ElementHandles TextInjectPDFPlumberLoader::tables_step_by_step(const std::string& source, const Json& words,
                                                               const Json& options,
                                                               const model::ElementMetadata& base) const {
  std::vector<model::Element> pool = model::Element::from_list_dict(words);
  const double threshold = threshold_of(
      options, [&] { return common::call_step<&TextInjectPDFPlumberLoader::get_paragraph_font_size>(*this, pool); });
  pool = common::call_step<&TextInjectPDFPlumberLoader::filter_outlier_elements>(*this, pool, threshold);
  ElementHandles elements;
  TablePdf document(source);
  for (int index = 0; index < document.page_count(); ++index) {
    const tables::Page page = document.page(index);
    const int64_t page_number = index + 1;
    const auto found = document.find(index, [&] { return tables::find_tables(page); });
    for (const tables::Table& table : found) {
      auto [filled, left] = common::call_step<&TextInjectPDFPlumberLoader::inject_text_to_table>(
          *this, tables::extract_table(page, table), table, pool, page_number);
      pool = std::move(left);
      elements.push_back(std::make_shared<model::Element>(common::call_step<&TextInjectPDFPlumberLoader::create_table_element>(
          *this, filled, table, page_number, round_half_even(page.width), round_half_even(page.height), base)));
    }
  }
  return elements;
}

Json TextInjectPDFPlumberLoader::get_paragraph_font_size(const std::vector<model::Element>& elements) const {
  return _get_paragraph_font_size(model::Element::to_list_dict(elements));
}

std::vector<model::Element> TextInjectPDFPlumberLoader::filter_outlier_elements(
    const std::vector<model::Element>& elements, double font_size_threshold) const {
  std::vector<model::Element> out;
  for (const model::Element& element : elements)
    if (font_size_of(element.to_dict()).get<double>() <= font_size_threshold) out.push_back(element);
  return out;
}

std::vector<int64_t> TextInjectPDFPlumberLoader::get_coordinates_from_bbox(const std::vector<double>& bbox) const {
  if (bbox.size() != 4) throw ValueError("a box is four numbers (x0, top, x1, bottom)");
  const auto c = _get_coordinates_from_bbox({bbox[0], bbox[1], bbox[2], bbox[3]});
  return {c.begin(), c.end()};
}

bool TextInjectPDFPlumberLoader::is_element_inside_box(const Json& element_coordinates,
                                                       const std::vector<int64_t>& box_coordinates) const {
  if (box_coordinates.size() != 4) throw IndexError("list index out of range");
  return _is_element_inside_box(element_coordinates,
                                {box_coordinates[0], box_coordinates[1], box_coordinates[2], box_coordinates[3]});
}

std::pair<tables::Grid, std::vector<model::Element>> TextInjectPDFPlumberLoader::inject_text_to_table(
    const tables::Grid& extracted_table, const tables::Table& table_metadata,
    const std::vector<model::Element>& elements, int64_t page_number) const {
  const Json words = model::Element::to_list_dict(elements);
  const Json* first = words.empty() ? nullptr : &words[0];
  std::vector<const Json*> pool;
  for (const Json& word : words) pool.push_back(&word);
  tables::Grid grid = inject(extracted_table, table_metadata, pool, page_number, this);
  std::vector<model::Element> left;
  for (const Json* word : pool) left.push_back(elements[static_cast<size_t>(word - first)]);
  return {std::move(grid), std::move(left)};
}

model::Element TextInjectPDFPlumberLoader::create_table_element(const tables::Grid& table,
                                                                const tables::Table& table_metadata,
                                                                int64_t page_number, int64_t page_width,
                                                                int64_t page_height,
                                                                const model::ElementMetadata& element_metadata) const {
  const std::vector<int64_t> c = common::call_step<&TextInjectPDFPlumberLoader::get_coordinates_from_bbox>(
      *this, std::vector<double>(table_metadata.bbox.begin(), table_metadata.bbox.end()));
  if (c.size() != 4) throw ValueError("_get_coordinates_from_bbox must give four coordinates");
  return *table_element(table, {c[0], c[1], c[2], c[3]}, page_number, page_width, page_height, element_metadata);
}

Json TextInjectPDFPlumberLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  return load_with(source, loaded_elements, options);
}

Json TextInjectPDFPlumberLoader::load_with(const std::string& source, const Json& loaded_elements, const model::CallOptions& call_options) {
  const Json& options = call_options.json();
  validate_file_extension(source, {"PDF"}, "Text Inject PDF Plumber Loader");
  check_loaded_elements(loaded_elements, "TextInjectPDFPlumberLoader");
  const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  const Json words = PDFMinerWordLoader().load(source, nullptr, Json::object());
  ElementHandles elements;
  if (common::any_step_replaced<TextInjectPDFPlumberLoader>(*this)) {
    elements = tables_step_by_step(source, words, options, base);
  } else {
    const double threshold = threshold_of(options, [&] { return _get_paragraph_font_size(words); });
    // The word pool, by page: a word can only go to a table of its own page, so each table
    // looks at its page's words alone (in pool order), and a document's cost stays linear in
    // pages.
    std::map<int64_t, std::vector<const Json*>> pool;
    for (const Json& word : words) {
      if (!(font_size_of(word).get<double>() <= threshold)) continue;  // an outlier
      if (const std::optional<int64_t> page = page_of(word)) pool[*page].push_back(&word);
    }
    TablePdf document(source);
    for (int index = 0; index < document.page_count(); ++index) {
      const tables::Page page = document.page(index);
      const int64_t page_number = index + 1;
      const auto found = document.find(index, [&] { return tables::find_tables(page); });
      std::vector<const Json*>& page_words = pool[page_number];
      for (const tables::Table& table : found)
        elements.push_back(_create_table_element(inject(tables::extract_table(page, table), table, page_words, page_number),
                                                 table, page_number, round_half_even(page.width),
                                                 round_half_even(page.height), base));
    }
  }
  return merge_tables(std::move(elements), loaded_elements, call_options);
}

}  // namespace sorvane::loader::pdf
