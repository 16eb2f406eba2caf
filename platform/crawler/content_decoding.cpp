/*
 * Undoes the compression of a body with zlib, keeping the decoded size under a cap. decode_content
 * splits the Content-Encoding value and undoes the codings one by one through gunzip or
 * inflate_deflate. Both hand the work to inflate_one, which appends to a string owned by the
 * caller, so the cap covers everything written to that string so far.
 */
#include "platform/crawler/content_decoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace sorvane::platform::crawler {

namespace {

// Calls inflateEnd on every way out, exceptions included; open stays false when inflateInit2
// failed and there is nothing to end.
struct Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

// Inflates one stream starting at `data`, appending to `out`; returns the bytes consumed.
size_t inflate_one(std::string_view data, int window_bits, size_t max_size, std::string& out) {
  Stream s;
  if (inflateInit2(&s.z, window_bits) != Z_OK) throw DecodingError("cannot start the decoder");
  s.open = true;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), 0x7fffffff));
  char buffer[65536];
  while (true) {
    s.z.next_out = reinterpret_cast<Bytef*>(buffer);
    s.z.avail_out = sizeof buffer;
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const size_t produced = sizeof buffer - s.z.avail_out;
    // Checked before the append, so out never grows past the cap; out already holds earlier gzip
    // members, which count too.
    if (max_size && out.size() + produced > max_size)
      throw DecodedTooLarge("decoded body larger than " + std::to_string(max_size) + " bytes");
    out.append(buffer, produced);
    // With 100 bytes given and 20 left unread this returns 80, where gunzip looks for the next
    // member.
    if (rc == Z_STREAM_END) return data.size() - s.z.avail_in;
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0) throw DecodingError("compressed data ends early");
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw DecodingError(s.z.msg ? s.z.msg : "damaged compressed data");
    // No output and no input left means another round could not make progress.
    if (produced == 0 && s.z.avail_in == 0) throw DecodingError("compressed data ends early");
  }
}

std::string lower_trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  std::string out(text.substr(a, b - a));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool is_gzip(std::string_view data) { return data.size() >= 2 && data[0] == '\x1f' && data[1] == '\x8b'; }

std::string gunzip(std::string_view data, size_t max_size) {
  std::string out;
  size_t offset = 0;
  do {
    offset += inflate_one(data.substr(offset), 16 + MAX_WBITS, max_size, out);
    // Padding after the last member is allowed; another member starts with the magic bytes.
  } while (offset < data.size() && is_gzip(data.substr(offset)));
  return out;
}

std::string inflate_deflate(std::string_view data, size_t max_size) {
  std::string out;
  try {
    inflate_one(data, MAX_WBITS, max_size, out);
    return out;
  } catch (const DecodedTooLarge&) {
    throw;
  } catch (const DecodingError&) {
  }
  // Drops what the zlib attempt wrote before it failed; negative window bits then select raw
  // deflate.
  out.clear();
  inflate_one(data, -MAX_WBITS, max_size, out);
  return out;
}

bool decode_content(std::string_view content_encoding, std::string& body, size_t max_size) {
  std::vector<std::string> codings;
  size_t start = 0;
  while (start <= content_encoding.size()) {
    size_t comma = content_encoding.find(',', start);
    if (comma == std::string_view::npos) comma = content_encoding.size();
    std::string coding = lower_trim(content_encoding.substr(start, comma - start));
    if (!coding.empty()) codings.push_back(std::move(coding));
    start = comma + 1;
  }
  // Checks the whole list before decoding, so an unknown coding leaves body untouched: "gzip, br"
  // returns false with the gzip layer still on.
  for (const std::string& c : codings)
    if (c != "gzip" && c != "x-gzip" && c != "deflate" && c != "identity") return false;
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it == "identity") continue;
    body = (*it == "deflate") ? inflate_deflate(body, max_size) : gunzip(body, max_size);
  }
  return true;
}

}  // namespace sorvane::platform::crawler
