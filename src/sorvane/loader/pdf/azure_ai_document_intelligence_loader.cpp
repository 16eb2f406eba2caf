/*
 * Builds the element list for a PDF from a layout analysis, given in the options or fetched
 * through the raw loader. load_with runs the paragraph, table and figure steps on the same
 * analysis and base metadata, merges tables with paragraphs, then weaves the figures into that
 * sequence. The steps are linked by metadata: the figure merge orders by the page_number,
 * coordinates, paragraph_index and last_paragraph_index that the extraction steps store. The JSON
 * readers throw on a wrong shape, so a malformed entry ends the load. With a loader at hand the
 * steps reach each other through call_step, without one directly.
 */
#include "sorvane/loader/pdf/azure_ai_document_intelligence_loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "platform/dataframe/pipe_table.hpp"
#include "platform/pdf/document.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"

namespace sorvane::loader::pdf {

namespace {

// A table grid larger than this is refused: a malformed "rowCount" or "columnCount" must not
// exhaust memory.
constexpr int64_t MAX_TABLE_CELLS = 1'000'000;

// Gives the Python name of a JSON value's type, for use in the error messages below. Signed and
// unsigned integers are both "int".
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "dict";
    case Json::value_t::array: return "list";
    case Json::value_t::string: return "str";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::null: return "NoneType";
    default: return "object";
  }
}

// `what` opens the message, so callers pass it with its article: "a table must be a dictionary,
// not list".
void require_object(const Json& value, const char* what) {
  if (!value.is_object()) throw TypeError(std::string(what) + " must be a dictionary, not " + kind_of(value));
}

// A required member: KeyError naming it when absent.
const Json& member(const Json& object, const char* key, const char* what) {
  // The type is checked before the lookup because find on a non-object simply finds nothing, and a
  // wrong type would then be reported as a missing key.
  require_object(object, what);
  const auto it = object.find(key);
  if (it == object.end()) throw KeyError(key);
  return *it;
}

// An optional list member; absent or null: empty.
const Json& list_member(const Json& object, const char* key, const char* what) {
  // The result is a reference, so the empty list must outlive the call; a local one would leave
  // the caller's loop with a dangling reference.
  static const Json empty = Json::array();
  require_object(object, what);
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_array()) throw TypeError(std::string("\"") + key + "\" must be a list, not " + kind_of(*it));
  return *it;
}

// Page number and polygon are taken from this first region only, so something that continues on a
// second page is placed where it begins. The extraction steps keep the full list under
// bounding_regions.
const Json& first_region(const Json& holder, const char* what) {
  const Json& regions = member(holder, "boundingRegions", what);
  if (!regions.is_array()) throw TypeError("\"boundingRegions\" must be a list, not " + kind_of(regions));
  // front() on an empty array is undefined, so the empty list has to be refused first.
  if (regions.empty()) throw IndexError("list index out of range");
  return regions.front();
}

// Accepts whole numbers written as floats: 3.0 gives 3, while 3.5 and true are TypeErrors.
int64_t integer_member(const Json& object, const char* key, const char* what) {
  const Json& value = member(object, key, what);
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Below 9e15 a double still holds every whole number exactly, and the cast to 64 bits cannot
    // overflow.
    if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e15)
      return static_cast<int64_t>(number);
  }
  throw TypeError(std::string("\"") + key + "\" must be an integer, not " + kind_of(value));
}

// Absent and null both give the fallback; any other value must pass integer_member. The contains
// test has to stay first, because [] on a const object requires the key to exist.
int64_t optional_integer(const Json& object, const char* key, const char* what, int64_t fallback) {
  require_object(object, what);
  if (!object.contains(key) || object[key].is_null()) return fallback;
  return integer_member(object, key, what);
}

// The first eight numbers of a polygon, scaled to points.
std::array<double, 8> polygon_points(const Json& polygon) {
  // The numbers alternate x and y, corner by corner, so even positions are x and odd ones y. An
  // entry of 1.5 inches becomes 108 points; entries after the eighth are ignored.
  if (!polygon.is_array()) throw TypeError("\"polygon\" must be a list of numbers, not " + kind_of(polygon));
  if (polygon.size() < 8) throw IndexError("list index out of range");
  std::array<double, 8> p{};
  for (size_t i = 0; i < 8; ++i) {
    if (!polygon[i].is_number())
      throw TypeError("\"polygon\" must hold numbers, not " + kind_of(polygon[i]));
    p[i] = polygon[i].get<double>() * AzureAIDocumentIntelligenceLoader::INCH_TO_POINT;
  }
  return p;
}

// Gives null when there is no caption, when it is not an object or when it has no content, so a
// missing caption does not stop the load. The content is passed on without a type check.
Json caption_of(const Json& holder) {
  const auto it = holder.find("caption");
  if (it == holder.end() || !it->is_object()) return nullptr;
  const auto content = it->find("content");
  if (content == it->end()) return nullptr;
  return *content;
}

// Carries over only source, source type and load time. Each element gets its own object, so the
// keys set on one do not show up on the next.
model::ElementMetadata copy_base(const model::ElementMetadata& base) {
  return model::ElementMetadata(base.source(), base.source_type(), base.loaded_datetime());
}

// The position named by the last "/paragraphs/<n>" reference of a figure, or -1. The number is
// read whatever its length: beyond 64 bits it is kept as its digits.
Json last_paragraph_index(const Json& figure) {
  // For example, ["/paragraphs/4", "/tables/0", "/paragraphs/7"] gives 7: references of other
  // kinds are passed over, and the last match in list order wins, not the highest number.
  const Json& elements = list_member(figure, "elements", "a figure");
  const std::string* last = nullptr;
  for (const Json& reference : elements) {
    if (!reference.is_string()) throw TypeError("figure \"elements\" must hold strings, not " + kind_of(reference));
    const std::string& text = reference.get_ref<const std::string&>();
    if (text.rfind("/paragraphs/", 0) == 0) last = &text;
  }
  // index_or_none also uses -1 for "no position", so a figure without paragraphs is ordered by its
  // coordinates.
  if (!last) return -1;
  // The number is whatever follows the last slash, so a longer path such as "/paragraphs/3/x"
  // yields "x" and fails the digit check below.
  const std::string number = last->substr(last->rfind('/') + 1);
  size_t start = 0;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) start = 1;
  const bool digits = number.size() > start && std::all_of(number.begin() + static_cast<std::ptrdiff_t>(start),
                                                           number.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw ValueError("invalid literal for int() with base 10: '" + number + "'");
  // Strips leading zeros but keeps one digit: "007" becomes "7". For "000" the search finds
  // nothing, and the min falls back to the last character, leaving "0".
  const size_t first_digit = std::min(number.find_first_not_of('0', start), number.size() - 1);
  const std::string magnitude = number.substr(first_digit);
  const bool negative = number[0] == '-' && magnitude != "0";
  // Eighteen digits always fit in 64 bits, so stoll cannot overflow here; longer numbers go to
  // big_integer.
  if (magnitude.size() <= 18) return (negative ? -1 : 1) * static_cast<int64_t>(std::stoll(magnitude));
  return big_integer((negative ? "-" : "") + magnitude);
}

// The paragraph and table steps store the page number without checking its type, so the ordering
// test makes sure here that it is comparing numbers.
double number_key(const model::Element& element, const char* key) {
  const Json* value = element.metadata.find(key);
  if (!value) throw AttributeError(std::string("'ElementMetadata' object has no attribute '") + key + "'");
  if (!value->is_number()) throw TypeError(std::string(key) + " must be a number, not " + kind_of(*value));
  return value->get<double>();
}

// The index follows the order of _polygon_to_coordinates: 0 left, 1 right, 2 bottom, 3 top.
double coordinate(const model::Element& element, size_t index) {
  const Json* value = element.metadata.find("coordinates");
  if (!value) throw AttributeError("'ElementMetadata' object has no attribute 'coordinates'");
  if (!value->is_array()) throw TypeError("coordinates must be a list, not " + kind_of(*value));
  if (value->size() <= index) throw IndexError("list index out of range");
  // A corner beyond 64 bits (a polygon far outside any page) still orders by its magnitude.
  const std::optional<double> number = real_number((*value)[index]);
  if (!number) throw TypeError("coordinates must hold numbers");
  return *number;
}

// A missing or non-numeric position gives -1 instead of an error, because _extract_tables sets no
// paragraph_index.
double index_or_none(const model::Element& element, const char* key) {
  const Json* value = element.metadata.find(key);
  // A position beyond 64 bits orders by its magnitude: no paragraph list comes near it.
  if (value && is_big_integer(*value)) return std::strtod(big_integer_digits(*value).c_str(), nullptr);
  if (!value || !value->is_number()) return -1;
  return value->get<double>();
}

// Whether a `raw_output` option asks for nothing, so the service has to be asked.
bool no_analysis_given(const Json& options) {
  // An empty object or list, false and 0 all count as no analysis. A value such as true or 5
  // counts as given, and load_with then refuses it because it is not an object.
  if (!options.is_object() || !options.contains("raw_output")) return true;
  const Json& value = options["raw_output"];
  if (value.is_null()) return true;
  if (value.is_object() || value.is_array() || value.is_string()) return value.empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  return false;
}

}  // namespace

namespace {

using Loader = AzureAIDocumentIntelligenceLoader;

// The element coordinates of a polygon: the object's step (a replacement's answer checked to be
// four numbers) when there is an object, else ours.
Json polygon_coordinates(const Loader* self, const Json& polygon) {
  constexpr auto step = &Loader::_polygon_to_coordinates;
  // Without an object our own conversion runs, and its result has four numbers by construction, so
  // only the other path needs the check.
  if (!self) return step(nullptr, polygon);
  Json coordinates = common::call_step<step>(*self, polygon);
  // The ordering test later reads positions 2 and 3 of this list. Checking the shape here reports
  // a bad answer under the name of the step that gave it.
  const bool four_numbers = coordinates.is_array() && coordinates.size() == 4 &&
                            std::all_of(coordinates.begin(), coordinates.end(),
                                        [](const Json& n) { return n.is_number() || is_big_integer(n); });
  if (!four_numbers)
    throw TypeError(std::string(common::step_row<step>().name) + " returned " + host_type_name(coordinates) +
                    ", expected list[int] of four");
  return coordinates;
}

// The result is already typed as a Rect, so unlike in polygon_coordinates there is no shape to
// check.
platform::pdf::Rect polygon_rect(const Loader* self, const Json& polygon) {
  constexpr auto step = &Loader::_polygon_to_rect;
  return self ? common::call_step<step>(*self, polygon) : step(nullptr, polygon);
}

// Lets the merge use the object's own ordering test when there is an object, and ours when `self`
// is null.
bool figure_before(const Loader* self, const model::Element& figure, const model::Element& textual_element) {
  constexpr auto step = &Loader::_is_figure_before_textual_element;
  return self ? common::call_step<step>(*self, figure, textual_element) : step(nullptr, figure, textual_element);
}

}  // namespace

AttributeMap AzureAIDocumentIntelligenceLoader::attribute_map() const {
  // The key identifies the caller, not the result: it stays out of cache keys.
  return {{"endpoint", held_json_stable_value(endpoint)}};
}

namespace {

// The nearest whole point, halves to even, exact at any size: the service's numbers are finite,
// and a corner beyond 64 bits is still a number. Only a value that became infinite when scaled
// to points has no integer.
Json whole_points(double value) {
  if (std::isinf(value)) throw std::overflow_error("cannot convert float infinity to integer");
  // Halves go to the even neighbour: 36.5 gives 36 and 37.5 gives 38.
  return rounded_integer(value);
}

}  // namespace

// Each side is the outer one of two corners, so a slightly tilted polygon still lies within its
// box; this relies on the corners running top left, top right, bottom right, bottom left. For
// [1,1, 3,1, 3,2, 1,2] the scaled values give left 72, right 216, bottom 144 and top 72. Bottom is
// the larger number because y grows down the page.
Json AzureAIDocumentIntelligenceLoader::_polygon_to_coordinates(const AzureAIDocumentIntelligenceLoader*,
                                                                const Json& polygon) {
  const auto p = polygon_points(polygon);
  return Json::array({whole_points(std::min(p[0], p[6])), whole_points(std::max(p[2], p[4])),
                      whole_points(std::max(p[5], p[7])), whole_points(std::min(p[1], p[3]))});
}

// Picks the same corners in a different order: the polygon [1,1, 3,1, 3,2, 1,2] gives (72, 72,
// 216, 144). Left unrounded, it keeps fractions of a point for the crop.
platform::pdf::Rect AzureAIDocumentIntelligenceLoader::_polygon_to_rect(const AzureAIDocumentIntelligenceLoader*,
                                                                        const Json& polygon) {
  const auto p = polygon_points(polygon);
  return {std::min(p[0], p[6]), std::min(p[1], p[3]), std::max(p[2], p[4]), std::max(p[5], p[7])};
}

// paragraph_index is the position in the service's list, counted from 0, and is compared with the
// number in a figure's "/paragraphs/<n>" references. Skipping an entry without counting it would
// shift every later paragraph against the figures.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_extract_paragraphs(
    const AzureAIDocumentIntelligenceLoader* self, const Json& raw_output, const model::ElementMetadata& element_metadata) {
  std::vector<model::Element> out;
  const Json& paragraphs = list_member(raw_output, "paragraphs", "the analysis result");
  int64_t index = 0;
  for (const Json& paragraph : paragraphs) {
    const Json& content = member(paragraph, "content", "a paragraph");
    if (!content.is_string()) throw TypeError("paragraph \"content\" must be a string, not " + kind_of(content));
    const Json& region = first_region(paragraph, "a paragraph");
    model::ElementMetadata metadata = copy_base(element_metadata);
    metadata.set("page_number", member(region, "pageNumber", "a bounding region"));
    metadata.set("coordinates", polygon_coordinates(self, member(region, "polygon", "a bounding region")));
    const auto role = paragraph.find("role");
    // The key is set even without a role, as null, so readers find it on every paragraph element.
    metadata.set("role", role == paragraph.end() ? Json(nullptr) : *role);
    metadata.set("paragraph_index", index++);
    // first_region has already shown that this key exists, which [] on a const object needs.
    metadata.set("bounding_regions", paragraph["boundingRegions"]);
    out.push_back(model::Element(content.get<std::string>(), std::string(model::UNCATEGORIZED_TEXT),
                                                   std::move(metadata)));
  }
  return out;
}

// Fills a grid of strings from the cells and derives both the markdown text and raw_table from it,
// so the two agree. Cells may come in any order, since each one names its own position.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_extract_tables(
    const AzureAIDocumentIntelligenceLoader* self, const Json& raw_output, const model::ElementMetadata& element_metadata) {
  std::vector<model::Element> out;
  for (const Json& table : list_member(raw_output, "tables", "the analysis result")) {
    // A negative count is treated as 0. Any cell that covers a position then fails the range check
    // below.
    const int64_t rows = std::max<int64_t>(0, integer_member(table, "rowCount", "a table"));
    const int64_t columns = std::max<int64_t>(0, integer_member(table, "columnCount", "a table"));
    // Dividing the limit avoids the overflow that rows * columns could cause, and the test for
    // columns keeps the division from being by zero. With 1000 columns, 1000 rows pass and 1001
    // are refused.
    if (columns > 0 && rows > MAX_TABLE_CELLS / columns)
      throw ValueError("a table of " + std::to_string(rows) + " x " + std::to_string(columns) +
                       " cells exceeds the limit of " + std::to_string(MAX_TABLE_CELLS) + " cells");
    // Positions that no cell covers stay empty strings.
    Table grid(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(columns)));
    const Json& cells = member(table, "cells", "a table");
    if (!cells.is_array()) throw TypeError("table \"cells\" must be a list, not " + kind_of(cells));
    for (const Json& cell : cells) {
      const int64_t row = integer_member(cell, "rowIndex", "a table cell");
      const int64_t row_span = optional_integer(cell, "rowSpan", "a table cell", 1);
      const int64_t column = integer_member(cell, "columnIndex", "a table cell");
      const int64_t column_span = optional_integer(cell, "columnSpan", "a table cell", 1);
      const Json& content = member(cell, "content", "a table cell");
      if (!content.is_string()) throw TypeError("cell \"content\" must be a string, not " + kind_of(content));
      if (row_span <= 0 || column_span <= 0) continue;  // covers no position
      // Comparing spans with the table size first keeps the subtractions from going negative, and
      // subtracting avoids an overflow in row + row_span. In a table of 3 rows a cell with span 2
      // may start at row 1 but not at row 2.
      if (row < 0 || column < 0 || row_span > rows || column_span > columns || row > rows - row_span ||
          column > columns - column_span)
        throw IndexError("list index out of range");
      // The text is repeated at every covered position: row 0, column 1 with a column span of 2
      // fills columns 1 and 2 of row 0. Where cells overlap, the later one in the list wins.
      for (int64_t r = row; r < row + row_span; ++r)
        for (int64_t c = column; c < column + column_span; ++c)
          grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = content.get<std::string>();
    }
    const Json& region = first_region(table, "a table");
    model::ElementMetadata metadata = copy_base(element_metadata);
    metadata.set("page_number", member(region, "pageNumber", "a bounding region"));
    metadata.set("coordinates", polygon_coordinates(self, member(region, "polygon", "a bounding region")));
    metadata.set("bounding_regions", table["boundingRegions"]);
    Json raw_table = Json::array();
    for (const auto& row : grid) raw_table.push_back(Json(row));
    metadata.set("raw_table", std::move(raw_table));
    metadata.set("caption", caption_of(table));
    out.push_back(model::Element(platform::dataframe::to_markdown(grid), std::string(model::TABLE),
                                                   std::move(metadata)));
  }
  return out;
}

// Crops each figure out of its page and stores the picture in the metadata; the element's text is
// only the media id in brackets. The PDF at `source` must be the one analysed, since page numbers
// and polygons are applied to it directly.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_extract_figures(
    const AzureAIDocumentIntelligenceLoader* self, const std::string& source, const Json& raw_output,
    const model::ElementMetadata& element_metadata) {
  std::vector<model::Element> out;
  const Json& figures = list_member(raw_output, "figures", "the analysis result");
  if (figures.empty()) return out;
  platform::pdf::Document document(source);  // closed on every path when the scope ends
  for (const Json& figure : figures) {
    const Json& region = first_region(figure, "a figure");
    const Json& page_number = member(region, "pageNumber", "a bounding region");
    const Json& polygon = member(region, "polygon", "a bounding region");
    // Read a second time as an integer for the page lookup, while the metadata keeps the value as
    // given: 2.0 stays 2.0 there but selects the second page.
    const int64_t number = integer_member(region, "pageNumber", "a bounding region");
    // Pages count from 1; no number may wrap around to the document's end.
    if (number < 1 || number > document.page_count()) throw IndexError("page not in document");
    // The document counts pages from 0, so page 3 of the analysis is index 2.
    platform::pdf::Page page = document.page(static_cast<int>(number - 1));
    const std::string png = page.render_clip_png(polygon_rect(self, polygon));
    model::Media media{model::MediaType::IMAGE, base::base64_encode(png), model::MediaContentType::BASE64};
    const std::string media_id = media.media_id();
    model::ElementMetadata metadata = copy_base(element_metadata);
    metadata.set("page_number", page_number);
    metadata.set("coordinates", polygon_coordinates(self, polygon));
    metadata.set("media", Json::array({media.to_dict()}));
    // This ties the figure to the paragraph flow: it is what the ordering test compares with
    // paragraph_index.
    metadata.set("last_paragraph_index", last_paragraph_index(figure));
    metadata.set("bounding_regions", figure["boundingRegions"]);
    metadata.set("caption", caption_of(figure));
    out.push_back(model::Element("[" + media_id + "]", std::string(model::structure::IMAGE),
                                                   std::move(metadata)));
  }
  return out;
}

// Decides by page first, then by paragraph position if both sides have one, and last by height on
// the page. A figure whose last paragraph is 4 comes before paragraph 5 but not before paragraph
// 4, so it lands between them.
bool AzureAIDocumentIntelligenceLoader::_is_figure_before_textual_element(const AzureAIDocumentIntelligenceLoader*,
                                                                          const model::Element& figure,
                                                                          const model::Element& textual_element) {
  const double figure_page = number_key(figure, "page_number");
  const double text_page = number_key(textual_element, "page_number");
  if (figure_page != text_page) return figure_page < text_page;
  const double figure_index = index_or_none(figure, "last_paragraph_index");
  const double text_index = index_or_none(textual_element, "paragraph_index");
  if (figure_index != -1 && text_index != -1) return figure_index < text_index;
  // Reached when either side lacks a position, as with a table. The figure is first only if its
  // bottom lies above the other's top: a bottom of 300 against a top of 320 is before, while equal
  // edges are not.
  return coordinate(figure, 2) < coordinate(textual_element, 3);
}

// With paragraphs 0, 1, 2 and a figure whose last paragraph is 1, the result is 0, 1, figure, 2.
// The cursor only moves forward, so each element is emitted once and the order within both lists
// is kept. A figure out of order is therefore not moved back past elements already emitted.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_merge_figures_with_textual_elements(
    const AzureAIDocumentIntelligenceLoader* self, const std::vector<model::Element>& textual_elements,
    const std::vector<model::Element>& figures) {
  std::vector<model::Element> out;
  out.reserve(textual_elements.size() + figures.size());
  size_t cursor = 0;
  for (const model::Element& figure : figures) {
    while (cursor < textual_elements.size() && !figure_before(self, figure, textual_elements[cursor]))
      out.push_back(textual_elements[cursor++]);
    out.push_back(figure);
  }
  // Takes what follows the last figure, or the whole list when there are no figures.
  for (; cursor < textual_elements.size(); ++cursor) out.push_back(textual_elements[cursor]);
  return out;
}

// Both entry points share one body; the plain JSON options convert to CallOptions in this call.
Json AzureAIDocumentIntelligenceLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  return load_with(source, loaded_elements, options);
}

Json AzureAIDocumentIntelligenceLoader::load_with(const std::string& source, const Json&, const model::CallOptions& call_options) {
  const Json& options = call_options.json();
  validate_file_extension(source, {"PDF"}, "Azure AI Document Intelligence Loader");
  // Declared at function level because raw_output below may refer to it until the end of the load.
  Json fetched;
  const bool fetch = no_analysis_given(options);
  if (fetch) {
    logger().info("Loading document using Azure AI Document Intelligence Raw Loader.");
    AzureAIDocumentIntelligenceRawLoader raw_loader(endpoint, key);
    // These equal the raw loader's defaults, but spelling them out keeps this request the same if
    // those defaults change.
    Json raw_options = Json::object();
    raw_options["model_id"] = "prebuilt-layout";
    raw_options["features"] = Json::array();
    fetched = raw_loader.load(source, Json(), raw_options);
    logger().info("Raw output loaded successfully.");
  }
  // Binds to the fetched result or to the caller's option in place, without copying a possibly
  // large analysis.
  const Json& raw_output = fetch ? fetched : options["raw_output"];
  require_object(raw_output, "the analysis result");

  // Made once, so all elements of a load carry the same source and load time.
  const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  // Paragraphs and tables become handles because the coordinate merge takes them in that form;
  // figures skip that merge and stay plain elements.
  ElementHandles paragraphs = to_handles(common::call_step<&Loader::_extract_paragraphs>(*this, raw_output, base));
  logger().info("Extracted %d paragraphs from the document.", paragraphs.size());
  ElementHandles tables = to_handles(common::call_step<&Loader::_extract_tables>(*this, raw_output, base));
  logger().info("Extracted %d tables from the document.", tables.size());
  // Needs the PDF itself as well as the analysis, so `source` must be readable when the analysis
  // lists figures, even if raw_output was given.
  std::vector<model::Element> figures = common::call_step<&Loader::_extract_figures>(*this, source, raw_output, base);
  logger().info("Extracted %d figures from the document.", figures.size());
  std::vector<model::Element> textual;
  // This merge has to come before the figures are placed: the one-pass merge below walks its
  // result and counts on it being in reading order.
  for (const ElementHandle& element : merge_loaded_elements_by_coordinates(tables, paragraphs, call_options))
    textual.push_back(*element);
  logger().info("Combined elements from paragraphs and tables: %d elements.", textual.size());
  const std::vector<model::Element> merged =
      common::call_step<&Loader::_merge_figures_with_textual_elements>(*this, textual, figures);
  logger().info("Combined elements from paragraphs, tables, and figures: %d elements.", merged.size());
  Json out = Json::array();
  for (const model::Element& element : merged) out.push_back(element.to_dict());
  return out;
}

}  // namespace sorvane::loader::pdf
