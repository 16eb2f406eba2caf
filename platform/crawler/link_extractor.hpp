#pragma once
// Links of an HTML page: the attribute values of chosen tags ("a" and "area" href by default),
// resolved against the page's base address, filtered by scheme, file extension and domain,
// optionally canonicalised, each kept once. A value that cannot be resolved (a malformed host)
// is skipped alone; the page's other links are still returned.

#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html_document.hpp"

namespace sorvane::platform::crawler {

struct Link {
  std::string url;
  std::string text;      // the element's text, white space trimmed
  std::string fragment;  // the part after "#", without it
  bool nofollow = false; // rel holds "nofollow"
};

struct LinkExtractorOptions {
  std::vector<std::string> tags = {"a", "area"};
  std::vector<std::string> attrs = {"href"};
  std::vector<std::string> allow_domains;
  std::vector<std::string> deny_domains;
  std::vector<std::string> deny_extensions;  // without the dot, lower case
  std::vector<std::string> restrict_xpaths;  // only links inside these regions
  bool canonicalize = false;
  bool unique = true;
  bool strip = true;
};

// The extensions skipped by default: images, audio, video, office documents, archives and
// other files that are not pages.
const std::vector<std::string>& default_denied_extensions();

// Links of `doc`, whose address is `page_url`, in document order.
std::vector<Link> extract_links(const html::HtmlDocument& doc, const std::string& page_url,
                                const LinkExtractorOptions& options);

// The base address of a page: its <base href> resolved against `page_url`, else `page_url`.
std::string base_url(const html::HtmlDocument& doc, const std::string& page_url);

}  // namespace sorvane::platform::crawler
