#pragma once
// The one message a crawl's child process sends back: either the ordered table of reported
// items (address -> item) or the error that stopped the crawl. Items are byte strings, texts,
// errors (their class's module and qualified name with their text, and the host's serialised
// form when it has one) or values the host serialised itself. The decoder reads bytes from another process and checks every length.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::downloader::html::scraper {

struct CrawlValue {
  enum class Kind : uint8_t { Bytes = 1, Text = 2, Error = 3, Serialized = 4 };
  Kind kind = Kind::Bytes;
  std::string data;          // the bytes, the text, the error's text or the serialised value
  std::string error_module;  // errors only
  std::string error_class;   // errors only (qualified name)
  std::string error_state;   // errors only: the host's own serialised form, when it had one
};

struct CrawlMessage {
  bool failed = false;                                    // true: `error` holds what stopped the crawl
  std::vector<std::pair<std::string, CrawlValue>> items;  // in the order of first report
  CrawlValue error;
};

// An address as the message carries it: always UTF-8. A spider's address may hold lone
// surrogates (text decoded from bytes that were not UTF-8, with "surrogateescape"), which `text`
// holds in their three-byte form; each is percent-encoded as the bytes it stands for: one of
// U+DC80..U+DCFF as the byte it replaced, any other as its three bytes. A byte that is not
// UTF-8 is percent-encoded too; everything else stays as it is.
std::string address_for_message(std::string_view text);

std::string encode_crawl_message(const CrawlMessage& message);
// Raises ValueError for bytes that are not one whole message.
CrawlMessage decode_crawl_message(std::string_view bytes);

}  // namespace sorvane::downloader::html::scraper
