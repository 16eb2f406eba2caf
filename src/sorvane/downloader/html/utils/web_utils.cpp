/*
 * Tests addresses and derives file names from them; generate_filename_from_url cleans the address,
 * cuts it by characters and adds a random suffix so that repeated downloads of one page get
 * different names.
 */
#include "sorvane/downloader/html/utils/web_utils.hpp"

#include <algorithm>

#include "platform/url/url_join.hpp"
#include "base/errors.hpp"
#include "base/uuid4.hpp"

namespace sorvane::downloader::html::utils {

bool is_valid_url(std::string_view url) {
  try {
    const auto parts = platform::url::parse(url);
    return !parts.scheme.empty() && !parts.netloc.empty();
  } catch (const ValueError&) {
    return false;
  }
}

std::string clean_url(std::string_view url) {
  static constexpr std::string_view forbidden = "<>:\"/\\|?*";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const char next = forbidden.find(c) == std::string_view::npos ? c : '_';
    if (next == '_' && !out.empty() && out.back() == '_') continue;
    out += next;
  }
  return out;
}

std::string generate_filename_from_url(std::string_view url, long long max_filename_len) {
  const std::string suffix = "_" + sorvane::base::uuid4().substr(0, 8);
  const std::string base = clean_url(url);
  const long long available = std::max(1LL, max_filename_len - static_cast<long long>(suffix.size()));
  // Cut after `available` code points: count the bytes that start a character.
  size_t end = 0;
  long long characters = 0;
  while (end < base.size()) {
    if ((static_cast<unsigned char>(base[end]) & 0xc0) != 0x80) {
      // Stops only at the start of the next character, so the continuation bytes of the last one
      // kept are included. By default 128 - 9 = 119 characters remain.
      if (characters == available) break;
      ++characters;
    }
    ++end;
  }
  return base.substr(0, end) + suffix;
}

}  // namespace sorvane::downloader::html::utils
