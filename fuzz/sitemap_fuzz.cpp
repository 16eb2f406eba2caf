// Feeds arbitrary bytes to the sitemap reader: as a document, as a possibly gzip-packed body
// under a small cap, and through the sitemap lines of a robots.txt text.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crawler/robots_txt.hpp"
#include "platform/crawler/sitemap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sorvane::platform::crawler;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Sitemap sitemap = parse_sitemap(bytes);
  for (const auto& entry : sitemap.entries)
    if (entry.loc().size() > size) __builtin_trap();  // text only ever shrinks: no entity expansion
  if (auto body = sitemap_body("http://site.test/s.xml.gz", "application/octet-stream", bytes, 1 << 20)) {
    if (body->size() > (1u << 20)) __builtin_trap();
    parse_sitemap(*body);
  }
  sitemap_urls_from_robots(bytes, "http://site.test/robots.txt");
  return 0;
}
