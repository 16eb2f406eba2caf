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
#include "sorvane/common/host_overrides.hpp"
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

// (list id, nesting level) -> the last number given at that level; absent pairs read as 0.
using ListCounters = std::map<std::pair<std::string, int64_t>, int64_t>;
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

// The operations of the walk that a subclass may replace, in the order the walk reaches them;
// `load` calls each of them.
enum class GoogleDocsJSONLoaderStep : size_t {
  kTabElements,
  kDocumentTabElements,
  kSectionElements,
  kParagraphElements,
  kTableElement,
  kTableGrid,
  kFillRow,
  kCellText,
  kParagraphText,
  kParagraphElement,
  kSimpleElement,
  kPersonElement,
  kRichLinkElement,
  kTextRun,
  kInlineObject,
  kPositionedImage,
  kEmbeddedObject,
  kImageElementText,
  kDownloadImage,
  kFootnoteText,
  kBulletPrefix,
  kHeaderRowIndex,
  kCount,
};
constexpr common::StepNames<GoogleDocsJSONLoaderStep> step_names(GoogleDocsJSONLoaderStep) {
  using Step = GoogleDocsJSONLoaderStep;
  return {{Step::kTabElements, "_extract_tab_elements"},
          {Step::kDocumentTabElements, "_extract_document_tab_elements"},
          {Step::kSectionElements, "_extract_section_elements"},
          {Step::kParagraphElements, "_extract_paragraph_elements"},
          {Step::kTableElement, "_extract_table_element"},
          {Step::kTableGrid, "_build_table_grid"},
          {Step::kFillRow, "_fill_row_into_grid"},
          {Step::kCellText, "_extract_cell_text"},
          {Step::kParagraphText, "_build_paragraph_text"},
          {Step::kParagraphElement, "_process_paragraph_element"},
          {Step::kSimpleElement, "_process_simple_element"},
          {Step::kPersonElement, "_format_person_element"},
          {Step::kRichLinkElement, "_format_rich_link_element"},
          {Step::kTextRun, "_format_text_run"},
          {Step::kInlineObject, "_resolve_inline_object"},
          {Step::kPositionedImage, "_resolve_positioned_image"},
          {Step::kEmbeddedObject, "_resolve_embedded_object"},
          {Step::kImageElementText, "_build_image_element_text"},
          {Step::kDownloadImage, "_download_image_as_base64"},
          {Step::kFootnoteText, "_resolve_footnote_text"},
          {Step::kBulletPrefix, "_apply_bullet_prefix"},
          {Step::kHeaderRowIndex, "_find_header_row_index"}};
}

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
  // replace: the walk calls every one of them through this interface.

  // --- document walk
  // One tab and all its descendant tabs, depth first; child tabs get `doc_extra`, never the
  // parent's tab title.
  virtual std::vector<model::Element> _extract_tab_elements(const Json& tab,
                                                            const model::ElementMetadata& base_metadata,
                                                            const Json& doc_extra) const;
  // Headers (default, first page, even page), body, then footers of one document tab.
  virtual std::vector<model::Element> _extract_document_tab_elements(const Json& doc_or_tab,
                                                                     const model::ElementMetadata& base_metadata,
                                                                     const Json& shared_extra) const;
  virtual std::vector<model::Element> _extract_section_elements(const Json& section_content, const Json& inline_objects,
                                                                const Json& positioned_objects, const Json& footnotes,
                                                                const Json& lists, ListCounters& list_counters,
                                                                const model::ElementMetadata& element_metadata,
                                                                std::string_view section_structure,
                                                                const Json& shared_extra) const;

  // --- paragraphs
  // No text element or one, followed by one image element per downloaded image.
  virtual std::vector<model::Element> _extract_paragraph_elements(const Json& paragraph, const Json& inline_objects,
                                                                  const Json& positioned_objects, const Json& footnotes,
                                                                  const Json& lists, ListCounters& list_counters,
                                                                  const model::ElementMetadata& element_metadata,
                                                                  std::string_view section_structure,
                                                                  const Json& shared_extra) const;
  virtual ParagraphText _build_paragraph_text(const Json& elements, const Json& inline_objects,
                                              const Json& footnotes) const;
  virtual ProcessedElement _process_paragraph_element(const Json& element, const Json& inline_objects,
                                                      const Json& footnotes) const;
  // A linked run as a markdown link ("[text](url)", or an anchor "#id" for tab, heading and
  // bookmark links); only URL links report their URL.
  virtual std::pair<std::string, std::optional<std::string>> _format_text_run(const Json& text_run) const;
  // Numbers ordered levels 1, 2, 3 per (list, level) in `list_counters`; bulleted levels get
  // their glyph symbol or "-". Two spaces of indent per nesting level.
  virtual std::string _apply_bullet_prefix(const std::string& text, const Json& bullet, const Json& lists,
                                           ListCounters& list_counters) const;

  // --- inline content
  virtual std::pair<std::string, std::optional<std::string>> _process_simple_element(const Json& element) const;
  virtual std::string _format_person_element(const Json& person) const;
  // KeyError when "richLinkProperties" or its "uri" is missing.
  virtual std::pair<std::string, std::string> _format_rich_link_element(const Json& rich_link) const;
  // The footnote's runs inline: "[^N: text]", or "[text]" without a number; "" when empty.
  virtual std::string _resolve_footnote_text(const std::string& footnote_id, const std::string& footnote_number,
                                             const Json& footnotes) const;

  // --- tables
  virtual std::optional<model::Element> _extract_table_element(const Json& table_data, const Json& inline_objects,
                                                               const Json& positioned_objects, const Json& footnotes,
                                                               const Json& lists, ListCounters& list_counters,
                                                               const model::ElementMetadata& element_metadata,
                                                               const Json& shared_extra) const;
  // One grid row per row node present (a node's "rows" count is not trusted for sizing); the
  // width is the longest "tableCells" list. Merged regions repeat their anchor's text.
  virtual TableGrid _build_table_grid(const Json& table_data, const Json& inline_objects,
                                      const Json& positioned_objects, const Json& footnotes, const Json& lists,
                                      ListCounters& list_counters) const;
  virtual void _fill_row_into_grid(const Json& row, size_t row_idx, size_t n_rows, size_t n_cols, TableGrid& grid,
                                   RowSpanCarry& row_span_carry, const Json& inline_objects,
                                   const Json& positioned_objects, const Json& footnotes, const Json& lists,
                                   ListCounters& list_counters) const;
  virtual std::string _extract_cell_text(const Json& cell_content, const Json& inline_objects,
                                         const Json& positioned_objects, const Json& footnotes, const Json& lists,
                                         ListCounters& list_counters) const;
  // The first row node flagged as a header row, else 0.
  virtual size_t _find_header_row_index(const Json& table_data) const;

  // --- embedded objects and images
  virtual ResolvedObject _resolve_inline_object(const Json& element, const Json& inline_objects) const;
  virtual ResolvedObject _resolve_positioned_image(const std::string& object_id, const Json& positioned_objects) const;
  // A linked chart becomes a markdown link to its spreadsheet (nothing fetched); an image with
  // an address is downloaded into a media dictionary; anything else resolves to nothing.
  virtual ResolvedObject _resolve_embedded_object(const Json& embedded_obj, const std::string& object_id) const;
  virtual std::string _build_image_element_text(const Json& media_dict) const;
  // The body's Base64 text, or nullopt after logging a warning when the request fails (no
  // connection, time-out, bad address, error status, body above MAX_IMAGE_BYTES).
  virtual std::optional<std::string> _download_image_as_base64(const std::string& url,
                                                               const std::string& object_id) const;

 private:
  std::shared_ptr<const platform::http::HttpClient> http_;
};

}  // namespace sorvane::loader::google
