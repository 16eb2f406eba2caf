/*
 * Walks the XML parts of a word-processing package and gathers body, header, footer, notes and
 * pictures as nested text. One ContentReader serves one document: read() loads the notes first,
 * since their numbers are needed when references in the body become markers, then the body,
 * headers and footers, and finally the media files. blocks() splits a container into paragraph
 * runs and tables, and paragraph() descends through inline_content() and run() to build the text.
 * Each part resolves its links and pictures through its own PartContext, while the nesting depth
 * and a shared cell tally bound the work.
 */
#include "platform/ooxml/docx_content.hpp"

#include <map>
#include <set>

#include "platform/ooxml/docx_document.hpp"
#include "base/errors.hpp"
#include "platform/ooxml/table_cell_tally.hpp"

namespace sorvane::platform::ooxml {

namespace {

constexpr std::string_view kMediaFolder = "word/media/";
constexpr std::uint64_t kMaxGridWidth = 16'384;

// "word/media/image1.png" becomes "image1.png". Both the picture markers and the names in
// out.images come from here, which lets a marker be matched to its bytes.
std::string base_name(std::string_view part) {
  const size_t slash = part.rfind('/');
  return std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
}

// The pictures a drawing or VML shape embeds, in document order.
struct PictureCollector : pugi::xml_tree_walker {
  std::vector<std::string> ids;
  bool for_each(pugi::xml_node& node) override {
    const std::string_view name = name_of(node);
    if (name == "blip") {
      if (const std::string_view id = attribute_value(node, "embed"); !id.empty()) ids.emplace_back(id);
    } else if (name == "imagedata") {
      if (const std::string_view id = attribute_value(node, "id"); !id.empty()) ids.emplace_back(id);
    }
    // Returning true keeps the walk going, so a group holding several pictures yields them all.
    return true;
  }
};

// One part being read (document, header, footer, notes): its relationships resolve links and
// pictures.
struct PartContext {
  // The transparent comparison lets string views be looked up without building a string.
  std::map<std::string, Relationship, std::less<>> relationships;
};

class ContentReader {
 public:
  ContentReader(const std::string& path, const DocxContentOptions& options, const OfficeLimits& limits)
      : path_(path), options_(options), limits_(limits), package_(path, limits.package) {}

  DocxContent read() {
    DocxContent out;
    const std::string main_part = find_main_document_part(package_, path_);
    pugi::xml_document document;
    load_xml_part(package_, main_part, limits_.max_xml_part_size, document, "document");
    const std::vector<Relationship> relationships = package_.relationships(main_part);

    // Notes first: references in the body are numbered by the position of their note.
    for (const auto& relationship : relationships) {
      // An external target is not a part of the package and cannot be loaded.
      if (relationship.external) continue;
      if (relationship_type_is(relationship.type, "footnotes") && !footnotes_read_) {
        // Only the first part of each kind is read; a second would mix its ids and numbers with
        // those of the first.
        footnotes_read_ = true;
        read_notes(relationship.target, "footnotes", "footnote", footnote_numbers_, out.footnotes);
      } else if (relationship_type_is(relationship.type, "endnotes") && !endnotes_read_) {
        endnotes_read_ = true;
        read_notes(relationship.target, "endnotes", "endnote", endnote_numbers_, out.endnotes);
      }
    }

    const PartContext main = context_of(main_part);
    // Only the body also records its table cells; headers, footers and notes leave that out.
    blocks(child_named(document.document_element(), "body"), main, out.body, 0, &out.body_cells);

    std::set<std::string> seen;
    for (const auto& relationship : relationships) {
      // Several relationships may point to the same part, which is then read once.
      if (relationship.external || !seen.insert(relationship.target).second) continue;
      const bool header = relationship_type_is(relationship.type, "header");
      if (!header && !relationship_type_is(relationship.type, "footer")) continue;
      pugi::xml_document part;
      load_xml_part(package_, relationship.target, limits_.max_xml_part_size, part, header ? "hdr" : "ftr");
      // All header parts are appended to one list and all footer parts to another, in relationship
      // order.
      blocks(part.document_element(), context_of(relationship.target), header ? out.header : out.footer, 0);
    }

    std::uint64_t media_bytes = 0;
    for (const auto& name : package_.part_names()) {
      // The length test leaves out an entry that is just the folder name. Pictures are taken by
      // folder, whether or not the text refers to them.
      if (name.size() <= kMediaFolder.size() || name.compare(0, kMediaFolder.size(), kMediaFolder) != 0) continue;
      std::string bytes = package_.read_part(name);
      media_bytes += bytes.size();
      // The total is tested after each picture, so reading stops with the one that crosses the
      // limit. The shift by 20 turns bytes into MiB for the message.
      if (media_bytes > limits_.max_media_bytes)
        throw ValueError("Document '" + path_ + "' holds more than " + std::to_string(limits_.max_media_bytes >> 20) +
                         " MiB of pictures");
      out.images.emplace_back(base_name(name), std::move(bytes));
    }
    return out;
  }

 private:
  PartContext context_of(const std::string& part) const {
    PartContext context;
    // emplace keeps the first relationship when an id is repeated.
    for (auto& relationship : package_.relationships(part)) context.relationships.emplace(relationship.id, relationship);
    return context;
  }

  void check_depth(size_t depth) const {
    // The recursive readers pass a growing depth and test it on entry, which keeps deeply nested
    // input from exhausting the stack.
    if (depth > limits_.max_nesting) throw ValueError("Document '" + path_ + "' nests content too deeply");
  }

  void read_notes(const std::string& part, std::string_view root, std::string_view item,
                  std::map<std::string, size_t, std::less<>>& numbers, std::vector<std::vector<std::string>>& out) {
    pugi::xml_document document;
    load_xml_part(package_, part, limits_.max_xml_part_size, document, root);
    const PartContext context = context_of(part);
    for (pugi::xml_node note : document.document_element().children()) {
      if (name_of(note) != item) continue;
      const std::string_view type = attribute_value(note, "type");
      // These entries describe the lines drawn around notes, so they are neither stored nor
      // numbered.
      if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") continue;
      DocxNested content;
      blocks(note, context, content, 0);
      std::vector<std::string> paragraphs;
      // The block structure is flattened, leaving a note as a plain list of paragraph texts
      // without styles.
      for (const auto& block : content)
        for (const auto& row : block)
          for (const auto& cell : row)
            for (const auto& paragraph : cell) paragraphs.push_back(paragraph.text);
      out.push_back(std::move(paragraphs));
      // The size after the push is a number counted from 1. If two separator entries precede a
      // note with id "3", that note still gets number 1 and its marker reads "----footnote1----".
      numbers.emplace(std::string(attribute_value(note, "id")), out.size());
    }
  }

  // Paragraphs and tables of a container, as blocks; with `cells`, also what each block's table
  // cells hold (one entry per block).
  void blocks(pugi::xml_node container, const PartContext& context, DocxNested& out, size_t depth,
              std::vector<DocxBlockCells>* cells = nullptr) {
    check_depth(depth);
    // Neighbouring paragraphs share one block, each as a row with a single cell. Two paragraphs, a
    // table and another paragraph give three blocks.
    bool in_paragraph_run = false;
    for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling()) {
      const std::string_view name = name_of(child);
      if (name == "p") {
        if (!in_paragraph_run) {
          out.emplace_back();
          // An entry is added whenever a block is, so both lists keep the same length and index.
          if (cells) cells->emplace_back();
        }
        in_paragraph_run = true;
        out.back().push_back(DocxRow{DocxCell{paragraph(child, context, depth + 1)}});
      } else if (name == "tbl") {
        in_paragraph_run = false;
        out.push_back(table(child, context, depth + 1));
        // The table is read a second time here, because the grid flattens nested tables while this
        // form keeps each cell's own blocks.
        if (cells) cells->push_back(table_cells(child, context, depth + 1));
      } else if (name == "sdt" || name == "customXml") {
        in_paragraph_run = false;
        // The wrapper adds no level to the output, but it ends the current run, so paragraphs
        // inside it and after it start new blocks. A missing sdtContent is a null node without
        // children and adds nothing.
        blocks(name == "sdt" ? child_named(child, "sdtContent") : child, context, out, depth + 1, cells);
      }
    }
  }

  DocxBlockCells table_cells(pugi::xml_node node, const PartContext& context, size_t depth) {
    check_depth(depth);
    DocxBlockCells out;
    out.table = true;
    for (pugi::xml_node row = node.first_child(); row; row = row.next_sibling())
      if (name_of(row) == "tr")
        for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling())
          if (name_of(cell) == "tc") blocks(cell, context, out.blocks, depth + 2, &out.cells);
    return out;
  }

  // The paragraphs of a table cell, nested tables flattened into it.
  void cell_paragraphs(pugi::xml_node container, const PartContext& context, DocxCell& out, size_t depth) {
    check_depth(depth);
    for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling()) {
      const std::string_view name = name_of(child);
      if (name == "p") {
        // Paragraphs are added in reading order, so text from a nested table lands between the
        // paragraphs around it.
        out.push_back(paragraph(child, context, depth + 1));
      } else if (name == "tbl") {
        for (pugi::xml_node row = child.first_child(); row; row = row.next_sibling())
          if (name_of(row) == "tr")
            for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling())
              if (name_of(cell) == "tc") cell_paragraphs(cell, context, out, depth + 2);
      } else if (name == "sdt") {
        cell_paragraphs(child_named(child, "sdtContent"), context, out, depth + 1);
      }
    }
  }

  struct GridCell {
    // The grid column where the cell starts. It differs from the cell's index once an earlier cell
    // in the row spans several columns.
    std::uint64_t offset;
    DocxCell content;
  };

  DocxBlockRows table(pugi::xml_node node, const PartContext& context, size_t depth) {
    DocxBlockRows rows;
    // The previous row's cells with their grid offsets, needed to find what a vertically merged
    // cell continues.
    std::vector<GridCell> above;
    for (pugi::xml_node row = node.first_child(); row; row = row.next_sibling()) {
      if (name_of(row) != "tr") continue;
      DocxRow cells;
      std::vector<GridCell> current;
      std::uint64_t offset = 0;
      for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (name_of(cell) != "tc") continue;
        const pugi::xml_node properties = child_named(cell, "tcPr");
        std::uint64_t span = unsigned_attribute(child_named(properties, "gridSpan"), "val", 1);
        // A span of zero would leave the offset unmoved and give two cells the same grid column.
        if (span == 0) span = 1;
        // Comparing with the remaining width avoids an overflow in offset + span. At offset 16,380
        // four columns are left, so a span of 5 throws.
        if (offset > kMaxGridWidth || span > kMaxGridWidth - offset)
          throw ValueError("Document '" + path_ + "' has a table row wider than " + std::to_string(kMaxGridWidth) +
                           " grid columns");
        DocxCell content;
        cell_paragraphs(cell, context, content, depth + 1);
        const pugi::xml_node merge = child_named(properties, "vMerge");
        // A vMerge without "restart" continues the cell above. If no cell above starts at the same
        // offset, the cell keeps its own content.
        if (merge && attribute_value(merge, "val") != "restart" && options_.duplicate_merged_cells) {
          for (const auto& candidate : above)
            if (candidate.offset == offset) {
              content = candidate.content;
              break;
            }
        }
        std::uint64_t bytes = 0;
        for (const auto& text : content) bytes += text.text.size() + text.style.size();
        // Charged before the copies are made. A span of 3 over 10 bytes counts 3 cells and 30
        // bytes when duplicating, otherwise 3 cells and 10 bytes.
        count_cells(span, options_.duplicate_merged_cells ? span * bytes : bytes);
        cells.push_back(content);
        for (std::uint64_t i = 1; i < span; ++i)
          cells.push_back(options_.duplicate_merged_cells ? content : DocxCell{DocxText{}});
        // The copied text is stored rather than the cell's own, so a merge over three rows passes
        // it on from row to row. The move comes last because the pushes above still read content.
        current.push_back(GridCell{offset, std::move(content)});
        offset += span;
      }
      above = std::move(current);
      rows.push_back(std::move(cells));
    }
    return rows;
  }

  // Keeps the grids within the limits before they are built: a merged cell repeated in every
  // grid cell it covers counts its text once per copy.
  void count_cells(std::uint64_t count, std::uint64_t bytes) { table_cells_.add(count, bytes, limits_, path_); }

  DocxText paragraph(pugi::xml_node node, const PartContext& context, size_t depth) {
    DocxText out;
    out.style = std::string(attribute_value(child_named(child_named(node, "pPr"), "pStyle"), "val"));
    inline_content(node, context, out.text, depth);
    return out;
  }

  void inline_content(pugi::xml_node node, const PartContext& context, std::string& out, size_t depth) {
    check_depth(depth);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      const std::string_view name = name_of(child);
      if (name == "r") {
        run(child, context, out, depth + 1);
      } else if (name == "hyperlink") {
        const auto it = context.relationships.find(attribute_value(child, "id"));
        // Only an external target becomes an anchor; a link within the document, or one whose id
        // is unknown, leaves just its text.
        if (it != context.relationships.end() && it->second.external) {
          out += "<a href=\"" + it->second.target + "\">";
          inline_content(child, context, out, depth + 1);
          out += "</a>";
        } else {
          inline_content(child, context, out, depth + 1);
        }
      } else if (name == "ins" || name == "smartTag" || name == "customXml" || name == "fldSimple" ||
                 name == "moveTo" || name == "bdo" || name == "dir") {
        // Names not listed are dropped with their content, so tracked deletions vanish while
        // insertions and moved-in text are kept.
        inline_content(child, context, out, depth + 1);
      } else if (name == "sdt") {
        inline_content(child_named(child, "sdtContent"), context, out, depth + 1);
      }
    }
  }

  void run(pugi::xml_node node, const PartContext& context, std::string& out, size_t depth) {
    check_depth(depth);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      const std::string_view name = name_of(child);
      if (name == "t") {
        out += child.child_value();
      } else if (name == "tab" || name == "ptab") {
        out += '\t';
      } else if (name == "br") {
        const std::string_view type = attribute_value(child, "type");
        // Page and column breaks carry another type and add no line break.
        if (type.empty() || type == "textWrapping") out += '\n';
      } else if (name == "cr") {
        out += '\n';
      } else if (name == "noBreakHyphen") {
        out += '-';
      } else if (name == "footnoteReference") {
        note_marker(footnote_numbers_, "----footnote", attribute_value(child, "id"), out);
      } else if (name == "endnoteReference") {
        note_marker(endnote_numbers_, "----endnote", attribute_value(child, "id"), out);
      } else if (name == "drawing" || name == "pict" || name == "object") {
        PictureCollector collector;
        child.traverse(collector);
        for (const auto& id : collector.ids) {
          const auto it = context.relationships.find(id);
          // A linked picture outside the package has no bytes in out.images, so it gets no marker.
          if (it != context.relationships.end() && !it->second.external)
            out += "----media/" + base_name(it->second.target) + "----";
        }
      } else if (name == "AlternateContent") {
        // The first choice stands for the content; the fallback repeats it in older terms.
        if (const pugi::xml_node choice = child_named(child, "Choice")) run(choice, context, out, depth + 1);
      }
    }
  }

  static void note_marker(const std::map<std::string, size_t, std::less<>>& numbers, std::string_view prefix,
                          std::string_view id, std::string& out) {
    const auto it = numbers.find(id);
    if (it == numbers.end()) return;  // a reference to no note has nothing to stand for
    out += prefix;
    out += std::to_string(it->second);
    out += "----";
  }

  // Kept for the error messages, which name the document.
  std::string path_;
  DocxContentOptions options_;
  OfficeLimits limits_;
  ZipPackage package_;
  bool footnotes_read_ = false;
  bool endnotes_read_ = false;
  // Filled by read_notes, from a note's id to its position in the output. They must be complete
  // before the body is read, because note_marker drops a reference it cannot find.
  std::map<std::string, size_t, std::less<>> footnote_numbers_;
  std::map<std::string, size_t, std::less<>> endnote_numbers_;
  TableCellTally table_cells_;
};

}  // namespace

DocxContent read_docx_content(const std::string& path, const DocxContentOptions& options, const OfficeLimits& limits) {
  // A fresh reader per call means the note numbers, read flags and cell tally start empty for each
  // document.
  return ContentReader(path, options, limits).read();
}

}  // namespace sorvane::platform::ooxml
