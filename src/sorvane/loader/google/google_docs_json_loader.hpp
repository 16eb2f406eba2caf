#pragma once
// Loads a document saved in the Google Docs API's JSON form (documents resource, v1) into
// elements in reading order: the headers, body and footers of every tab and child tab, with
// linked text, list prefixes, footnotes and image placeholders in the paragraph text, tables
// as markdown with merged cells expanded, and one image element per downloaded image.
//
// The JSON is read leniently: an absent key takes an empty default (object, list, text or 0).
// A key that is present with null or with a value of another JSON type raises TypeError naming
// the key, so a damaged file fails clearly instead of loading half.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "base/json.hpp"

namespace sorvane::loader::google {

// Constants of the loader's module (bound in Python with a leading underscore).
inline constexpr int REQUEST_TIMEOUT_SECONDS = 30;
inline constexpr std::string_view DEFAULT_NAMED_STYLE = "NORMAL_TEXT";
inline constexpr std::string_view SECTION_VARIANT_DEFAULT = "default";
inline constexpr std::string_view SECTION_VARIANT_FIRST_PAGE = "first_page";
inline constexpr std::string_view SECTION_VARIANT_EVEN_PAGE = "even_page";
inline constexpr std::string_view PLACEHOLDER_EQUATION = "[EQUATION]";
inline constexpr std::string_view SHEETS_CHART_BASE_URL = "https://docs.google.com/spreadsheets/d/{spreadsheet_id}";
// Glyph types of bulleted (unordered) list levels; every other glyph type is numbered.
inline constexpr std::array<std::string_view, 3> UNORDERED_GLYPH_TYPES = {"", "GLYPH_TYPE_UNSPECIFIED", "NONE"};
inline constexpr std::string_view LOGGER_NAME = "sorvane.loader.google.google_docs_json_loader";
inline constexpr std::string_view LOADER_NAME = "Google Docs JSON Loader";

// Bounds that keep a hostile document from exhausting memory; real documents stay far below.
// A larger image is treated as a failed download (logged and left out).
inline constexpr size_t MAX_IMAGE_BYTES = size_t{50} * 1024 * 1024;
// A table whose grid (rows x widest row) exceeds this raises ValueError.
inline constexpr size_t MAX_TABLE_CELLS = 10'000'000;
// Text a document may make the walk repeat (footnotes inlined at each reference, merged table
// cells copied into every cell they cover) is bounded per load: past it, ValueError.
inline constexpr size_t MAX_REPEATED_TEXT_BYTES = size_t{256} * 1024 * 1024;
// List nesting levels above this raise ValueError (the API defines levels 0 to 8).
inline constexpr int64_t MAX_LIST_NESTING_LEVEL = 100;

// (list id, nesting level) -> the last number given at that level; absent pairs read as 0. A type
// of its own, so that a host hands it on as its own kind of counter.
struct ListCounters : std::map<std::pair<std::string, int64_t>, int64_t> {
  using map::map;
};
using TableGrid = std::vector<std::vector<std::string>>;
// Pending fills of grid cells covered by a row span: (row, column) -> anchor text.
using RowSpanCarry = std::map<std::pair<size_t, size_t>, std::string>;

// What the run loop composes from a paragraph's elements.
struct ParagraphText {
  std::string text;
  std::vector<Json> media_objects;  // media dictionaries, in run order
  std::vector<std::string> links;   // external URLs, in run order, repeats kept
};

// One paragraph element: its text fragment, the media dictionary of an image, a link URL.
struct ProcessedElement {
  std::string text;
  std::optional<Json> media;
  std::optional<std::string> link;
};

// An embedded object resolved for a paragraph: the text standing in its place and, for a
// downloaded image, its media dictionary.
struct ResolvedObject {
  std::optional<std::string> placeholder;
  std::optional<Json> media;
};

class GoogleDocsJSONLoader : public BaseLoader {
 public:
  // Images are fetched through `http` (the shared libcurl client when null).
  explicit GoogleDocsJSONLoader(std::shared_ptr<const platform::http::HttpClient> http = nullptr);

  // `source` is the path of a .json file; the elements of `loaded_elements` (null or a list)
  // come first, unchanged. Option `original_source` replaces the path in the metadata.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "GoogleDocsJSONLoader"; }

  // The elements of a parsed document, in reading order (what `load` returns after the
  // earlier elements). TypeError when the document is not a JSON object.
  std::vector<model::Element> extract_document_elements(const Json& document,
                                                        const model::ElementMetadata& base_metadata) const;

  // The operations of the walk, in the order it reaches them. Each is a step a subclass may
  // replace (the table after the class): the walk calls every one of them through it.

  // --- document walk
  // One tab and all its descendant tabs, depth first; child tabs get `doc_extra`, never the
  // parent's tab title.
  std::vector<model::Element> _extract_tab_elements(const Json& tab,
                                                            const model::ElementMetadata& base_metadata,
                                                            const Json& doc_extra) const;
  // Headers (default, first page, even page), body, then footers of one document tab.
  std::vector<model::Element> _extract_document_tab_elements(const Json& doc_or_tab,
                                                                     const model::ElementMetadata& base_metadata,
                                                                     const Json& shared_extra) const;
  std::vector<model::Element> _extract_section_elements(const Json& section_content, const Json& inline_objects,
                                                                const Json& positioned_objects, const Json& footnotes,
                                                                const Json& lists, ListCounters& list_counters,
                                                                const model::ElementMetadata& element_metadata,
                                                                const std::string& section_structure,
                                                                const Json& shared_extra) const;

  // --- paragraphs
  // No text element or one, followed by one image element per downloaded image.
  std::vector<model::Element> _extract_paragraph_elements(const Json& paragraph, const Json& inline_objects,
                                                                  const Json& positioned_objects, const Json& footnotes,
                                                                  const Json& lists, ListCounters& list_counters,
                                                                  const model::ElementMetadata& element_metadata,
                                                                  const std::string& section_structure,
                                                                  const Json& shared_extra) const;
  ParagraphText _build_paragraph_text(const Json& elements, const Json& inline_objects,
                                              const Json& footnotes) const;
  ProcessedElement _process_paragraph_element(const Json& element, const Json& inline_objects,
                                                      const Json& footnotes) const;
  // A linked run as a markdown link ("[text](url)", or an anchor "#id" for tab, heading and
  // bookmark links); only URL links report their URL.
  std::pair<std::string, std::optional<std::string>> _format_text_run(const Json& text_run) const;
  // Numbers ordered levels 1, 2, 3 per (list, level) in `list_counters`; bulleted levels get
  // their glyph symbol or "-". Two spaces of indent per nesting level.
  std::string _apply_bullet_prefix(const std::string& text, const Json& bullet, const Json& lists,
                                           ListCounters& list_counters) const;

  // --- inline content
  std::pair<std::string, std::optional<std::string>> _process_simple_element(const Json& element) const;
  std::string _format_person_element(const Json& person) const;
  // KeyError when "richLinkProperties" or its "uri" is missing.
  std::pair<std::string, std::string> _format_rich_link_element(const Json& rich_link) const;
  // The footnote's runs inline: "[^N: text]", or "[text]" without a number; "" when empty.
  std::string _resolve_footnote_text(const std::string& footnote_id, const std::string& footnote_number,
                                             const Json& footnotes) const;

  // --- tables
  std::optional<model::Element> _extract_table_element(const Json& table_data, const Json& inline_objects,
                                                               const Json& positioned_objects, const Json& footnotes,
                                                               const Json& lists, ListCounters& list_counters,
                                                               const model::ElementMetadata& element_metadata,
                                                               const Json& shared_extra) const;
  // One grid row per row node present (a node's "rows" count is not trusted for sizing); the
  // width is the longest "tableCells" list. Merged regions repeat their anchor's text.
  TableGrid _build_table_grid(const Json& table_data, const Json& inline_objects,
                                      const Json& positioned_objects, const Json& footnotes, const Json& lists,
                                      ListCounters& list_counters) const;
  void _fill_row_into_grid(const Json& row, size_t row_idx, size_t n_rows, size_t n_cols, TableGrid& grid,
                                   RowSpanCarry& row_span_carry, const Json& inline_objects,
                                   const Json& positioned_objects, const Json& footnotes, const Json& lists,
                                   ListCounters& list_counters) const;
  std::string _extract_cell_text(const Json& cell_content, const Json& inline_objects,
                                         const Json& positioned_objects, const Json& footnotes, const Json& lists,
                                         ListCounters& list_counters) const;
  // The first row node flagged as a header row, else 0. Signed, as a replacement may answer it.
  int64_t _find_header_row_index(const Json& table_data) const;

  // --- embedded objects and images
  ResolvedObject _resolve_inline_object(const Json& element, const Json& inline_objects) const;
  ResolvedObject _resolve_positioned_image(const std::string& object_id, const Json& positioned_objects) const;
  // A linked chart becomes a markdown link to its spreadsheet (nothing fetched); an image with
  // an address is downloaded into a media dictionary; anything else resolves to nothing.
  ResolvedObject _resolve_embedded_object(const Json& embedded_obj, const std::string& object_id) const;
  std::string _build_image_element_text(const Json& media_dict) const;
  // The body's Base64 text, or nullopt after logging a warning when the request fails (no
  // connection, time-out, bad address, error status, body above MAX_IMAGE_BYTES).
  std::optional<std::string> _download_image_as_base64(const std::string& url,
                                                               const std::string& object_id) const;

 private:
  std::shared_ptr<const platform::http::HttpClient> http_;
};

}  // namespace sorvane::loader::google

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::google::GoogleDocsJSONLoader> = step_table(
    step<&loader::google::GoogleDocsJSONLoader::_extract_tab_elements>("_extract_tab_elements",
                                                                      {"tab", "base_metadata", "doc_extra"}),
    step<&loader::google::GoogleDocsJSONLoader::_extract_document_tab_elements>(
        "_extract_document_tab_elements", {"doc_or_tab", "base_metadata", "shared_extra"}),
    step<&loader::google::GoogleDocsJSONLoader::_extract_section_elements>(
        "_extract_section_elements", {"section_content", "inline_objects", "positioned_objects", "footnotes", "lists",
                                      "list_counters", "element_metadata", "section_structure", "shared_extra"}),
    step<&loader::google::GoogleDocsJSONLoader::_extract_paragraph_elements>(
        "_extract_paragraph_elements", {"paragraph", "inline_objects", "positioned_objects", "footnotes", "lists",
                                        "list_counters", "element_metadata", "section_structure", "shared_extra"}),
    step<&loader::google::GoogleDocsJSONLoader::_extract_table_element>(
        "_extract_table_element", {"table_data", "inline_objects", "positioned_objects", "footnotes", "lists",
                                   "list_counters", "element_metadata", "shared_extra"}),
    step<&loader::google::GoogleDocsJSONLoader::_build_table_grid>(
        "_build_table_grid",
        {"table_data", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters"}),
    step<&loader::google::GoogleDocsJSONLoader::_fill_row_into_grid>(
        "_fill_row_into_grid", {"row", "row_idx", "n_rows", "n_cols", "grid", "row_span_carry", "inline_objects",
                                "positioned_objects", "footnotes", "lists", "list_counters"}),
    step<&loader::google::GoogleDocsJSONLoader::_extract_cell_text>(
        "_extract_cell_text",
        {"cell_content", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters"}),
    step<&loader::google::GoogleDocsJSONLoader::_build_paragraph_text>("_build_paragraph_text",
                                                                      {"elements", "inline_objects", "footnotes"}),
    step<&loader::google::GoogleDocsJSONLoader::_process_paragraph_element>(
        "_process_paragraph_element", {"element", "inline_objects", "footnotes"}),
    step<&loader::google::GoogleDocsJSONLoader::_process_simple_element>("_process_simple_element", {"element"}),
    step<&loader::google::GoogleDocsJSONLoader::_format_person_element>("_format_person_element", {"person"}),
    step<&loader::google::GoogleDocsJSONLoader::_format_rich_link_element>("_format_rich_link_element",
                                                                          {"rich_link"}),
    step<&loader::google::GoogleDocsJSONLoader::_format_text_run>("_format_text_run", {"text_run"}),
    step<&loader::google::GoogleDocsJSONLoader::_resolve_inline_object>("_resolve_inline_object",
                                                                       {"element", "inline_objects"}),
    step<&loader::google::GoogleDocsJSONLoader::_resolve_positioned_image>("_resolve_positioned_image",
                                                                          {"object_id", "positioned_objects"}),
    step<&loader::google::GoogleDocsJSONLoader::_resolve_embedded_object>("_resolve_embedded_object",
                                                                         {"embedded_obj", "object_id"}),
    step<&loader::google::GoogleDocsJSONLoader::_build_image_element_text>("_build_image_element_text",
                                                                          {"media_dict"}),
    step<&loader::google::GoogleDocsJSONLoader::_download_image_as_base64>("_download_image_as_base64",
                                                                          {"url", "object_id"}),
    step<&loader::google::GoogleDocsJSONLoader::_resolve_footnote_text>(
        "_resolve_footnote_text", {"footnote_id", "footnote_number", "footnotes"}),
    step<&loader::google::GoogleDocsJSONLoader::_apply_bullet_prefix>("_apply_bullet_prefix",
                                                                     {"text", "bullet", "lists", "list_counters"}),
    step<&loader::google::GoogleDocsJSONLoader::_find_header_row_index>("_find_header_row_index",
                                                                       {"table_data"}));

}  // namespace sorvane::common
