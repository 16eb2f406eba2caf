/*
 * Turns a byte stream into start, end and text events, dropping consumed input from buffer_ as it
 * refills. next() looks at the characters at pos_ and hands over to read_start_tag(),
 * read_end_tag() or read_text(), or deals with comments, processing instructions and CDATA
 * sections itself. They draw more bytes through fill(), which moves the unread bytes to the front
 * and resets pos_, so an index or view into buffer_ taken before that call is stale after it.
 * stack_ holds the qualified names of the open elements and drives the nesting, depth and
 * single-root checks.
 */
#include "platform/ooxml/xml_pull_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/ooxml/xml_names.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::ooxml {

namespace {

constexpr size_t kChunk = 64 * 1024;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

XmlPullReader::XmlPullReader(Source source, std::string document_name)
    : source_(std::move(source)), name_(std::move(document_name)) {}

XmlPullReader XmlPullReader::from_string(std::string_view text, std::string document_name) {
  // std::function needs a copyable source; the shared offset lets its copies go on from one
  // position.
  auto offset = std::make_shared<size_t>(0);
  return XmlPullReader(
      [text, offset](char* buffer, size_t capacity) {
        const size_t count = std::min(capacity, text.size() - *offset);
        std::memcpy(buffer, text.data() + *offset, count);
        *offset += count;
        return count;
      },
      std::move(document_name));
}

void XmlPullReader::fail(const std::string& what) const {
  throw ValueError("Malformed XML in '" + name_ + "': " + what);
}

// Drops the consumed bytes, then appends up to one chunk. Only a read of 0 bytes counts as the
// end, so a short read is harmless; after the end the source is not asked again.
bool XmlPullReader::fill() {
  if (at_end_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old_size = buffer_.size();
  // The string grows first so that the source can write straight into it, then is cut back to what
  // arrived.
  buffer_.resize(old_size + kChunk);
  const size_t count = source_(buffer_.data() + old_size, kChunk);
  buffer_.resize(old_size + count);
  if (count == 0) at_end_ = true;
  return count > 0;
}

// Makes `count` bytes available from pos_, over several short reads if need be. False means the
// input ended first; the bytes that are there stay unread.
bool XmlPullReader::ensure(size_t count) {
  while (buffer_.size() - pos_ < count)
    if (!fill()) return false;
  return true;
}

// Consumes everything up to and including `delimiter`; what lies before it is appended to
// raw_ when `keep_skipped`.
size_t XmlPullReader::find(std::string_view delimiter, bool keep_skipped) {
  for (;;) {
    const size_t found = buffer_.find(delimiter, pos_);
    if (found != std::string::npos) {
      if (keep_skipped) raw_.append(buffer_, pos_, found - pos_);
      pos_ = found + delimiter.size();
      return found;
    }
    // Keep a possible partial delimiter at the end of the buffer for the next round.
    const size_t keep = std::min(buffer_.size() - pos_, delimiter.size() - 1);
    // For "-->" up to two bytes stay back: when the buffer ends in "--" and the next chunk starts
    // with ">", the delimiter is still found.
    const size_t consumed_end = buffer_.size() - keep;
    if (keep_skipped) raw_.append(buffer_, pos_, consumed_end - pos_);
    pos_ = consumed_end;
    if (!fill()) fail("unexpected end of document (missing '" + std::string(delimiter) + "')");
  }
}

// Bytes from 0x80 up count although they are copied unchanged, because decode_into() is where
// their UTF-8 is checked. The test must stay the same as the one that ends a plain run there.
bool XmlPullReader::needs_decoding(std::string_view raw, bool attribute) {
  for (const char c : raw)
    if (c == '&' || c == '\r' || static_cast<unsigned char>(c) >= 0x80 || (attribute && (c == '\n' || c == '\t')))
      return true;
  return false;
}

// Appends to `out`. `raw` must be a complete text or attribute value: a reference or UTF-8
// sequence cut at its end is refused, and a "\r\n" cut in two would give two line ends.
void XmlPullReader::decode_into(std::string& out, std::string_view raw, bool attribute) const {
  out.reserve(out.size() + raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    // Copy the run of plain characters in one go.
    size_t run = i;
    while (run < raw.size()) {
      const char c = raw[run];
      if (c == '&' || c == '\r' || static_cast<unsigned char>(c) >= 0x80 || (attribute && (c == '\n' || c == '\t')))
        break;
      ++run;
    }
    out.append(raw.data() + i, run - i);
    i = run;
    if (i >= raw.size()) break;
    const char c = raw[i];
    if (c == '&') {
      const size_t semicolon = raw.find(';', i + 1);
      // Up to 11 characters may stand between '&' and ';', enough for "&#x10FFFF;" with its 8. A
      // stray '&' fails here instead of pairing with a distant ';'.
      if (semicolon == std::string_view::npos || semicolon - i > 12) fail("unterminated character reference");
      const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
      if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "amp") out += '&';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() >= 2 && entity[0] == '#') {
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        if (digits.empty()) fail("empty character reference");
        char32_t code_point = 0;
        for (char d : digits) {
          int value;
          if (d >= '0' && d <= '9') value = d - '0';
          else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
          else fail("bad character reference '&" + std::string(entity) + ";'");
          code_point = code_point * (hex ? 16 : 10) + static_cast<char32_t>(value);
          // Tested after each digit so that the value cannot wrap: the largest product is 0x10ffff
          // * 16 + 15, which fits 32 bits. "&#x41;" gives 4, then 4 * 16 + 1 = 65, an 'A'.
          if (code_point > 0x10ffff) fail("character reference out of range");
        }
        if (code_point == 0 || (code_point >= 0xd800 && code_point <= 0xdfff))
          fail("character reference to an invalid character");
        base::append_utf8(out, code_point);
      } else {
        fail("undefined entity '&" + std::string(entity) + ";'");
      }
      // The result is not scanned again: "&amp;lt;" gives the text "&lt;", and "&#13;" gives a
      // real '\r' that is not normalised.
      i = semicolon + 1;
    } else if (c == '\r') {
      // "\r\n" and a lone "\r" both become "\n" (a blank in attribute values).
      out += attribute ? ' ' : '\n';
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == '\t') {
      out += ' ';  // only reached for attribute values
      ++i;
    } else {
      char32_t code_point;
      const size_t length = base::decode_utf8(raw, i, code_point);
      if (length == 0) fail("invalid UTF-8 at byte offset " + std::to_string(i) + " of a text");
      out.append(raw.substr(i, length));
      i += length;
    }
  }
}

// Collects character data up to the next '<', which stays unread, or to the end of the input. The
// whole run is gathered in raw_ before decoding, so a reference or character split between two
// chunks is in one piece.
void XmlPullReader::read_text() {
  raw_.clear();
  for (;;) {
    const size_t found = buffer_.find('<', pos_);
    if (found != std::string::npos) {
      raw_.append(buffer_, pos_, found - pos_);
      pos_ = found;
      break;
    }
    raw_.append(buffer_, pos_, std::string::npos);
    pos_ = buffer_.size();
    if (!fill()) break;
  }
  text_.clear();
  if (needs_decoding(raw_, false)) decode_into(text_, raw_, false);
  else text_.swap(raw_);
}

// Brings the whole tag into buffer_ before taking a view of it, since a refill moves the bytes.
// pos_ stays at the '<' until the end and `offset` counts from there, so the scan resumes after a
// refill with its quote state intact.
void XmlPullReader::read_start_tag() {
  // Find the closing '>' outside quoted attribute values.
  size_t offset = 1;
  char quote = 0;
  for (;;) {
    bool found = false;
    while (pos_ + offset < buffer_.size()) {
      const char ch = buffer_[pos_ + offset];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '>') {
        found = true;
        break;
      } else if (ch == '<') {
        fail("'<' inside a tag");
      }
      ++offset;
    }
    if (found) break;
    if (!fill()) fail("unexpected end of document inside a tag");
  }
  std::string_view tag(buffer_.data() + pos_ + 1, offset - 1);
  const size_t tag_end = pos_ + offset + 1;
  bool self_closing = false;
  // The '>' was found outside quotes, so a '/' right before it closes the element; in <a b="/">
  // the last character is the quote.
  if (!tag.empty() && tag.back() == '/') {
    self_closing = true;
    tag.remove_suffix(1);
  }
  size_t i = 0;
  while (i < tag.size() && !is_xml_space(tag[i])) {
    const char c = tag[i];
    if (c == '=' || c == '"' || c == '\'' || c == '/') fail("bad element name");
    ++i;
  }
  const std::string_view name = tag.substr(0, i);
  if (name.empty()) fail("bad element name");
  attributes_.clear();
  // Counted so that decoded_ can be sized once. Growing it while attribute values already point
  // into it could move the strings and leave those views dangling.
  size_t to_decode = 0;
  while (i < tag.size()) {
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (i >= tag.size()) break;
    const size_t name_start = i;
    while (i < tag.size() && tag[i] != '=' && !is_xml_space(tag[i])) ++i;
    const std::string_view attribute_name = tag.substr(name_start, i - name_start);
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (attribute_name.empty() || i >= tag.size() || tag[i] != '=')
      fail("attribute without a value in <" + std::string(name) + ">");
    ++i;
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) fail("unquoted attribute value in <" + std::string(name) + ">");
    const char delimiter = tag[i++];
    const size_t value_end = tag.find(delimiter, i);
    if (value_end == std::string_view::npos) fail("unterminated attribute value");
    const std::string_view raw_value = tag.substr(i, value_end - i);
    if (needs_decoding(raw_value, true)) ++to_decode;
    attributes_.push_back({local_part(attribute_name), raw_value});
    i = value_end + 1;
    if (i < tag.size() && !is_xml_space(tag[i])) fail("attributes must be separated by white space");
  }
  if (to_decode > 0) {
    // Decode into stable storage first, then point the values at it.
    if (decoded_.size() < to_decode) decoded_.resize(to_decode);
    size_t slot = 0;
    for (auto& attribute : attributes_) {
      if (!needs_decoding(attribute.value, true)) continue;
      std::string& storage = decoded_[slot++];
      storage.clear();
      decode_into(storage, attribute.value, true);
      attribute.value = storage;
    }
  }
  if (stack_.empty()) {
    if (seen_root_) fail("more than one root element");
    seen_root_ = true;
  }
  // Tested before the push: kMaxDepth elements may be open, and one more is refused.
  if (stack_.size() >= kMaxDepth) fail("elements nested deeper than " + std::to_string(kMaxDepth));
  stack_.emplace_back(name);
  local_name_ = local_part(stack_.back());
  // The element stays on stack_ until the following next(), which reports its end without reading
  // input. <a/> thus gives the same two events as <a></a>.
  pending_end_ = self_closing;
  pos_ = tag_end;
}

void XmlPullReader::read_end_tag() {
  pos_ += 2;
  size_t close;
  for (;;) {
    close = buffer_.find('>', pos_);
    if (close != std::string::npos) break;
    if (!fill()) fail("unexpected end of document inside an end tag");
  }
  std::string_view name(buffer_.data() + pos_, close - pos_);
  while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
  // Qualified names are compared, so <x:a> is not closed by </y:a> although the local names agree.
  if (stack_.empty() || stack_.back() != name) fail("mismatched end tag </" + std::string(name) + ">");
  pos_ = close + 1;
  // The swap keeps the name alive after the pop, since local_name_ is a view of it.
  ended_.swap(stack_.back());
  stack_.pop_back();
  local_name_ = local_part(ended_);
}

// Prefixes were cut off when the tag was read, so "r:id" and "id" both answer to "id"; the first
// in tag order wins.
std::optional<std::string_view> XmlPullReader::attribute(std::string_view local_name) const {
  for (const auto& attribute : attributes_)
    if (attribute.name == local_name) return attribute.value;
  return std::nullopt;
}

XmlPullReader::Event XmlPullReader::next() {
  base::poll_stop();  // a sheet or slide of many cells
  if (pending_end_) {
    pending_end_ = false;
    attributes_.clear();
    ended_.swap(stack_.back());
    stack_.pop_back();
    local_name_ = local_part(ended_);
    return Event::EndElement;
  }
  if (!started_) {
    started_ = true;
    if (ensure(2)) {
      const auto b0 = static_cast<unsigned char>(buffer_[pos_]), b1 = static_cast<unsigned char>(buffer_[pos_ + 1]);
      if ((b0 == 0xff && b1 == 0xfe) || (b0 == 0xfe && b1 == 0xff)) fail("UTF-16 encoded parts are not supported");
    }
    const size_t bom = base::UTF8_BOM.size();
    if (ensure(bom) && buffer_.compare(pos_, bom, base::UTF8_BOM) == 0) pos_ += bom;
  }
  attributes_.clear();
  // Goes round again for what yields no event: processing instructions, the XML declaration among
  // them, comments, and white space outside the root.
  for (;;) {
    // Calls after the end arrive here again and get EndOfDocument each time.
    if (pos_ >= buffer_.size() && !fill()) {
      if (!stack_.empty()) fail("unexpected end of document (unclosed <" + stack_.back() + ">)");
      if (!seen_root_) fail("no root element");
      return Event::EndOfDocument;
    }
    if (buffer_[pos_] != '<') {
      read_text();
      if (stack_.empty()) {
        if (!std::all_of(text_.begin(), text_.end(), is_xml_space)) fail("text outside the root element");
        continue;
      }
      // A comment or CDATA section splits character data: "a<!--c-->b" gives the events "a" and
      // "b", which callers must join themselves.
      return Event::Text;
    }
    if (!ensure(2)) fail("unexpected end of document after '<'");
    const char kind = buffer_[pos_ + 1];
    if (kind == '?') {
      pos_ += 2;
      find("?>", false);
      continue;
    }
    if (kind == '!') {
      // A chunk may end inside the marker, so the characters to compare are fetched first.
      if (ensure(4) && buffer_.compare(pos_, 4, "<!--") == 0) {
        pos_ += 4;
        find("-->", false);
        continue;
      }
      if (ensure(9) && buffer_.compare(pos_, 9, "<![CDATA[") == 0) {
        if (stack_.empty()) fail("CDATA section outside the root element");
        pos_ += 9;
        raw_.clear();
        find("]]>", true);
        text_.clear();
        text_.reserve(raw_.size());
        // References stay as written in a CDATA section; only line ends are normalised.
        for (size_t i = 0; i < raw_.size(); ++i) {
          if (raw_[i] == '\r') {
            text_ += '\n';
            if (i + 1 < raw_.size() && raw_[i + 1] == '\n') ++i;
          } else {
            text_ += raw_[i];
          }
        }
        char32_t ignored;
        for (size_t i = 0; i < text_.size();) {
          const size_t length = base::decode_utf8(text_, i, ignored);
          if (length == 0) fail("invalid UTF-8 in a CDATA section");
          i += length;
        }
        return Event::Text;
      }
      fail("document type declarations and other markup declarations are not allowed");
    }
    if (kind == '/') {
      read_end_tag();
      return Event::EndElement;
    }
    read_start_tag();
    return Event::StartElement;
  }
}

// Runs on next(), so skipped content is checked like any other. Called at depth 3, a child's end
// leaves 3 open elements and the loop goes on; the element's own end leaves 2 and returns.
void XmlPullReader::skip_element() {
  const size_t depth = stack_.size();
  for (;;) {
    const Event event = next();
    if (event == Event::EndElement && stack_.size() < depth) return;
    if (event == Event::EndOfDocument) fail("unexpected end of document");
  }
}

}  // namespace sorvane::platform::ooxml
