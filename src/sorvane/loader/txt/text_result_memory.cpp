#include "sorvane/loader/txt/text_result_memory.hpp"

#include <algorithm>

#include "base/interruption.hpp"
#include "sorvane/loader/txt/text_lines.hpp"

namespace sorvane::loader::txt {

namespace {

// An element dict of three members holding a metadata dict of three members, and its slot in
// the list: what the host's small-object allocator gives them (measured at about 400 bytes an
// element, as for a list of the same dicts the host builds itself).
constexpr size_t ELEMENT_CONTAINERS = 416;
// The host's str: a header, then one, two or four bytes a character and one more ending it.
// Text of ASCII alone has the shorter header.
constexpr size_t ASCII_TEXT_HEADER = 48;
constexpr size_t WIDE_TEXT_HEADER = 72;
// The host's allocator hands out blocks in steps of this many bytes.
constexpr size_t ALLOCATION_STEP = 16;
// Texts up to this long that recur become one str that every element holding them shares.
constexpr size_t LONGEST_SHARED_TEXT = 256;
// Elements handed over wait in a batch of about this much text before the host takes them.
constexpr size_t HANDOVER_BATCH = size_t{1} << 20;

// The characters of a UTF-8 text and the greatest of its bytes, which tells the widest character.
struct TextShape {
  size_t characters = 0;
  unsigned char greatest_byte = 0;
};

TextShape shape_of(std::string_view utf8) {
  TextShape shape;
  size_t continuation_bytes = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    shape.greatest_byte = std::max(shape.greatest_byte, byte);
    continuation_bytes += (byte & 0xC0) == 0x80;
  }
  shape.characters = utf8.size() - continuation_bytes;
  return shape;
}

// The bytes of the host's str of `shape`. A first byte of 0xC4 or more starts a character past
// U+00FF (two bytes a character), one of 0xF0 or more a character past U+FFFF (four).
size_t host_text_memory(const TextShape& shape) {
  // The host keeps one str of each single ASCII character (a line of a lone line end).
  if (shape.characters <= 1 && shape.greatest_byte < 0x80) return 0;
  size_t bytes = 0;
  if (shape.greatest_byte < 0x80) bytes = ASCII_TEXT_HEADER + shape.characters + 1;
  else if (shape.greatest_byte < 0xC4) bytes = WIDE_TEXT_HEADER + shape.characters + 1;
  else if (shape.greatest_byte < 0xF0) bytes = WIDE_TEXT_HEADER + 2 * (shape.characters + 1);
  else bytes = WIDE_TEXT_HEADER + 4 * (shape.characters + 1);
  return (bytes + ALLOCATION_STEP - 1) / ALLOCATION_STEP * ALLOCATION_STEP;
}

}  // namespace

size_t text_result_memory(std::string_view content, std::string_view source) {
  // A source too long to be shared is a str of its own in every element's metadata.
  const size_t per_element =
      ELEMENT_CONTAINERS + (source.size() > LONGEST_SHARED_TEXT ? host_text_memory(shape_of(source)) : 0);
  // Sums stay far below SIZE_MAX: each term is a small multiple of the bytes of a text in memory.
  size_t total = 0;
  size_t longest_line = 0;
  for_each_line(content, [&](std::string_view text, bool ended) {
    base::poll_stop();
    TextShape shape = shape_of(text);
    shape.characters += ended;  // the LF the element's text ends with
    total += per_element + host_text_memory(shape);
    longest_line = std::max(longest_line, text.size() + ended);
  });
  if (total == 0) return 0;
  // The core's form of the batch being handed over, which may be one long line.
  return total + HANDOVER_BATCH + longest_line;
}

}  // namespace sorvane::loader::txt
