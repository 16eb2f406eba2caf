#pragma once
// The objects of the layout analysis of one PDF page, in page space: PDF points, origin at
// the lower left of the page's media box, y growing upward, page rotation applied.
//
// A page turned by its /Rotate entry may show its text sideways or upside down (a portrait
// page turned to landscape by a viewer). Its lines and boxes are then found on the page turned
// back to the orientation in which most of its characters stand upright (its reading turn),
// as on the page before it was turned, and their boxes given in page space all the same.
//
// A page holds characters (one per glyph drawn by the page's own content, in drawing order),
// text lines made of characters and inserted separators, text boxes made of lines, and the
// page's text containers at the top level: its boxes in reading order, then the lines that
// were left out of boxes because they are blank or have no area.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::platform::pdf_layout {

struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// The grouping parameters; the defaults are the usual ones of text layout analysis.
struct LayoutParams {
  // Two characters share a line when they overlap vertically by more than this share of the
  // lower one's height...
  double line_overlap = 0.5;
  // ...and their horizontal gap is less than this multiple of the wider one's width.
  double char_margin = 2.0;
  // A gap wider than this multiple of a character's larger side gets a separator " ".
  double word_margin = 0.1;
  // Lines join one box when the gap between them is within this multiple of the line height.
  double line_margin = 0.5;
  // Weight of the horizontal position against the vertical one when ordering boxes: -1 reads
  // by columns (left first), +1 by rows (top first).
  double boxes_flow = 0.5;
  // Vertical writing is not detected from positions: lines run left to right, except the
  // characters of fonts that write vertically, which form columns read from the top down.
  bool detect_vertical = false;
};

struct Char {
  Rect box;
  std::string text;        // UTF-8; a ligature glyph holds several letters, an unmapped one "(cid:N)"
  double size = 0;         // the box height (its width for vertical writing) in the reading turn
  double advance = 0;      // the glyph's advance in page units along its writing direction
  uint32_t font = 0;       // index into PageLayout::font_names
  bool upright = true;     // drawn without rotation or mirroring
  bool vertical = false;   // drawn by a font that writes vertically (advancing down the page)
  // Bit k set: the glyph stands upright on the page turned counterclockwise by k quarter
  // turns, its writing running right and its top up (each within 45 degrees). Stricter than
  // `upright`, which holds for upside-down glyphs too.
  uint8_t upright_turns = 1;
};

// One child of a text line: a character, or a separator inserted by the analysis (a space
// between words placed apart, the line end after the last character). Separators are text
// only: they have no box and no font.
struct LineItem {
  enum class Kind : uint8_t { Char, Space, LineEnd };
  Kind kind = Kind::Char;
  uint32_t index = 0;  // the character's index in PageLayout::chars (Kind::Char only)
};

struct TextLine {
  Rect box;
  std::vector<LineItem> items;  // always ends with one LineEnd
  bool vertical = false;        // a column of vertical writing, read from the top down
};

struct TextBox {
  Rect box;
  std::vector<uint32_t> lines;  // indices into PageLayout::lines, from the top down (columns:
                                // from the right)
};

// A text container at the top level of a page: a box, or a line that belongs to no box.
struct Container {
  enum class Kind : uint8_t { Box, Line };
  Kind kind = Kind::Box;
  uint32_t index = 0;  // into PageLayout::boxes or PageLayout::lines
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point& other) const = default;
};

// `r`, on a page of `width` by `height` with its lower left corner at the origin, on that page
// turned counterclockwise by `quarters` quarter turns (0 to 3) and moved back to the origin;
// the turned page is `height` wide for an odd count.
Rect turned(const Rect& r, int quarters, double width, double height);
Point turned(const Point& p, int quarters, double width, double height);

// A painted path piece, typed as layout analysis types it: each subpath (from one "m" to the
// next) that is a single segment is a line, a closed axis-aligned four-sided one a rectangle,
// anything else a curve through the end points of its segments. Read only on request
// (PdfDocument::set_read_paths).
struct PathObject {
  enum class Kind : uint8_t { Line, Rect, Curve };
  Kind kind = Kind::Curve;
  Rect box;                // bounds of the points
  std::vector<Point> pts;  // page space; a line's two ends, a rectangle's corners as drawn
  bool stroke = false;
  bool fill = false;
};

struct PageLayout {
  int number = 0;                       // zero-based page index
  Rect bbox;                            // (0, 0, width, height) of the rotated media box
  int rotation = 0;                     // the page's /Rotate, normalised to 0, 90, 180 or 270
  // Quarter turns (counterclockwise, 0 to 3) that stand the page's text upright: the turn
  // under which most characters have their bit in Char::upright_turns set, for a page with a
  // rotation; 0 on ties and for a page without one.
  int reading_turn = 0;
  std::vector<std::string> font_names;  // as the fonts name themselves (subset tag kept)
  std::vector<Char> chars;              // drawn by the page content itself, in drawing order
  std::vector<Char> figure_chars;       // drawn inside form XObjects; never grouped
  std::vector<TextLine> lines;
  std::vector<TextBox> boxes;
  std::vector<Container> containers;    // boxes in reading order, then the boxless lines
  std::vector<PathObject> paths;        // painted paths, forms included (when read)

  const std::string& font_name(const Char& c) const { return font_names[c.font]; }
  // A line's text: its characters' texts and separators in order, ending in "\n".
  std::string line_text(const TextLine& line) const;
  // A container's text: the texts of its lines (of the line itself) in order.
  std::string container_text(const Container& container) const;
  Rect container_box(const Container& container) const;
  // A box of the page in its reading turn (see `turned`).
  Rect reading_box(const Rect& box) const;
};

}  // namespace sorvane::platform::pdf_layout
