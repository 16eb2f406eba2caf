/*
 * Packs a crawl's outcome into one byte string and reads it back. The layout is four magic bytes,
 * a version byte and a shape byte, then either one error value or a count followed by address and
 * value pairs. The put_ functions and the methods of Reader mirror each other field by field, so a
 * change to one side needs the same change on the other. Malformed input ends in a ValueError.
 * address_for_message stands apart: encode_crawl_message writes addresses as given, so callers
 * convert them beforehand.
 */
#include "sorvane/downloader/html/scraper/crawl_message.hpp"

#include <cstring>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::downloader::html::scraper {

namespace {

constexpr char kMagic[4] = {'S', 'V', 'C', 'M'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kTable = 0;
constexpr uint8_t kFailure = 1;

// Writes the lowest byte first by shifting, which makes the result independent of the machine's
// byte order: 258 becomes 02 01 and six zero bytes.
void put_u64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
}

void put_value(std::string& out, const CrawlValue& value) {
  out.push_back(static_cast<char>(value.kind));
  // The three error fields are written for errors only, between the kind and the data;
  // Reader::value relies on this order.
  if (value.kind == CrawlValue::Kind::Error) {
    put_text(out, value.error_module);
    put_text(out, value.error_class);
    put_text(out, value.error_state);
  }
  put_text(out, value.data);
}

// A cursor over the message. Every read calls need before touching bytes_, so pos_ never passes
// the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  uint8_t byte() {
    need(1);
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  uint64_t u64() {
    need(8);
    uint64_t value = 0;
    // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended into the
    // higher bits.
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<unsigned char>(bytes_[pos_ + i])} << (8 * i);
    pos_ += 8;
    return value;
  }
  std::string text() {
    const uint64_t size = u64();
    need(size);
    std::string out(bytes_.substr(pos_, size));
    pos_ += size;
    return out;
  }
  CrawlValue value() {
    CrawlValue out;
    const uint8_t kind = byte();
    // Checked before the cast, so that only the four declared kinds, 1 to 4, become a Kind.
    if (kind < 1 || kind > 4) throw ValueError("crawl message: unknown item kind " + std::to_string(kind));
    out.kind = static_cast<CrawlValue::Kind>(kind);
    if (out.kind == CrawlValue::Kind::Error) {
      out.error_module = text();
      out.error_class = text();
      out.error_state = text();
    }
    out.data = text();
    return out;
  }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  void need(uint64_t size) const {
    // Compares with what is left instead of adding size to pos_, since a huge length read from the
    // message could overflow that sum.
    if (size > bytes_.size() - pos_) throw ValueError("crawl message: cut short");
  }
  std::string_view bytes_;
  size_t pos_ = 0;
};

void put_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

std::string address_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = base::decode_utf8(text, at, code);
    if (length == 0) {
      put_percent_encoded(out, static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    // A surrogate that stands for one raw byte gives that byte back: U+DCE9 becomes "%E9". Any
    // other surrogate is written byte by byte below, so U+D800 becomes "%ED%A0%80".
    if (code >= 0xDC80 && code <= 0xDCFF) {
      put_percent_encoded(out, static_cast<unsigned char>(code - 0xDC00));
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      for (size_t i = 0; i < length; ++i) put_percent_encoded(out, static_cast<unsigned char>(text[at + i]));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string encode_crawl_message(const CrawlMessage& message) {
  std::string out(kMagic, sizeof kMagic);
  out.push_back(static_cast<char>(kVersion));
  if (message.failed) {
    out.push_back(static_cast<char>(kFailure));
    put_value(out, message.error);
    return out;
  }
  out.push_back(static_cast<char>(kTable));
  put_u64(out, message.items.size());
  for (const auto& [url, value] : message.items) {
    put_text(out, url);
    put_value(out, value);
  }
  return out;
}

CrawlMessage decode_crawl_message(std::string_view bytes) {
  // Six bytes are the magic, the version and the shape. The size test runs first, so memcmp has
  // its four bytes to read.
  if (bytes.size() < 6 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    throw ValueError("crawl message: not a crawl message");
  Reader reader(bytes.substr(4));
  if (reader.byte() != kVersion) throw ValueError("crawl message: unknown version");
  CrawlMessage message;
  const uint8_t shape = reader.byte();
  if (shape == kFailure) {
    message.failed = true;
    message.error = reader.value();
  } else if (shape == kTable) {
    const uint64_t count = reader.u64();
    // Every entry takes at least 17 bytes (two lengths and a kind), which bounds the count.
    if (count > reader.remaining() / 17) throw ValueError("crawl message: cut short");
    // The count is bounded by the bytes present at this point, so a false count cannot cause a
    // huge allocation: 40 remaining bytes admit at most 2 entries.
    message.items.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      // Address and value are read in separate statements because the evaluation order of function
      // arguments is not fixed, and the address comes first in the bytes.
      std::string url = reader.text();
      CrawlValue value = reader.value();
      message.items.emplace_back(std::move(url), std::move(value));
    }
  } else {
    throw ValueError("crawl message: unknown shape " + std::to_string(shape));
  }
  if (reader.remaining() != 0) throw ValueError("crawl message: trailing bytes");
  return message;
}

}  // namespace sorvane::downloader::html::scraper
