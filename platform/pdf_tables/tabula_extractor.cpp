#include "platform/pdf_tables/tabula_extractor.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pdf_tables/fixed_pitch_fonts.hpp"
#include "platform/pdf_tables/table_finder.hpp"
#include "base/python_text.hpp"
#include "base/unspaced_script.hpp"

namespace sorvane::platform::pdf_tables {

namespace {

Json cell_json(double top, double left, double width, double height, std::string text) {
  Json cell = Json::object();
  cell["top"] = top;
  cell["left"] = left;
  cell["width"] = width;
  cell["height"] = height;
  cell["text"] = std::move(text);
  return cell;
}

Json table_json(const char* method, int page_number, double left, double top, double right, double bottom, Json data) {
  Json table = Json::object();
  table["extraction_method"] = method;
  table["page_number"] = page_number;
  table["top"] = top;
  table["left"] = left;
  table["width"] = right - left;
  table["height"] = bottom - top;
  table["right"] = right;
  table["bottom"] = bottom;
  table["data"] = std::move(data);
  return table;
}

bool centre_in(const PageObject& c, const BBox& box) {
  const double v_mid = (c.top + c.bottom) / 2;
  const double h_mid = (c.x0 + c.x1) / 2;
  return h_mid >= box[0] && h_mid < box[2] && v_mid >= box[1] && v_mid < box[3];
}

std::string replace_all(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// Moves the positions of a table found on the objects' page, and those of its cells
// (placeholders stay as they are), to the page as shown.
void place_as_shown(const Page& page, Json& table) {
  auto place = [&](Json& box) {
    const double left = box["left"].get<double>(), top = box["top"].get<double>();
    const BBox shown = page.shown_box({left, top, left + box["width"].get<double>(), top + box["height"].get<double>()});
    box["top"] = shown[1];
    box["left"] = shown[0];
    box["width"] = shown[2] - shown[0];
    box["height"] = shown[3] - shown[1];
    if (box.contains("right")) box["right"] = shown[2];
    if (box.contains("bottom")) box["bottom"] = shown[3];
  };
  place(table);
  for (Json& row : table["data"])
    for (Json& cell : row)
      if (!is_placeholder_cell(cell)) place(cell);
}

Json lattice_table(const Page& page, const Table& table) {
  const Grid grid = extract_table_as_read(page, table);
  Json data = Json::array();
  for (size_t r = 0; r < table.rows.size(); ++r) {
    Json row = Json::array();
    for (size_t c = 0; c < table.rows[r].size(); ++c) {
      const auto& index = table.rows[r][c];
      if (!index) {
        row.push_back(placeholder_cell());
        continue;
      }
      const BBox& b = table.cells[*index];
      row.push_back(cell_json(b[1], b[0], b[2] - b[0], b[3] - b[1], replace_all(grid[r][c].value_or(""), '\n', '\r')));
    }
    data.push_back(std::move(row));
  }
  return table_json("lattice", page.page_number, table.bbox[0], table.bbox[1], table.bbox[2], table.bbox[3],
                    std::move(data));
}

struct Chunk {
  double x0, x1, top, bottom;
  std::string text;
};

struct TextLine {
  double top, bottom;
  std::vector<Chunk> chunks;
  bool leader = false;  // holds a dot leader: an entry of a table of contents or an index
  bool code = false;    // set wholly in fixed-pitch fonts: a code listing or terminal output
  bool definition = false;  // a term and its bracketed kind: the heading of a manual's entry
  bool unmapped = false;    // holds glyphs without a character: symbols of a display equation
  std::vector<const PageObject*> chars;  // left to right, blanks included

  // Pieces aligned by typesetting, not as the cells of a table: never a table line.
  bool typeset() const { return leader || code || definition || unmapped; }
};

// Dots that lead the eye from an entry to its page number; "…" counts three, "‥" two.
inline size_t leader_dots(const std::string& text) {
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first != '.' && first != 0xC2 && first != 0xE2) return 0;
  switch (text.size()) {
    case 1: return text[0] == '.' ? 1 : 0;
    case 2: return text == "\xC2\xB7" ? 1 : 0;  // ·
    case 3:
      if (text[0] != '\xE2' || text[1] != '\x80') return 0;
      if (text[2] == '\xA4') return 1;  // ․
      if (text[2] == '\xA5') return 2;  // ‥
      if (text[2] == '\xA6') return 3;  // …
      return 0;
    default: return 0;
  }
}

// Four dots in a row (blanks between them allowed) make a leader; fewer are an ellipsis or
// the points of a number.
constexpr size_t LEADER_DOTS = 4;

bool blank(const std::string& text) { return base::is_blank(text); }

// A glyph that the PDF maps to no character reads "(cid:N)"; the same letters typed out are
// eight characters, not one.
bool unmapped_glyph(const std::string& text) {
  return text.size() > 6 && text.compare(0, 5, "(cid:") == 0 && text.back() == ')';
}

bool has_letter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalpha(u);
  });
}

// The kind that a manual sets at the right margin of an entry's heading line ("[Function]",
// "[Context struct]"): a few words in square brackets.
constexpr size_t LABEL_WORDS = 3;

bool bracketed_label(const std::string& text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string inner = text.substr(1, text.size() - 2);
  if (inner.find_first_of("[]") != std::string::npos || !has_letter(inner)) return false;
  return static_cast<size_t>(std::count(inner.begin(), inner.end(), ' ')) < LABEL_WORDS;
}

// Characters into lines (by vertical middle, chained within half the smaller height) and each
// line into chunks.
std::vector<TextLine> text_lines(std::vector<const PageObject*> chars) {
  std::stable_sort(chars.begin(), chars.end(), [](const PageObject* a, const PageObject* b) {
    return (a->top + a->bottom) < (b->top + b->bottom);
  });
  std::vector<std::vector<const PageObject*>> groups;
  double last_mid = 0, last_height = 0;
  for (const PageObject* c : chars) {
    const double mid = (c->top + c->bottom) / 2;
    const double height = c->bottom - c->top;
    if (groups.empty() || mid - last_mid > std::max(0.5, std::min(height, last_height) / 2)) groups.emplace_back();
    groups.back().push_back(c);
    last_mid = mid;
    last_height = height;
  }
  std::vector<TextLine> lines;
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(), [](const PageObject* a, const PageObject* b) { return a->x0 < b->x0; });
    TextLine line;
    line.top = group[0]->top;
    line.bottom = group[0]->bottom;
    std::optional<Chunk> chunk;
    const PageObject* previous = nullptr;  // last non-blank character of the chunk
    bool pending_space = false;
    size_t dots = 0;
    auto flush = [&] {
      if (chunk && !chunk->text.empty()) line.chunks.push_back(std::move(*chunk));
      chunk.reset();
      previous = nullptr;
      pending_space = false;
    };
    for (const PageObject* c : group) {
      line.top = std::min(line.top, c->top);
      line.bottom = std::max(line.bottom, c->bottom);
      if (blank(c->text)) {
        pending_space = chunk.has_value();
        continue;
      }
      if (const size_t dot = leader_dots(c->text)) {
        dots += dot;
        if (dots >= LEADER_DOTS) line.leader = true;
      } else {
        dots = 0;
      }
      const double height = c->bottom - c->top;
      if (previous) {
        const double gap = c->x0 - previous->x1;
        const double scale = std::max(height, previous->bottom - previous->top);
        if (gap > 0.9 * scale) flush();
        else if (gap > 0.2 * scale && !(chunk && base::joins_without_space(chunk->text, c->text))) pending_space = true;
      }
      if (!chunk) {
        chunk = Chunk{c->x0, c->x1, c->top, c->bottom, {}};
      } else if (pending_space) {
        chunk->text += ' ';
      }
      pending_space = false;
      chunk->text += c->text;
      chunk->x0 = std::min(chunk->x0, c->x0);
      chunk->x1 = std::max(chunk->x1, c->x1);
      chunk->top = std::min(chunk->top, c->top);
      chunk->bottom = std::max(chunk->bottom, c->bottom);
      previous = c;
    }
    flush();
    line.definition = line.chunks.size() >= 2 && bracketed_label(line.chunks.back().text);
    line.unmapped =
        std::any_of(group.begin(), group.end(), [](const PageObject* c) { return unmapped_glyph(c->text); });
    if (!line.chunks.empty()) {
      line.chars = std::move(group);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

bool horizontally_overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0) > 0; }

// The table of a run of lines, or none when its columns do not hold apart: unless at least two
// rows spread over two or more columns, the lines only looked aligned (indented lines, or a
// long line whose column swallowed the others) and reading them as a one-column table would
// put a grid where the text was.
std::optional<Json> stream_table(const Page& page, const std::vector<TextLine>& lines) {
  // Column regions grown by chunks overlapping them, line after line.
  struct Region {
    double x0, x1;
  };
  std::vector<Region> regions;
  for (const Chunk& chunk : lines[0].chunks) regions.push_back({chunk.x0, chunk.x1});
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<const Chunk*> left;
    for (const Chunk& chunk : lines[i].chunks) left.push_back(&chunk);
    for (Region& region : regions) {
      std::vector<const Chunk*> rest;
      for (const Chunk* chunk : left) {
        if (horizontally_overlap(region.x0, region.x1, chunk->x0, chunk->x1)) {
          region.x0 = std::min(region.x0, chunk->x0);
          region.x1 = std::max(region.x1, chunk->x1);
        } else {
          rest.push_back(chunk);
        }
      }
      left = std::move(rest);
    }
    for (const Chunk* chunk : left) regions.push_back({chunk->x0, chunk->x1});
  }
  std::vector<double> columns;
  for (const Region& region : regions) columns.push_back(region.x1);
  std::sort(columns.begin(), columns.end());

  double left = lines[0].chunks[0].x0, right = lines[0].chunks[0].x1, top = lines[0].top, bottom = lines[0].bottom;
  std::vector<std::vector<std::optional<Chunk>>> cells(lines.size());
  size_t width = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const Chunk& chunk : lines[i].chunks) {
      left = std::min(left, chunk.x0);
      right = std::max(right, chunk.x1);
      top = std::min(top, chunk.top);
      bottom = std::max(bottom, chunk.bottom);
      size_t j = 0;
      while (j < columns.size() && !(chunk.x0 <= columns[j])) ++j;
      if (cells[i].size() <= j) cells[i].resize(j + 1);
      auto& cell = cells[i][j];
      if (!cell) {
        cell = chunk;
      } else {
        base::append_joined(cell->text, chunk.text);
        cell->x0 = std::min(cell->x0, chunk.x0);
        cell->x1 = std::max(cell->x1, chunk.x1);
        cell->top = std::min(cell->top, chunk.top);
        cell->bottom = std::max(cell->bottom, chunk.bottom);
      }
    }
    width = std::max(width, cells[i].size());
  }
  size_t spread_rows = 0;
  for (const auto& row_cells : cells)
    if (std::count_if(row_cells.begin(), row_cells.end(), [](const auto& cell) { return cell.has_value(); }) >= 2)
      ++spread_rows;
  if (spread_rows < 2) return std::nullopt;
  Json data = Json::array();
  for (auto& row_cells : cells) {
    Json row = Json::array();
    for (size_t j = 0; j < width; ++j) {
      if (j < row_cells.size() && row_cells[j]) {
        const Chunk& c = *row_cells[j];
        row.push_back(cell_json(c.top, c.x0, c.x1 - c.x0, c.bottom - c.top, c.text));
      } else {
        row.push_back(placeholder_cell());
      }
    }
    data.push_back(std::move(row));
  }
  return table_json("stream", page.page_number, left, top, right, bottom, std::move(data));
}

// Marks the lines set wholly in fixed-pitch fonts. The fonts are judged only when some line
// could be a table row: most pages have none outside their ruled tables.
void mark_code_lines(const Page& page, std::vector<TextLine>& lines) {
  const bool candidates = std::any_of(lines.begin(), lines.end(), [](const TextLine& line) {
    return line.chunks.size() >= 2 && !line.typeset();
  });
  if (!candidates) return;
  const std::vector<bool> fixed = fixed_pitch_fonts(page);
  for (TextLine& line : lines)
    line.code = std::all_of(line.chars.begin(), line.chars.end(), [&](const PageObject* c) {
      return blank(c->text) || (c->font < fixed.size() && fixed[c->font]);
    });
}

// Columns of running text (a two-column page) align as well as a table does; their pieces hold
// whole lines of words, where table cells hold a few. Such runs are prose, not tables.
bool reads_as_prose(const std::vector<TextLine>& lines) {
  size_t chunks = 0, words = 0;
  for (const TextLine& line : lines)
    for (const Chunk& chunk : line.chunks) {
      ++chunks;
      words += 1 + static_cast<size_t>(std::count(chunk.text.begin(), chunk.text.end(), ' '));
    }
  return chunks > 0 && words >= 4 * chunks;
}

// A page number of a table of contents: arabic (up to four digits) or lower-case roman, as
// front matter is numbered. Roman pages rank before arabic ones.
std::optional<std::pair<int, int>> page_number(const std::string& text) {
  const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && !text.empty() && text.size() <= 4) return std::make_pair(1, std::stoi(text));
  static const std::pair<const char*, int> numerals[] = {{"c", 100}, {"xc", 90}, {"l", 50}, {"xl", 40}, {"x", 10},
                                                         {"ix", 9},  {"v", 5},   {"iv", 4}, {"i", 1}};
  // Read greedily, then written back: only the canonical spelling of a number counts, so that
  // words made of those letters ("mix", "civil") are no page numbers.
  int value = 0;
  std::string_view rest = text;
  for (const auto& [numeral, worth] : numerals) {
    const std::string_view n(numeral);
    for (int repeat = 0; repeat < 3 && rest.substr(0, n.size()) == n; ++repeat) {
      value += worth;
      rest.remove_prefix(n.size());
    }
  }
  if (value == 0 || !rest.empty()) return std::nullopt;
  std::string canonical;
  int left = value;
  for (const auto& [numeral, worth] : numerals)
    while (left >= worth) {
      canonical += numeral;
      left -= worth;
    }
  if (canonical != text) return std::nullopt;
  return std::make_pair(0, value);
}

// A table of contents without leaders aligns its titles and page numbers like a two-column
// table; its lines end in page numbers that never decrease down the page. A table's numbers
// rarely do so over every row, and its heading row ends in a word.
constexpr size_t CONTENTS_ENTRIES = 3;

bool reads_as_contents(const std::vector<TextLine>& lines) {
  size_t entries = 0;
  std::pair<int, int> last{0, 0};
  for (const TextLine& line : lines) {
    if (line.chunks.size() < 2) continue;
    const std::optional<std::pair<int, int>> page = page_number(line.chunks.back().text);
    if (!page || *page < last) return false;
    const bool titled = std::any_of(line.chunks.begin(), line.chunks.end() - 1,
                                    [](const Chunk& chunk) { return has_letter(chunk.text); });
    if (!titled) return false;
    last = *page;
    ++entries;
  }
  return entries >= CONTENTS_ENTRIES;
}

}  // namespace

Json placeholder_cell() { return cell_json(0.0, 0.0, 0.0, 0.0, ""); }

bool is_placeholder_cell(const Json& cell) {
  if (!cell.is_object() || cell.size() != 5) return false;
  static const char* keys[] = {"top", "left", "width", "height", "text"};
  size_t k = 0;
  for (auto it = cell.begin(); it != cell.end(); ++it, ++k) {
    if (it.key() != keys[k]) return false;
    if (k < 4) {
      if (!it->is_number_float()) return false;
      const double v = it->get<double>();
      if (v != 0.0 || std::signbit(v)) return false;
    } else if (!it->is_string() || !it->get_ref<const std::string&>().empty()) {
      return false;
    }
  }
  return true;
}

Json read_tabula_tables(const Page& page) {
  Json out = Json::array();
  const std::vector<Table> ruled = find_tables_as_read(page);
  for (const Table& table : ruled) out.push_back(lattice_table(page, table));

  std::vector<const PageObject*> loose;
  for (const PageObject& o : page.objects) {
    if (o.type != PageObject::Type::Char) continue;
    bool in_ruled = false;
    for (const Table& table : ruled)
      if (centre_in(o, table.bbox)) {
        in_ruled = true;
        break;
      }
    if (!in_ruled) loose.push_back(&o);
  }
  std::vector<TextLine> lines = text_lines(std::move(loose));
  mark_code_lines(page, lines);
  // Table lines: two or more chunks; a one-chunk line between two table lines counts too.
  // Entries of a table of contents (dot leaders), code lines, the heading lines of a manual's
  // entries and lines holding unmapped glyphs (display equations) are never table lines: their
  // pieces align by typesetting, not as the cells of a table.
  auto row_like = [&](size_t k) { return lines[k].chunks.size() >= 2 && !lines[k].typeset(); };
  std::vector<bool> in_table(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) in_table[i] = row_like(i);
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    if (!in_table[i] && !lines[i].typeset() && row_like(i - 1) && row_like(i + 1)) in_table[i] = true;
  // Runs of table lines whose gaps stay within two and a half line heights.
  size_t i = 0;
  while (i < lines.size()) {
    if (!in_table[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < lines.size() && in_table[end]) {
      const double height = lines[end - 1].bottom - lines[end - 1].top;
      if (lines[end].top - lines[end - 1].bottom > 2.5 * std::max(height, 1.0)) break;
      ++end;
    }
    std::vector<TextLine> run(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(end));
    if (run.size() >= 2 && !reads_as_prose(run) && !reads_as_contents(run))
      if (std::optional<Json> table = stream_table(page, run)) out.push_back(std::move(*table));
    i = end;
  }
  if (page.reading_turn != 0)
    for (Json& table : out) place_as_shown(page, table);
  return out;
}

}  // namespace sorvane::platform::pdf_tables
