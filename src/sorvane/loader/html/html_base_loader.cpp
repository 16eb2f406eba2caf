/*
 * Decodes the bytes of a page to UTF-8 text and, on a separate path, hands HTML text to the
 * conversion given at construction. read_page_file reads a file and leaves the decoding to
 * page_text, which goes one of three ways: a codec named by the caller, a UTF-8 check that keeps
 * the bytes as they are, or iconv for a set found in the page. load goes through load_html, which
 * checks the text before it calls the conversion. The two paths share no state, and load takes the
 * text of a page, so a file has to be read first.
 */
#include "sorvane/loader/html/html_base_loader.hpp"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <string_view>

#include "base/errors.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"
#include "platform/dataframe/text_decoder.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"

namespace sorvane::loader::html {

HTMLBaseLoader::HTMLBaseLoader(Conversion load_from_html_string)
    : load_from_html_string_(std::move(load_from_html_string)) {}

Json HTMLBaseLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  // Stays null when the options are not an object or lack the key, which the conversion receives
  // as no metadata.
  Json element_metadata;
  if (options.is_object())
    if (const auto it = options.find("element_metadata"); it != options.end()) element_metadata = *it;
  return load_html(source, nullptr, element_metadata);
}

Json HTMLBaseLoader::load_html(const std::string& source, const utils::RemovedComponents* removed_components,
                               const Json& element_metadata) const {
  // This check runs first, so text that is not HTML gives a ValueError even when no conversion was
  // set.
  if (!utils::is_html_content(source)) throw ValueError("The provided source does not appear to be HTML.");
  if (!load_from_html_string_) throw NotImplementedError("HTMLBaseLoader has no page conversion");
  return load_from_html_string_("result", source, removed_components, element_metadata);
}

namespace {

// Changes ASCII letters only and keeps the length of a text, so an offset found in a lowered copy
// is valid in the original bytes.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `bytes` read in `encoding`, as UTF-8.
std::string to_utf8(const std::string& path, std::string_view bytes, const std::string& encoding) {
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw ValueError(path + ": the page's character set '" + encoding + "' is not known");
  // A first estimate that may be too small: the euro sign is one byte in windows-1252 and three in
  // UTF-8. The extra 16 keep the size above zero for an empty page, so doubling it always gains
  // room.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t written = 0;
  for (;;) {
    // Worked out anew in each turn, because the resize below can move the buffer.
    char* at = out.data() + written;
    size_t out_left = out.size() - written;
    // An empty page passes null input, which iconv takes as a reset, so the loop ends in its first
    // turn with empty text.
    const size_t result = iconv(converter, in_left ? &in : nullptr, &in_left, &at, &out_left);
    written = out.size() - out_left;
    if (result != static_cast<size_t>(-1) && in_left == 0) break;
    // iconv has already moved `in` and `in_left` past what it converted, so the next turn goes on
    // from there into the larger buffer.
    if (result == static_cast<size_t>(-1) && errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // The position of the first byte not converted: 10 bytes with 4 left give 6. The converter has
    // no destructor, so it is closed before the throw.
    const size_t offset = bytes.size() - in_left;
    iconv_close(converter);
    throw ValueError(path + ": the page's bytes do not decode as " + encoding + " (at byte " +
                     std::to_string(offset) + "); name the page's character set with encoding=");
  }
  iconv_close(converter);
  out.resize(written);
  return out;
}

std::string lowered(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

// The names of UTF-16 among the character set names pages use.
bool names_utf16(const std::string& name) {
  static constexpr std::string_view kNames[] = {"csunicode",   "iso-10646-ucs-2", "ucs-2",    "unicode",    "unicodefeff",
                                                "unicodefffe", "utf-16",          "utf-16be", "utf-16le"};
  const std::string wanted = lowered(name);
  return std::find(std::begin(kNames), std::end(kNames), wanted) != std::end(kNames);
}

// The character set a page is read in when a <meta> element names `declared`. The element was
// found by reading the bytes as ASCII, so the page's bytes are not UTF-16 whatever it says: it
// is read as UTF-8. x-user-defined, a set of the bytes as they are, is read as windows-1252.
std::string charset_in_effect(const std::string& declared) {
  if (names_utf16(declared)) return "UTF-8";
  if (lowered(declared) == "x-user-defined") return "windows-1252";
  return declared;
}

}  // namespace

// Searches a lowered copy but cuts the name from the original bytes, so its spelling is kept. In
// <meta charset="Shift_JIS"> the word is found at 6, the equals sign is at 13, the name starts at
// 15 after the quote and ends before the closing one.
std::string HTMLBaseLoader::declared_charset(std::string_view bytes) {
  std::string head(bytes.substr(0, 1024));
  for (char& c : head) c = lower(c);
  for (size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
    const size_t end = head.find('>', meta);
    // An element cut off by the 1024 byte limit has no closing bracket and is searched up to the
    // end of the copy.
    const std::string_view tag = std::string_view(head).substr(meta, end == std::string::npos ? std::string::npos : end - meta);
    const size_t name = tag.find("charset");
    if (name == std::string_view::npos) continue;
    size_t i = name + 7;
    while (i < tag.size() && is_space(tag[i])) ++i;
    // The word without an equals sign names nothing, and the search goes on with the next <meta>.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
    const size_t start = i;
    while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-' || tag[i] == '_' ||
                              tag[i] == '.' || tag[i] == ':'))
      ++i;
    if (i > start) return std::string(bytes.substr(meta + start, i - start));
  }
  return {};
}

std::string HTMLBaseLoader::read_page_file(const std::string& path, const std::string& encoding) {
  return page_text(path, base::read_file_bytes(path), encoding);
}

namespace {

// The page's bytes in the encoding its caller named, as the host's codec registry names it.
std::string caller_encoded_text(const std::string& path, std::string bytes,
                                platform::dataframe::TextDecoder& decoder, const std::string& encoding) {
  std::string text;
  try {
    text = decoder.decode_all(std::move(bytes));
  } catch (const DecodeError& error) {
    throw ValueError(path + ": the page's bytes do not decode as " + encoding + " (at byte " +
                     std::to_string(error.start()) + "); name the page's character set with encoding=");
  }
  // Drops as many leading bytes as strip_bom leaves out, none when the sizes are equal.
  text.erase(0, text.size() - base::strip_bom(text).size());
  return text;
}

}  // namespace

std::string HTMLBaseLoader::page_text(const std::string& path, std::string bytes, const std::string& encoding) {
  if (!encoding.empty()) {
    // Named by the caller, as Python names it; LookupError for a name it does not know.
    platform::dataframe::TextDecoder decoder(encoding);
    if (!decoder.is_utf8()) return caller_encoded_text(path, std::move(bytes), decoder, encoding);
  }
  const std::string_view view(bytes);
  // An encoding that gets this far is some spelling of UTF-8, so one fixed name stands for it and
  // neither marks nor <meta> elements are consulted.
  std::string chosen = encoding.empty() ? std::string() : "UTF-8";
  std::string declared;
  size_t bom = 0;
  if (chosen.empty()) {
    // A byte order mark wins over a <meta> element. Its length is kept so that iconv starts after
    // it.
    if (view.substr(0, 3) == "\xEF\xBB\xBF") chosen = "UTF-8", bom = 3;
    else if (view.substr(0, 2) == "\xFF\xFE") chosen = "UTF-16LE", bom = 2;
    else if (view.substr(0, 2) == "\xFE\xFF") chosen = "UTF-16BE", bom = 2;
    else declared = declared_charset(view), chosen = charset_in_effect(declared);
  }
  const std::string name = lowered(chosen);
  // An empty choice means that neither a mark nor a <meta> element named a set.
  if (chosen.empty() || name == "utf-8" || name == "utf8") {
    const base::Utf8Scan scan = base::scan_utf8(view);
    if (!base::is_utf8(view)) {
      // A scan without a wrong byte can still end inside a character, and then the position comes
      // from `incomplete`.
      const std::string at = " (at byte " + std::to_string(scan.ok() ? scan.incomplete : scan.error_start) + ")";
      // A page that declares utf-16 is read as UTF-8 and gets this message, which names both sets;
      // one that declares utf-8 gets the message below.
      if (!declared.empty() && lowered(declared) != name)
        throw ValueError(path + ": the page's bytes are not UTF-8" + at + ", which its declared character set '" +
                         declared + "' is read as; name its character set with encoding=");
      throw ValueError(path + ": the page's bytes are not UTF-8" + at +
                       " and it names no other character set; name it with encoding=");
    }
    bytes.erase(0, bytes.size() - base::strip_bom(bytes).size());
    return bytes;
  }
  std::string text = to_utf8(path, view.substr(bom), chosen);
  text.erase(0, text.size() - base::strip_bom(text).size());
  return text;
}

}  // namespace sorvane::loader::html
