#pragma once
// What a PDF page yields to the page readers: its text in blocks, lines and spans, its image
// blocks with their bytes and placement, and its links. Positions are in page units (1/72
// inch) with the page's rotation applied, x to the right and y downward from the page's top
// left corner.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::pdf {

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  // No area: a side of zero or negative length (or NaN).
  bool is_empty() const { return !(x0 < x1 && y0 < y1); }
  // Whether both rectangles have area and overlap in a region of positive area; rectangles
  // that only touch do not intersect.
  bool intersects(const Rect& other) const;
};

// Style flags of a span, as bits.
enum SpanFlags : int {
  SUPERSCRIPT = 1,
  ITALIC = 2,
  SERIFED = 4,
  MONOSPACED = 8,
  BOLD = 16,
};

// A maximal run of a line's characters set in one font, size, color and flags.
struct Span {
  std::string text;     // UTF-8
  Rect bbox;            // union of the characters' boxes
  double size = 0;      // font size
  std::string font;     // the font's name without a subset prefix ("ABCDEF+")
  uint32_t color = 0;   // 0xRRGGBB
  int flags = 0;        // SpanFlags
};

struct Line {
  Rect bbox;
  std::vector<Span> spans;
};

// The placement of an image on the page: the image's unit square (its top left corner at the
// origin) maps to the page by x' = a x + c y + e, y' = b x + d y + f.
using Placement = std::array<double, 6>;

struct Block {
  enum class Kind { Text, Image };
  Kind kind = Kind::Text;
  Rect bbox;
  std::vector<Line> lines;  // text blocks

  // Image blocks: the image as a complete file, the embedded JPEG or PNG itself when the
  // document holds one that shows the image as stored, else the decoded pixels as PNG; empty
  // when the image cannot be decoded. `extension` names the format ("jpeg", "png").
  std::string image;
  std::string extension;
  int image_width = 0;
  int image_height = 0;
  // The placement when drawing the stored pixels upright at one density would not show the
  // image as the page does (it is turned, mirrored, sheared or stretched); absent otherwise.
  std::optional<Placement> transform;
  // The image's name in the page's resources (empty for an inline image or one of unknown
  // origin), and why its bytes are empty when it could not be read (decoded, or held within
  // the memory budget); empty when it was read.
  std::string name;
  std::string unreadable;
};

// An image drawn on the page that is left out of its blocks: its name as in Block::name
// ("" when unknown), for an inline image its place among the page's inline images (from 1;
// 0 for any other), and why it cannot be read.
struct UnreadableImage {
  std::string name;
  std::string reason;
  int inline_number = 0;
};

struct TextPage {
  std::vector<Block> blocks;  // in MuPDF's order
  // Images the page draws that cannot even be loaded: they have no block. When one of them
  // is drawn in a way that cannot be passed over (an inline image), the page's text is read
  // without any image blocks, and the entry says so.
  std::vector<UnreadableImage> left_out;
};

struct Link {
  Rect from;
  // The target when it is an outside address (a scheme such as "https:" or "mailto:", but
  // not "file:"); empty for links within the document and to files.
  std::string uri;
};

}  // namespace sorvane::platform::pdf
