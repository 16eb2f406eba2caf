#pragma once
// Sitemap documents: a URL set (pages) or a sitemap index (further sitemaps). The XML is read
// leniently (a damaged document yields the entries before the damage), never from the network
// and without expanding entities, so a hostile document cannot reach files or multiply itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform::crawler {

struct SitemapEntry {
  // The text of each child element by local name ("loc", "lastmod", ...), trimmed, in order;
  // "loc" is always present.
  std::vector<std::pair<std::string, std::string>> fields;
  // The href of each <link> child (alternate-language versions of the page), in order.
  std::vector<std::string> alternate;

  const std::string& loc() const;
};

struct Sitemap {
  std::string type;  // local name of the root element: "urlset", "sitemapindex", or another
  std::vector<SitemapEntry> entries;
};

// Parses a sitemap document. Entries without a <loc> are skipped.
Sitemap parse_sitemap(std::string_view body);

// The sitemap document a response carries, or nullopt: an XML answer (by Content-Type) as it
// is, a gzip body unpacked (at most `max_size` bytes, 0 for no cap; damaged or oversized data
// gives nullopt), or a body whose address ends in ".xml" or ".xml.gz".
std::optional<std::string> sitemap_body(std::string_view url, std::string_view content_type, std::string_view body,
                                        size_t max_size);

}  // namespace sorvane::platform::crawler
