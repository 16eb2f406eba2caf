#include "sorvane/loader/html/utils/string_utils.hpp"

#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::html::utils {

namespace {

// The start of the last code point before `end` and its length (1 for a stray byte).
size_t last_code_point(std::string_view text, size_t end, char32_t& cp) {
  size_t begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80 && end - begin < 4) --begin;
  const size_t length = sorvane::base::decode_utf8(text, begin, cp);
  if (length != end - begin) {
    cp = 0xfffd;
    return end - 1;
  }
  return begin;
}

}  // namespace

std::string_view strip_space(std::string_view text) {
  size_t start = 0;
  char32_t cp;
  while (start < text.size()) {
    const size_t length = sorvane::base::decode_utf8(text, start, cp);
    if (length == 0 || !sorvane::base::is_space(cp)) break;
    start += length;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t begin = last_code_point(text, end, cp);
    if (!sorvane::base::is_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

void rstrip_space(std::string& text) {
  size_t end = text.size();
  char32_t cp;
  while (end > 0) {
    const size_t begin = last_code_point(text, end, cp);
    if (!sorvane::base::is_space(cp)) break;
    end = begin;
  }
  text.resize(end);
}

std::string StringUtils::clean_text(std::optional<std::string_view> text) {
  if (!text) return "";
  std::string out;
  out.reserve(text->size());
  bool pending_space = false;
  for (size_t pos = 0; pos < text->size();) {
    const auto byte = static_cast<unsigned char>((*text)[pos]);
    if (byte < 0x80) {
      // Most of a page is ASCII: its white space is the C0 separators and the space.
      if ((byte >= 0x09 && byte <= 0x0d) || (byte >= 0x1c && byte <= 0x20)) {
        pending_space = true;
      } else {
        if (pending_space && !out.empty()) out += ' ';
        pending_space = false;
        out += static_cast<char>(byte);
      }
      ++pos;
      continue;
    }
    char32_t cp;
    size_t length = sorvane::base::decode_utf8(*text, pos, cp);
    if (length == 0) {
      // A stray byte is text, kept as it is.
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out += (*text)[pos++];
      continue;
    }
    if (sorvane::base::is_space(cp)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out.append(*text, pos, length);
    }
    pos += length;
  }
  return out;
}

std::string StringUtils::remove_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

std::string StringUtils::append_character(std::string_view text, std::string_view new_char) {
  std::string out;
  if (!text.empty() && text.back() == '\n') {
    out.append(text.substr(0, text.size() - 1));
    out += ' ';
    out += new_char;
    out += '\n';
  } else {
    out.append(text);
    out += ' ';
    out += new_char;
  }
  return out;
}

}  // namespace sorvane::loader::html::utils
