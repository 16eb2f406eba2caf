/*
 * Turns a DOCX document into a list of elements, one per paragraph or data table. load reads the
 * document, sends its body blocks through append_block_elements, then runs four steps in a fixed
 * order: header and footer paragraphs are added, image markers become references with image
 * elements, note markers become note text, and anchors become markdown links. The order matters,
 * since each step works on text the earlier ones added or left. Body blocks take a direct path, or
 * a slower one through plain and styled text blocks when a subclass replaces the table or text
 * step.
 */
#include "sorvane/loader/docx/docx2python_loader.hpp"

#include <charconv>
#include <utility>

#include "platform/dataframe/pipe_table.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::docx {

namespace {

// Takes over just the source, its type and the load time, so that keys set on one element, such as
// "media", do not spread to others.
model::ElementMetadata copy_base(const model::ElementMetadata& base) {
  return model::ElementMetadata(base.source(), base.source_type(), base.loaded_datetime());
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would be found at the same position forever.
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  // Collects the result in a new string, so inserted text is not searched again: "aXbX" with X
  // replaced by XX gives "aXXbXX" and stops.
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  // A hit moves pos past at least one character, so 0 means that nothing was found and the text
  // can stay as it is.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// A note's text: its non-blank paragraphs, stripped, one per line.
std::vector<std::string> note_texts(const std::vector<std::vector<std::string>>& notes) {
  std::vector<std::string> out;
  out.reserve(notes.size());
  for (const auto& note : notes) {
    std::string text;
    for (const auto& paragraph : note) {
      const std::string_view stripped = base::strip_space(paragraph);
      if (stripped.empty()) continue;
      if (!text.empty()) text += '\n';
      text += stripped;
    }
    // A note without text still gets its entry, because notes_in_place finds a note by its
    // position in this list.
    out.push_back(std::move(text));
  }
  return out;
}

// Decodes a whole character, since white space can be longer than one byte in UTF-8. Bytes that do
// not decode count as no white space.
bool is_white_space_at(std::string_view text, size_t pos) {
  char32_t cp;
  return base::decode_utf8(text, pos, cp) != 0 && base::is_space(cp);
}

}  // namespace

// The one setting that changes what is read. loader_identifier takes its fields from this map, so
// the two values lead to different cache keys.
AttributeMap DOCX2PythonLoader::attribute_map() const {
  return {{"duplicate_merged_cells", held_json_stable_value(Json(duplicate_merged_cells()))}};
}

Json DOCX2PythonLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {"DOCX"}, "DOCX2Python Loader");
  platform::ooxml::DocxContentOptions reading;
  reading.duplicate_merged_cells = duplicate_merged_cells();
  const platform::ooxml::DocxContent doc = platform::ooxml::read_docx_content(source, reading);
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::DOCX));

  std::vector<model::Element> elements;
  // A subclass's table or text step is handed each block in its host form; otherwise the blocks
  // become elements directly.
  const bool by_steps = common::step_replaced<&DOCX2PythonLoader::extract_table_element>(*this) ||
                        common::step_replaced<&DOCX2PythonLoader::extract_text_elements>(*this);
  try {
    // body and body_cells run in parallel, one entry per block; at() throws if the second is
    // shorter instead of reading past its end.
    for (size_t i = 0; i < doc.body.size(); ++i)
      append_block_elements(doc.body[i], doc.body_cells.at(i), base, elements, by_steps);
  } catch (const platform::dataframe::TableTooLargeError& error) {
    throw error.for_source(source);
  }
  // Headers and footers come in before the later steps so that image markers, note markers and
  // links inside them are handled too.
  elements = common::call_step<&DOCX2PythonLoader::add_header_footer_info>(*this, std::move(elements), base, doc);
  elements = common::call_step<&DOCX2PythonLoader::process_and_embed_media_references>(*this, std::move(elements), doc,
                                                                                       base);
  common::call_step<&DOCX2PythonLoader::append_endnote_footnote_information>(*this, elements, doc);
  // Runs after the notes are in place, so that anchors inside note text are converted as well.
  common::call_step<&DOCX2PythonLoader::convert_hyperlink_to_markdown>(*this, elements);
  return model::Element::to_list_dict(std::move(elements));
}

// A table whose cells hold a table, or a heading over more text of its cell or in a table of one
// column, lays out a part of the page: it is not data, so it is not rendered. What its cells
// hold goes on in reading order as blocks of the body do, so that headings stay headings, each
// table is rendered once, and no column is padded to the lines of a whole page. A heading that
// is all of its cell in a table of columns is a styled cell of data.
bool DOCX2PythonLoader::lays_out_page(const platform::ooxml::DocxBlockRows& block,
                                      const platform::ooxml::DocxBlockCells& cells) {
  if (!cells.table) return false;  // a run of paragraphs of the body
  // Nested blocks that are mere runs of paragraphs do not count; one nested table is enough.
  for (size_t i = 0; i < cells.blocks.size(); ++i)
    if (cells.cells.at(i).table) return true;
  // is_table asks for two cells in some row, so its negation for a real table means a single
  // column.
  const bool one_column = !is_table(block);
  for (const auto& row : block)
    for (const auto& cell : row) {
      bool heading = false;
      size_t texts = 0;
      for (const auto& paragraph : cell) {
        heading |= parser::document::DOCXParser::is_heading_style(paragraph.style);
        // Blank paragraphs do not count as text. In a table of two columns, a cell with a heading
        // and one line gives 2 and makes it a layout table, while a heading alone gives 1 and
        // leaves it data.
        texts += !base::strip_space(paragraph.text).empty();
      }
      if (heading && (one_column || texts > 1)) return true;
    }
  return false;
}

// Appends the elements of one block in one of three ways: a layout table is replaced by the blocks
// of its cells, a data table becomes one element, and other blocks give an element per paragraph.
// The layout test has to come first, because a layout table of several columns would pass is_table
// as well.
void DOCX2PythonLoader::append_block_elements(const platform::ooxml::DocxBlockRows& block,
                                              const platform::ooxml::DocxBlockCells& cells,
                                              const model::ElementMetadata& element_metadata,
                                              std::vector<model::Element>& out, bool by_steps) const {
  if (lays_out_page(block, cells)) {
    // The reader bounds how deep tables nest, and so this recursion.
    for (size_t i = 0; i < cells.blocks.size(); ++i)
      append_block_elements(cells.blocks[i], cells.cells.at(i), element_metadata, out, by_steps);
  } else if (is_table(block)) {
    model::Element element =
        by_steps ? common::call_step<&DOCX2PythonLoader::extract_table_element>(*this, plain_texts(block), element_metadata)
                 : table_element(block, element_metadata);
    // Empty text is how the table step reports a table with nothing in it, so such an element is
    // dropped. Paragraph elements are not filtered in this way, and blank ones stay.
    if (!element.text.empty()) out.push_back(std::move(element));
  } else {
    std::vector<model::Element> elements =
        by_steps ? common::call_step<&DOCX2PythonLoader::extract_text_elements>(*this, plain_texts(block),
                                                                                styled_texts(block), element_metadata)
                 : text_elements(block, element_metadata);
    for (auto& element : elements) out.push_back(std::move(element));
  }
}

// Keeps the shape of the block down to empty cells. styled_texts has the same shape, which lets
// extract_text_elements pair the two by position.
DOCX2PythonLoader::TextBlock DOCX2PythonLoader::plain_texts(const platform::ooxml::DocxBlockRows& block) {
  TextBlock out;
  out.reserve(block.size());
  for (const auto& row : block) {
    auto& cells = out.emplace_back();
    for (const auto& cell : row) {
      auto& texts = cells.emplace_back();
      for (const auto& paragraph : cell) texts.push_back(paragraph.text);
    }
  }
  return out;
}

DOCX2PythonLoader::TextBlock DOCX2PythonLoader::styled_texts(const platform::ooxml::DocxBlockRows& block) {
  TextBlock out;
  out.reserve(block.size());
  for (const auto& row : block) {
    auto& cells = out.emplace_back();
    for (const auto& cell : row) {
      auto& texts = cells.emplace_back();
      // The style stands directly before the text without a separator; extract_text_elements
      // separates them again by taking the known text off the end.
      for (const auto& paragraph : cell) texts.push_back(paragraph.style + paragraph.text);
    }
  }
  return out;
}

// One row with two cells is enough, and rows may differ in length. A one-column table is therefore
// handled as text.
bool DOCX2PythonLoader::is_table(const platform::ooxml::DocxBlockRows& block) {
  for (const auto& row : block)
    if (row.size() >= 2) return true;
  return false;
}

namespace {

// The grid of a table block: each cell's paragraph texts joined by line feeds.
template <class Block, class TextOf>
Table joined_cells(const Block& table, TextOf text_of) {
  // text_of fetches a paragraph's text, so the same code serves the reader's blocks and the plain
  // text blocks of the steps. Rows keep their own lengths, and an empty cell becomes an empty
  // string.
  Table grid;
  grid.reserve(table.size());
  for (const auto& row : table) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
      std::string text;
      for (size_t i = 0; i < cell.size(); ++i) {
        // Blank paragraphs are joined too, so "a", "" and "b" give two line feeds between a and b.
        if (i) text += '\n';
        text += text_of(cell[i]);
      }
      cells.push_back(std::move(text));
    }
    grid.push_back(std::move(cells));
  }
  return grid;
}

// Makes the element for a grid, shared by table_element and extract_table_element so that the
// direct path and the step give the same result. The markdown text and the "raw_table" cells both
// come from the trimmed grid.
model::Element table_of_grid(const Table& grid, const model::ElementMetadata& element_metadata) {
  Table trimmed = trim_table_empty_cells(grid);
  // With nothing left after trimming, the element has empty text, which append_block_elements
  // takes as a sign to leave it out.
  if (trimmed.empty()) return model::Element("", std::string(model::UNCATEGORIZED_TEXT), element_metadata);
  // The markdown must be made before the loop below, which moves the rows out of the grid.
  std::string text = platform::dataframe::to_markdown(trimmed);
  Json raw_table = Json::array();
  for (auto& row : trimmed) raw_table.push_back(Json(std::move(row)));
  model::ElementMetadata metadata = copy_base(element_metadata);
  metadata.set("raw_table", std::move(raw_table));
  return model::Element(std::move(text), std::string(model::TABLE), std::move(metadata));
}

// Trailing white space is removed but leading white space stays, since indentation may be part of
// the text.
model::Element text_element(std::string_view text, std::string style, const model::ElementMetadata& element_metadata) {
  model::ElementMetadata metadata = copy_base(element_metadata);
  metadata.set("style_name", std::move(style));
  return model::Element(std::string(base::rstrip_space(text)), std::string(model::UNCATEGORIZED_TEXT),
                        std::move(metadata));
}

}  // namespace

// The direct path, used when no step is replaced. The lambda returns a reference, so paragraph
// texts are not copied before they are joined.
model::Element DOCX2PythonLoader::table_element(const platform::ooxml::DocxBlockRows& table,
                                                const model::ElementMetadata& element_metadata) {
  return table_of_grid(joined_cells(table, [](const platform::ooxml::DocxText& p) -> const std::string& { return p.text; }),
                       element_metadata);
}

model::Element DOCX2PythonLoader::extract_table_element(const TextBlock& table,
                                                        const model::ElementMetadata& element_metadata) const {
  return table_of_grid(joined_cells(table, [](const std::string& text) -> const std::string& { return text; }),
                       element_metadata);
}

std::vector<model::Element> DOCX2PythonLoader::text_elements(const platform::ooxml::DocxBlockRows& section,
                                                             const model::ElementMetadata& element_metadata) {
  std::vector<model::Element> out;
  for (const auto& row : section)
    for (const auto& cell : row)
      for (const auto& paragraph : cell) out.push_back(text_element(paragraph.text, paragraph.style, element_metadata));
  return out;
}

// The step form of text_elements: it has no style field to read, so it recovers the style of a
// paragraph by comparing the plain text with the styled text at the same position.
std::vector<model::Element> DOCX2PythonLoader::extract_text_elements(const TextBlock& section,
                                                                     const TextBlock& section_with_paragraph_styles,
                                                                     const model::ElementMetadata& element_metadata) const {
  // Flattens the styled block in reading order, so that the two blocks need to agree in the order
  // of their paragraphs but not in their rows and cells. The pointers refer to the argument, which
  // outlives them.
  std::vector<const std::string*> styled;
  for (const auto& row : section_with_paragraph_styles)
    for (const auto& cell : row)
      for (const auto& text : cell) styled.push_back(&text);
  std::vector<model::Element> out;
  for (const auto& row : section)
    for (const auto& cell : row)
      for (const auto& text : cell) {
        // One element is added per paragraph, so out.size() is the index of the current paragraph.
        // Surplus styled texts are ignored; too few raise an error.
        if (out.size() >= styled.size())
          throw IndexError("section_with_paragraph_styles holds fewer paragraphs than section");
        // The style marker is what stands before the paragraph's text; a styled text that does
        // not end with it is all marker.
        const std::string& with_style = *styled[out.size()];
        // For the text "Intro" and the styled text "TitleIntro", the last 5 of 10 characters match
        // and the style is "Title". An empty text matches trivially and leaves the whole styled
        // text as style.
        const bool ends_with_text = with_style.size() >= text.size() &&
                                    with_style.compare(with_style.size() - text.size(), text.size(), text) == 0;
        out.push_back(text_element(text, ends_with_text ? with_style.substr(0, with_style.size() - text.size()) : with_style,
                                   element_metadata));
      }
  return out;
}

// Puts header paragraphs before the body and footer paragraphs after it. The elements are taken by
// value and moved into the new list, so the caller passes them with std::move and assigns the
// result back.
std::vector<model::Element> DOCX2PythonLoader::add_header_footer_info(std::vector<model::Element> elements,
                                                                      const model::ElementMetadata& element_metadata,
                                                                      const platform::ooxml::DocxContent& doc) const {
  std::vector<model::Element> out;
  // Flattens the nested blocks to one element per paragraph, blank ones included, without building
  // tables from them.
  const auto append = [&](const platform::ooxml::DocxNested& nested, std::string_view structure) {
    for (const auto& block : nested)
      for (const auto& row : block)
        for (const auto& cell : row)
          for (const auto& paragraph : cell) out.emplace_back(paragraph.text, std::string(structure), element_metadata);
  };
  append(doc.header, model::HEADER);
  for (auto& element : elements) out.push_back(std::move(element));
  append(doc.footer, model::FOOTER);
  return out;
}

// Replaces image markers in the texts by references and adds an image element after the element
// that mentions it. The images are encoded up front, one entry each, so that repeated mentions
// share one media id. An image without a marker in a text gets no element.
std::vector<model::Element> DOCX2PythonLoader::process_and_embed_media_references(
    std::vector<model::Element> elements, const platform::ooxml::DocxContent& doc,
    const model::ElementMetadata& base_element_metadata) const {
  if (doc.images.empty()) return elements;
  struct MediaEntry {
    std::string marker;
    Json media;
    std::string reference;
  };
  // Filled completely before the scan starts, because the scan keeps pointers to its entries and
  // growing the vector could move them.
  std::vector<MediaEntry> mapping;
  mapping.reserve(doc.images.size());
  for (const auto& [name, bytes] : doc.images) {
    model::Media media{model::MediaType::IMAGE, base::base64_encode(bytes), model::MediaContentType::BASE64};
    Json dumped = media.to_dict();
    std::string reference = "[" + dumped["media_id"].get<std::string>() + "]";
    // The closing dashes belong to the marker, so that an image named "a" does not match the
    // marker of one named "a.png".
    mapping.push_back({"----media/" + name + "----", std::move(dumped), std::move(reference)});
  }
  constexpr std::string_view kPrefix = "----media/";

  std::vector<model::Element> out;
  out.reserve(elements.size());
  for (auto& element : elements) {
    // Distinct markers in the order they first occur, scanning left to right.
    std::vector<const MediaEntry*> found;
    // The loop body moves pos, either past a recognized marker or by one character, and the next
    // search starts from there.
    for (size_t pos = element.text.find(kPrefix); pos != std::string::npos; pos = element.text.find(kPrefix, pos)) {
      const MediaEntry* hit = nullptr;
      for (const auto& entry : mapping)
        if (element.text.compare(pos, entry.marker.size(), entry.marker) == 0) {
          hit = &entry;
          break;
        }
      if (!hit) {
        // A marker for an unknown image stays in the text as it is.
        ++pos;
        continue;
      }
      bool seen = false;
      // Entries are compared by address, which is enough because an image has a single entry. A
      // second mention adds neither another media object nor another image element.
      for (const MediaEntry* entry : found) seen = seen || entry == hit;
      if (!seen) found.push_back(hit);
      pos += hit->marker.size();
    }
    if (found.empty()) {
      out.push_back(std::move(element));
      continue;
    }
    Json media_objects = Json::array();
    for (const MediaEntry* entry : found) {
      // Replaces each occurrence of the marker, which is why the scan needs to record an image
      // once.
      replace_all(element.text, entry->marker, entry->reference);
      // Copied and not moved, since the same media object is needed again for the image's own
      // element below.
      media_objects.push_back(entry->media);
    }
    element.metadata.set("media", std::move(media_objects));
    out.push_back(std::move(element));
    // The image elements follow their text element in order of first mention: a text with markers
    // for two images gives three elements in a row.
    for (const MediaEntry* entry : found) {
      model::ElementMetadata metadata = copy_base(base_element_metadata);
      metadata.set("media", Json::array({entry->media}));
      out.emplace_back(entry->reference, std::string(model::structure::IMAGE), std::move(metadata));
    }
  }
  return out;
}

// Puts the text of a note in brackets where its marker stands. With footnotes "a" and "b",
// "See----footnote2----." has its marker at 3, the digit at 15 and the closing dashes from 16 to
// 19; the result is "See[b].". Scanning goes over the input and not the output, so a marker inside
// inserted note text is left alone.
std::string DOCX2PythonLoader::notes_in_place(std::string_view text, const std::vector<std::string>& footnotes,
                                              const std::vector<std::string>& endnotes) {
  constexpr std::string_view kFootnote = "----footnote";
  constexpr std::string_view kEndnote = "----endnote";
  std::string out;
  size_t copied = 0;
  for (size_t pos = text.find("----"); pos != std::string_view::npos; pos = text.find("----", pos)) {
    const std::vector<std::string>* notes = nullptr;
    size_t digits = pos;
    if (text.compare(pos, kFootnote.size(), kFootnote) == 0) {
      notes = &footnotes;
      digits += kFootnote.size();
    } else if (text.compare(pos, kEndnote.size(), kEndnote) == 0) {
      notes = &endnotes;
      digits += kEndnote.size();
    }
    // Without a recognized kind of note no digits are read and end stays equal to digits, which
    // makes the test below fail.
    size_t end = digits;
    while (notes && end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A number too large for size_t makes from_chars report an error, so such a marker stays text.
    size_t number = 0;
    // The marker carries the number in its plain decimal form: "----footnote01----" is text.
    const bool parsed = notes && end > digits && text[digits] != '0' &&
                        std::from_chars(text.data() + digits, text.data() + end, number).ec == std::errc() &&
                        text.compare(end, 4, "----") == 0;
    // Note numbers start at 1, and one beyond the last note leaves the marker as it stands.
    if (!parsed || number == 0 || number > notes->size()) {
      // Advances by one character and not by four, so that a marker after an extra dash is still
      // found: in "-----footnote1----" the first try at 0 fails and the second at 1 succeeds.
      ++pos;
      continue;
    }
    out.append(text.substr(copied, pos - copied));
    out += '[';
    out += (*notes)[number - 1];
    out += ']';
    // Both positions move past the closing dashes, so the marker is neither copied nor searched
    // again.
    pos = copied = end + 4;
  }
  // A replacement sets copied to at least the length of a marker, so 0 means that the text is
  // unchanged.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Changes the texts of existing elements and adds none, so a note that no marker names does not
// appear. The cells under "raw_table" are not touched and keep their markers.
void DOCX2PythonLoader::append_endnote_footnote_information(std::vector<model::Element>& elements,
                                                           const platform::ooxml::DocxContent& doc) const {
  const std::vector<std::string> footnotes = note_texts(doc.footnotes);
  const std::vector<std::string> endnotes = note_texts(doc.endnotes);
  // note_texts has an entry for a note even when it is blank, so this returns early only for a
  // document without notes.
  if (footnotes.empty() && endnotes.empty()) return;
  for (auto& element : elements) element.text = notes_in_place(element.text, footnotes, endnotes);
}

std::string DOCX2PythonLoader::hyperlinks_to_markdown(std::string_view text) {
  // Matches <a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a> and writes [text](address). The only
  // choice a match leaves open is which href=" inside the opening tag is taken: the last one
  // for which the rest matches, as a greedy pattern would choose.
  constexpr std::string_view kHref = "href=\"";
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = text.find("<a", pos)) != std::string_view::npos) {
    const size_t space = pos + 2;
    // White space must follow directly, so that other tags whose names begin with a are not taken
    // for links.
    if (space >= text.size() || !is_white_space_at(text, space)) {
      ++pos;
      continue;
    }
    const size_t tag_end = text.find('>', space);
    const size_t limit = tag_end == std::string_view::npos ? text.size() : tag_end;
    std::vector<size_t> hrefs;
    // The search starts one past the first white space because the pattern needs at least that one
    // before href. It stops at the first '>' or, without one, at the end of the text.
    for (size_t h = text.find(kHref, space + 1); h != std::string_view::npos && h < limit; h = text.find(kHref, h + 1))
      hrefs.push_back(h);
    bool matched = false;
    // Candidates are tried from the last to the first, and one that fails gives way to the one
    // before it.
    for (auto it = hrefs.rbegin(); it != hrefs.rend() && !matched; ++it) {
      const size_t value_start = *it + kHref.size();
      const size_t value_end = text.find('"', value_start);
      if (value_end == std::string_view::npos) continue;
      // Searched from behind the closing quote and not taken from tag_end, because the address
      // itself may contain a '>'.
      const size_t open_end = text.find('>', value_end + 1);
      if (open_end == std::string_view::npos) continue;
      const size_t label_end = text.find('<', open_end + 1);
      // The label ends at the first '<', which must begin the closing tag. A link with other
      // markup inside its label is left unchanged.
      if (label_end == std::string_view::npos || text.compare(label_end, 4, "</a>") != 0) continue;
      out.append(text.substr(copied, pos - copied));
      out += '[';
      out.append(text.substr(open_end + 1, label_end - open_end - 1));
      out += "](";
      out.append(text.substr(value_start, value_end - value_start));
      out += ')';
      // Scanning resumes behind the closing tag, so the written link is not looked at again.
      pos = copied = label_end + 4;
      matched = true;
    }
    if (!matched) ++pos;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// The quick search spares texts without an anchor from being rebuilt. It runs over tables, headers
// and footers as well, but changes the element text alone and not the cells in "raw_table".
void DOCX2PythonLoader::convert_hyperlink_to_markdown(std::vector<model::Element>& elements) const {
  for (auto& element : elements)
    if (element.text.find("<a") != std::string::npos) element.text = hyperlinks_to_markdown(element.text);
}

}  // namespace sorvane::loader::docx
