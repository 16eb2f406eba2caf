// Feeds arbitrary bytes as an HTML page to the link extractor (plain and canonicalising, with
// a region restriction) and to the "a::attr(href)" selection.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crawler/canonical_url.hpp"
#include "platform/crawler/link_extractor.hpp"
#include "platform/crawler/selector.hpp"
#include "base/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sorvane::platform::crawler;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sorvane::platform::html::HtmlDocument doc("http://site.test/dir/page.html", bytes);
  LinkExtractorOptions options;
  options.deny_extensions = default_denied_extensions();
  for (const Link& link : extract_links(doc, doc.url(), options)) {
    // Only the schemes a crawl can fetch (written in any case) come out.
    std::string scheme = link.url.substr(0, link.url.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "file") __builtin_trap();
  }
  options.canonicalize = true;
  options.restrict_xpaths = {"//div"};
  for (const Link& link : extract_links(doc, doc.url(), options)) {
    // A canonical address is its own canonical form.
    try {
      if (canonicalize_url(link.url) != link.url) __builtin_trap();
    } catch (const sorvane::Error&) {
      __builtin_trap();
    }
  }
  for (const auto& s : select_xpath(doc, nullptr, css_to_xpath("a::attr(href)"))) selected_text(s);
  return 0;
}
