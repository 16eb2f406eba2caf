/*
 * Sends crawl results through encode_crawl_message and decode_crawl_message and expects the same
 * message back. A message holds either an ordered table of address and value pairs or, when failed
 * is set, a single error. Damaged bytes must raise ValueError instead of giving a partial result.
 * Addresses are tested on their own, through address_for_message, which turns bytes that are not
 * valid UTF-8 into percent escapes.
 */
#include "sorvane/downloader/html/scraper/crawl_message.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

using sorvane::downloader::html::scraper::CrawlMessage;
using sorvane::downloader::html::scraper::CrawlValue;
using sorvane::downloader::html::scraper::decode_crawl_message;
using sorvane::downloader::html::scraper::encode_crawl_message;

namespace {

CrawlValue value(CrawlValue::Kind kind, std::string data, std::string module = "", std::string cls = "") {
  CrawlValue out;
  out.kind = kind;
  out.data = std::move(data);
  out.error_module = std::move(module);
  out.error_class = std::move(cls);
  return out;
}

}  // namespace

TEST(CrawlMessage, TableKeepsOrderKindsAndBytes) {
  CrawlMessage message;
  // The explicit length keeps the zero byte, at which a plain literal would end; b.example stands
  // before a.example to show that items are not sorted.
  message.items.emplace_back("https://b.example/", value(CrawlValue::Kind::Bytes, std::string("a\0b\xff", 4)));
  message.items.emplace_back("https://a.example/", value(CrawlValue::Kind::Text, "link"));
  message.items.emplace_back("https://c.example/",
                             value(CrawlValue::Kind::Error, "bad header", "builtins", "UnicodeDecodeError"));
  message.items.back().second.error_state = std::string("\x80\x04state", 7);
  message.items.emplace_back("https://d.example/", value(CrawlValue::Kind::Serialized, "\x80\x04N."));
  const CrawlMessage back = decode_crawl_message(encode_crawl_message(message));
  // The item count is asserted before the loop, which indexes the decoded items.
  ASSERT_FALSE(back.failed);
  ASSERT_EQ(back.items.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back.items[i].first, message.items[i].first);
    EXPECT_EQ(back.items[i].second.kind, message.items[i].second.kind);
    EXPECT_EQ(back.items[i].second.data, message.items[i].second.data);
    EXPECT_EQ(back.items[i].second.error_module, message.items[i].second.error_module);
    EXPECT_EQ(back.items[i].second.error_class, message.items[i].second.error_class);
    EXPECT_EQ(back.items[i].second.error_state, message.items[i].second.error_state);
  }
}

TEST(CrawlMessage, FailureKeepsClassAndText) {
  CrawlMessage message;
  message.failed = true;
  message.error = value(CrawlValue::Kind::Error, "no spider", "mod.errors", "Outer.Inner");
  const CrawlMessage back = decode_crawl_message(encode_crawl_message(message));
  ASSERT_TRUE(back.failed);
  EXPECT_EQ(back.error.error_module, "mod.errors");
  EXPECT_EQ(back.error.error_class, "Outer.Inner");
  EXPECT_EQ(back.error.data, "no spider");
}

TEST(CrawlMessage, DamagedMessagesAreRefused) {
  CrawlMessage message;
  message.items.emplace_back("u", value(CrawlValue::Kind::Bytes, "page"));
  const std::string good = encode_crawl_message(message);
  // Empty input, a bare four-byte start, one byte too few and one byte too many: the decoder must
  // use up the message exactly.
  std::vector<std::string> bad = {"", "SVCM", good.substr(0, good.size() - 1), good + "x"};
  std::string wrong_kind = good;
  // Counted from the end: 4 bytes of "page", the 8 bytes before them, then the kind.
  wrong_kind[good.size() - 4 - 8 - 1] = 9;  // the item's kind byte
  bad.push_back(wrong_kind);
  std::string huge_count = good;
  // Offset 6 starts the 8-byte count and 7 more reaches its last byte, the most significant one.
  huge_count[6 + 7] = '\x7f';  // an item count far beyond the bytes
  bad.push_back(huge_count);
  for (const auto& bytes : bad) EXPECT_THROW(decode_crawl_message(bytes), sorvane::ValueError) << bytes.size();
}

TEST(CrawlMessage, AddressesCarryLoneSurrogatesPercentEncoded) {
  using sorvane::downloader::html::scraper::address_for_message;
  // U+DC80 to U+DCFF each stand for one byte, so ED B2 80 becomes %80. U+DC00 lies below that
  // range, so its three bytes are escaped one by one. A zero byte passes unchanged, which is why
  // the last row gives explicit lengths: 5 bytes become 9, as FF and C3 grow to three characters
  // each.
  const std::pair<std::string, std::string> cases[] = {
      {"https://a.example/p?q=1#f", "https://a.example/p?q=1#f"},
      {"https://a.example/caf\xC3\xA9/\xF0\x9F\x98\x80", "https://a.example/caf\xC3\xA9/\xF0\x9F\x98\x80"},
      // U+DCE9, which "surrogateescape" makes of the byte 0xE9: that byte.
      {"https://a.example/caf\xED\xB3\xA9", "https://a.example/caf%E9"},
      {"\xED\xB2\x80\xED\xB3\xBF", "%80%FF"},
      // Surrogates that stand for no byte, and bytes that are not UTF-8: their bytes.
      {"/\xED\xA0\x80/\xED\xB0\x80", "/%ED%A0%80/%ED%B0%80"},
      {std::string("/\xFF\xC3/\0", 5), std::string("/%FF%C3/\0", 9)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(address_for_message(text), expected) << text;
}
