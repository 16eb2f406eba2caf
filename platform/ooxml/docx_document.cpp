/*
 * Turns a Word package into sections by walking the body of its main part once. Paragraphs and
 * tables collect in a pending list, and each set of section properties closes the list into a
 * section. The part's relationships and styles are loaded before the walk, because paragraphs need
 * style names and section breaks need header and footer targets. Header and footer choices carry
 * over from one section to the next. Tables are read recursively, and one shared tally counts the
 * cells of all of them against the limits.
 */
#include "platform/ooxml/docx_document.hpp"

#include <map>
#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "platform/ooxml/table_cell_tally.hpp"

namespace sorvane::platform::ooxml {

namespace {

// Upper bound for the grid columns of one table row, which also bounds how often a single cell's
// text can be repeated in the grid view.
constexpr std::uint64_t kMaxGridWidth = 16'384;

// Built-in styles whose stored names are lower case; a user sees them capitalised.
std::string ui_style_name(std::string name) {
  // Names are matched exactly, so "heading 1" becomes "Heading 1", while any name outside the list
  // passes through unchanged.
  static const std::map<std::string, std::string, std::less<>> kAliases = {
      {"caption", "Caption"},     {"footer", "Footer"},       {"header", "Header"},
      {"heading 1", "Heading 1"}, {"heading 2", "Heading 2"}, {"heading 3", "Heading 3"},
      {"heading 4", "Heading 4"}, {"heading 5", "Heading 5"}, {"heading 6", "Heading 6"},
      {"heading 7", "Heading 7"}, {"heading 8", "Heading 8"}, {"heading 9", "Heading 9"},
  };
  if (const auto it = kAliases.find(name); it != kAliases.end()) return it->second;
  return name;
}

struct Styles {
  std::map<std::string, std::string, std::less<>> paragraph_names;  // style id -> name
  std::optional<std::string> default_paragraph;

  // A paragraph that names no style and one that names an unknown id both get the default
  // paragraph style, which may itself be nullopt.
  std::optional<std::string> name_of_paragraph_style(pugi::xml_node paragraph) const {
    const std::string_view id = attribute_value(child_named(child_named(paragraph, "pPr"), "pStyle"), "val");
    if (!id.empty())
      if (const auto it = paragraph_names.find(id); it != paragraph_names.end()) return it->second;
    return default_paragraph;
  }
};

Styles read_styles(const ZipPackage& package, const std::vector<Relationship>& relationships,
                   const OfficeLimits& limits) {
  Styles styles;
  for (const auto& relationship : relationships) {
    if (relationship.external || !relationship_type_is(relationship.type, "styles")) continue;
    // Only the first internal styles relationship counts. If its part is absent the result stays
    // empty, and every paragraph then has no style name.
    if (!package.has_part(relationship.target)) break;
    pugi::xml_document document;
    load_xml_part(package, relationship.target, limits.max_xml_part_size, document, "styles");
    for (pugi::xml_node style : document.document_element().children()) {
      if (name_of(style) != "style" || attribute_value(style, "type") != "paragraph") continue;
      const pugi::xml_node name = child_named(style, "name");
      std::string ui_name = name ? ui_style_name(std::string(attribute_value(name, "val"))) : std::string();
      // The first named default wins. The name is copied here because the next statement moves it
      // into the map.
      if (boolean_attribute(style, "default", false) && !styles.default_paragraph)
        styles.default_paragraph = name ? std::optional<std::string>(ui_name) : std::nullopt;
      // emplace keeps the existing entry, so for a repeated style id the first definition holds.
      styles.paragraph_names.emplace(std::string(attribute_value(style, "styleId")), std::move(ui_name));
    }
    break;
  }
  return styles;
}

void append_run_text(pugi::xml_node run, std::string& out) {
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = name_of(child);
    if (name == "t") {
      out += child.child_value();
    } else if (name == "tab" || name == "ptab") {
      out += '\t';
    } else if (name == "br") {
      // A break without a type is a line break. Other types, such as page or column breaks, add
      // nothing to the text.
      const std::string_view type = attribute_value(child, "type");
      if (type.empty() || type == "textWrapping") out += '\n';
    } else if (name == "cr") {
      out += '\n';
    } else if (name == "noBreakHyphen") {
      out += '-';
    }
  }
}

// The text of a paragraph: its runs, and the runs of its hyperlinks, in order.
std::string paragraph_text(pugi::xml_node paragraph) {
  std::string out;
  for (pugi::xml_node child = paragraph.first_child(); child; child = child.next_sibling()) {
    const std::string_view name = name_of(child);
    if (name == "r") {
      append_run_text(child, out);
    } else if (name == "hyperlink") {
      for (pugi::xml_node run = child.first_child(); run; run = run.next_sibling())
        if (name_of(run) == "r") append_run_text(run, out);
    }
  }
  return out;
}

std::string cell_text(pugi::xml_node cell) {
  std::string out;
  bool first = true;
  for (pugi::xml_node child = cell.first_child(); child; child = child.next_sibling()) {
    if (name_of(child) != "p") continue;
    // The flag, rather than a test for empty output, keeps the newline of empty paragraphs: "",
    // "a" gives "\na", and "a", "", "b" gives "a\n\nb".
    if (!first) out += '\n';
    first = false;
    out += paragraph_text(child);
  }
  return out;
}

// Holds the state of one document while it is read. Results build up in the members and read()
// moves them out, so a reader serves a single read() call.
class DocumentReader {
 public:
  DocumentReader(const std::string& path, const OfficeLimits& limits)
      : path_(path), limits_(limits), package_(path, limits.package) {}

  std::vector<DocxSection> read() {
    const std::string main_part = find_main_document_part(package_, path_);
    pugi::xml_document document;
    load_xml_part(package_, main_part, limits_.max_xml_part_size, document, "document");
    // Must come before the walk: close_section() resolves header and footer ids through these
    // relationships.
    relationships_ = package_.relationships(main_part);
    styles_ = read_styles(package_, relationships_, limits_);
    const pugi::xml_node body = child_named(document.document_element(), "body");
    walk(body, 0);
    // Content after the last section break belongs to a section without properties.
    if (!pending_.empty()) close_section(pugi::xml_node());
    return std::move(sections_);
  }

 private:
  void walk(pugi::xml_node container, size_t depth) {
    // Depth grows by one for each content control and table entered, which bounds the recursion of
    // walk(), read_table() and read_cell_content() together.
    if (depth > limits_.max_nesting) throw ValueError("Document '" + path_ + "' nests content too deeply");
    for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling()) {
      base::poll_stop();
      if (child.type() != pugi::node_element) continue;
      const std::string_view name = name_of(child);
      if (name == "p") {
        pending_.emplace_back(DocxParagraph{paragraph_text(child), styles_.name_of_paragraph_style(child)});
        // Section properties inside a paragraph mark the last paragraph of a section, so the
        // paragraph is appended before the section is closed.
        if (const pugi::xml_node properties = child_named(child_named(child, "pPr"), "sectPr")) close_section(properties);
      } else if (name == "tbl") {
        pending_.emplace_back(read_table(child, depth + 1));
      } else if (name == "sdt") {
        walk(child_named(child, "sdtContent"), depth + 1);
      } else if (name == "sectPr" && depth == 0) {
        // The body's own properties describe the final section. They close it even when nothing is
        // pending, which gives a section with an empty body.
        close_section(child);
      }
    }
  }

  void close_section(pugi::xml_node properties) {
    DocxSection section;
    // The remembered part is replaced only when this section names its own, so otherwise the
    // earlier header or footer stays in force.
    if (const auto header = reference(properties, "headerReference")) last_header_ = *header;
    if (const auto footer = reference(properties, "footerReference")) last_footer_ = *footer;
    if (last_header_) section.header = header_paragraphs(*last_header_, "hdr");
    if (last_footer_) section.footer = header_paragraphs(*last_footer_, "ftr");
    section.body = std::move(pending_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // section starts.
    pending_.clear();
    sections_.push_back(std::move(section));
  }

  // The part of the section's own default header or footer, if it has one.
  std::optional<std::string> reference(pugi::xml_node properties, std::string_view kind) const {
    for (pugi::xml_node child = properties.first_child(); child; child = child.next_sibling()) {
      if (name_of(child) != kind) continue;
      const std::string_view type = attribute_value(child, "type");
      // A reference without a type counts as the default one. Those for other pages, such as
      // "first" or "even", are passed over.
      if (!type.empty() && type != "default") continue;
      const std::string_view id = attribute_value(child, "id");
      for (const auto& relationship : relationships_)
        if (relationship.id == id && !relationship.external) return relationship.target;
      // Reached when a default reference has an id that no internal relationship carries. This
      // fails the read instead of passing for a section without a header.
      throw ValueError("Document '" + path_ + "' refers to a missing " + std::string(kind == "headerReference" ? "header" : "footer") +
                       " '" + std::string(id) + "'");
    }
    return std::nullopt;
  }

  std::vector<DocxParagraph> header_paragraphs(const std::string& part, std::string_view root) {
    // Each part is parsed once and kept by name, since sections that inherit a header ask for the
    // same part again. Every caller gets its own copy.
    auto it = headers_.find(part);
    if (it == headers_.end()) {
      pugi::xml_document document;
      load_xml_part(package_, part, limits_.max_xml_part_size, document, root);
      std::vector<DocxParagraph> paragraphs;
      for (pugi::xml_node child : document.document_element().children())
        if (name_of(child) == "p") paragraphs.push_back({paragraph_text(child), styles_.name_of_paragraph_style(child)});
      it = headers_.emplace(part, std::move(paragraphs)).first;
    }
    return it->second;
  }

  // One table cell placed on the grid: its first column and the columns it covers. origin_text
  // stays nullopt when a vertical merge has nothing above to continue.
  struct GridEntry {
    std::uint64_t offset = 0;
    std::uint64_t span = 1;
    // The text the cell shows in the grid view: its own, or that of the cell it continues.
    std::optional<std::string> origin_text;
  };

  // The paragraphs and tables of a cell (or of a content control in it), in document order.
  void read_cell_content(pugi::xml_node container, DocxTable& out, size_t depth, size_t cell) {
    if (depth > limits_.max_nesting) throw ValueError("Document '" + path_ + "' nests content too deeply");
    for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling()) {
      base::poll_stop();
      const std::string_view name = name_of(child);
      if (name == "p") {
        out.content.push_back({DocxParagraph{paragraph_text(child), styles_.name_of_paragraph_style(child)}, std::nullopt, cell});
      } else if (name == "tbl") {
        out.nested.push_back(read_table(child, depth + 1));
        // The index is taken after the push, so the first nested table gets 0. The item's own
        // paragraph stays empty.
        out.content.push_back({DocxParagraph{}, out.nested.size() - 1, cell});
      } else if (name == "sdt") {
        read_cell_content(child_named(child, "sdtContent"), out, depth + 1, cell);
      }
    }
  }

  DocxTable read_table(pugi::xml_node table, size_t depth) {
    if (depth > limits_.max_nesting) throw ValueError("Document '" + path_ + "' nests content too deeply");
    DocxTable out;
    // Only the previous row is needed: a continuing cell copies the origin text into its own
    // entry, so a merge over three rows passes from row to row.
    std::vector<GridEntry> above;
    size_t cells_read = 0;
    for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
      if (name_of(row) != "tr") continue;
      DocxTableRow result;
      std::vector<GridEntry> entries;
      // Columns skipped at the start of the row shift the offsets, so that vertical merges still
      // line up with the row above. They add no grid cells.
      std::uint64_t offset = unsigned_attribute(child_named(child_named(row, "trPr"), "gridBefore"), "val", 0);
      bool grid_ok = true;
      for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (name_of(cell) != "tc") continue;
        const pugi::xml_node properties = child_named(cell, "tcPr");
        std::uint64_t span = unsigned_attribute(child_named(properties, "gridSpan"), "val", 1);
        // A zero span would leave the offset in place and give the cell no grid column.
        if (span == 0) span = 1;
        // Comparing with the remaining width avoids adding two untrusted numbers that could
        // overflow. At offset 16,380 four columns remain, so a span of 5 throws.
        if (offset > kMaxGridWidth || span > kMaxGridWidth - offset)
          throw ValueError("Document '" + path_ + "' has a table row wider than " + std::to_string(kMaxGridWidth) +
                           " grid columns");
        std::string text = cell_text(cell);
        // The counter runs on across the rows of this table: after a first row of three cells (0
        // to 2), the next row starts at 3. A nested table counts its own cells from 0.
        read_cell_content(cell, out, depth + 1, cells_read++);
        GridEntry entry{offset, span, std::nullopt};
        const pugi::xml_node merge = child_named(properties, "vMerge");
        // A vMerge without a value continues the cell above; only "restart" begins a new merge.
        const bool continues = merge && attribute_value(merge, "val") != "restart";
        if (continues) {
          for (const auto& candidate : above) {
            if (candidate.offset == offset) {
              if (candidate.origin_text) entry = GridEntry{offset, candidate.span, candidate.origin_text};
              break;
            }
            // Entries are in rising column order because each span is at least 1, so the search
            // can stop once it has passed the column.
            if (candidate.offset > offset) break;
          }
          // One unresolved merge costs the whole row its grid view; its element cells are still
          // filled.
          if (!entry.origin_text) grid_ok = false;
        } else {
          entry.origin_text = text;
        }
        result.element_cells.push_back(std::move(text));
        offset += span;
        entries.push_back(std::move(entry));
      }
      if (grid_ok) {
        std::vector<std::string> grid;
        for (const auto& entry : entries) {
          // Every entry has an origin text when grid_ok holds. A span of 3 with 10 bytes of text
          // counts as 3 cells and 30 bytes.
          count_cells(entry.span, entry.span * entry.origin_text->size());
          for (std::uint64_t i = 0; i < entry.span; ++i) grid.push_back(*entry.origin_text);
        }
        result.grid_cells = std::move(grid);
      } else {
        // Without a grid view, the row is counted by its element cells, each text once.
        std::uint64_t bytes = 0;
        for (const auto& text : result.element_cells) bytes += text.size();
        count_cells(result.element_cells.size(), bytes);
      }
      // Replaces the row above even when this row has no grid view, so merges only ever continue
      // from the directly preceding row.
      above = std::move(entries);
      out.rows.push_back(std::move(result));
    }
    return out;
  }

  // Keeps the grids within the limits before they are built: merged cells repeat their text
  // in every grid cell they cover, so `bytes` counts each copy.
  void count_cells(std::uint64_t count, std::uint64_t bytes) { table_cells_.add(count, bytes, limits_, path_); }

  std::string path_;
  OfficeLimits limits_;
  ZipPackage package_;
  std::vector<Relationship> relationships_;
  Styles styles_;
  // Blocks read since the last section break, not yet owned by a section.
  std::vector<DocxBlock> pending_;
  std::vector<DocxSection> sections_;
  // Part name of the header in force, nullopt until a section names one.
  std::optional<std::string> last_header_;
  std::optional<std::string> last_footer_;
  std::map<std::string, std::vector<DocxParagraph>> headers_;
  TableCellTally table_cells_;
};

}  // namespace

std::string find_main_document_part(const ZipPackage& package, const std::string& path) {
  for (const auto& relationship : package.relationships(""))
    if (!relationship.external && relationship_type_is(relationship.type, "officeDocument")) return relationship.target;
  throw ValueError("File is not a Word document: '" + path + "' has no main document part");
}

std::vector<DocxSection> read_docx_sections(const std::string& path, const OfficeLimits& limits) {
  return DocumentReader(path, limits).read();
}

}  // namespace sorvane::platform::ooxml
