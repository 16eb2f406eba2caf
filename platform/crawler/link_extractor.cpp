/*
 * Collects the links of a parsed page by walking its libxml2 nodes. extract_links settles the base
 * address, picks the subtrees to search, then resolves each matching attribute value and filters
 * it by scheme, extension and domain. Duplicates are dropped last, so a value that a filter
 * rejected never enters the set of seen addresses. Strings allocated by libxml2 are copied or used
 * up before xmlFree, since the views over them own nothing.
 */
#include "platform/crawler/link_extractor.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "platform/crawler/canonical_url.hpp"
#include "platform/crawler/selector.hpp"
#include "platform/url/url_join.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::crawler {

namespace {

// Null gives an empty view, so callers need no check of their own. The view borrows the bytes and
// must not outlive them.
std::string_view as_view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// HTML white space: space, tab, LF, FF, CR.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view strip_html_space(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && is_html_space(text[a])) ++a;
  while (b > a && is_html_space(text[b - 1])) --b;
  return text.substr(a, b - a);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The content is the joined text of the node and its descendants. Only the ends are trimmed; white
// space inside the text stays as it is.
std::string collapse_text(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text(strip_html_space(as_view(content)));
  xmlFree(content);
  return text;
}

// Reads rel as a list of words separated by white space and compares whole words without regard to
// case: "noopener NoFollow" counts, "nofollowing" does not. A missing attribute gives false.
bool has_nofollow(xmlNode* node) {
  xmlChar* rel = xmlGetProp(node, BAD_CAST "rel");
  if (!rel) return false;
  const std::string value = lower(as_view(rel));
  xmlFree(rel);
  size_t start = 0;
  while (start < value.size()) {
    while (start < value.size() && is_html_space(value[start])) ++start;
    size_t end = start;
    while (end < value.size() && !is_html_space(value[end])) ++end;
    if (value.compare(start, end - start, "nofollow") == 0 && end > start) return true;
    start = end;
  }
  return false;
}

// The lower-case extension of the address's path ("" when none).
std::string path_extension(const url::UrlParts& parts) {
  // A dot counts only after the last slash, and only the last dot does: "/a/photo.JPG" gives
  // "jpg", "/pack.tar.gz" gives "gz", and "/v1.2/page" gives "".
  const std::string& path = parts.path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return lower(std::string_view(path).substr(dot + 1));
}

// Leaves out schemes such as mailto and javascript, which name no document to download.
bool scheme_allowed(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ftp";
}

// Visits every element below `start` in document order without recursion, so deeply nested
// pages cannot exhaust the stack.
template <class Visit>
void walk(xmlNode* start, Visit&& visit) {
  if (!start) return;
  xmlNode* node = start;
  while (node) {
    if (node->type == XML_ELEMENT_NODE) visit(node);
    if (node->children && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node && node != start && !node->next) node = node->parent;
    // Climbing ends at `start`, whose own siblings are not visited; this keeps the walk inside the
    // region it was given.
    if (!node || node == start) break;
    node = node->next;
  }
}

}  // namespace

// extract_links reads only options.deny_extensions, so this list takes effect when a caller puts
// it there.
const std::vector<std::string>& default_denied_extensions() {
  static const std::vector<std::string> kList = {
      // images
      "mng", "pct", "bmp", "gif", "jpg", "jpeg", "png", "pst", "psp", "tif", "tiff", "ai", "drw", "dxf", "eps", "ps",
      "svg", "cdr", "ico", "webp", "avif", "heic",
      // audio
      "mp3", "wma", "ogg", "wav", "ra", "aac", "mid", "au", "aiff", "flac", "opus",
      // video
      "3gp", "asf", "asx", "avi", "mov", "mp4", "mpg", "mpeg", "qt", "rm", "swf", "wmv", "m4a", "m4v", "flv", "webm",
      "mkv",
      // office documents
      "xls", "xlsm", "xlsx", "xltm", "xltx", "potm", "potx", "ppt", "pptm", "pptx", "pps", "doc", "docb", "docm",
      "docx", "dotm", "dotx", "odt", "ods", "odg", "odp",
      // other files
      "css", "pdf", "exe", "bin", "rss", "dmg", "iso", "apk", "jar", "sh", "rar", "zip", "tar", "gz", "tgz", "bz2",
      "xz", "7z", "msi", "deb", "rpm", "img"};
  return kList;
}

std::string base_url(const html::HtmlDocument& doc, const std::string& page_url) {
  std::string result = page_url;
  walk(doc.root().raw(), [&](xmlNode* node) {
    // The first base element that resolves to something other than the page's own address wins.
    // walk cannot be stopped early, so once a result is set the remaining elements return here at
    // once. An empty or unresolvable href leaves the search open for the next base element.
    if (result != page_url) return;
    if (as_view(node->name) != "base") return;
    xmlChar* href = xmlGetProp(node, BAD_CAST "href");
    if (!href) return;
    const std::string_view value = strip_html_space(as_view(href));
    if (!value.empty()) {
      try {
        result = url::join(page_url, value);
      } catch (const Error&) {
      }
    }
    xmlFree(href);
  });
  return result;
}

std::vector<Link> extract_links(const html::HtmlDocument& doc, const std::string& page_url,
                                const LinkExtractorOptions& options) {
  const std::string base = base_url(doc, page_url);
  std::vector<xmlNode*> regions;
  if (options.restrict_xpaths.empty()) {
    regions.push_back(doc.root().raw());
  } else {
    // Results that are not elements, such as attributes or text, are ignored. When the expressions
    // select no element, `regions` stays empty and so does the result; there is no fallback to the
    // whole page.
    for (const std::string& expression : options.restrict_xpaths)
      for (const Selected& s : select_xpath(doc, nullptr, expression))
        if (s.kind == Selected::Kind::Node && s.node && s.node->type == XML_ELEMENT_NODE) regions.push_back(s.node);
  }
  std::unordered_set<std::string> tags, attrs, denied;
  for (const auto& t : options.tags) tags.insert(lower(t));
  for (const auto& a : options.attrs) attrs.insert(lower(a));
  for (const auto& e : options.deny_extensions) denied.insert(lower(e));

  std::vector<Link> links;
  std::unordered_set<std::string> seen;
  std::unordered_set<xmlNode*> visited;  // regions may nest: each element counts once
  for (xmlNode* region : regions) {
    walk(region, [&](xmlNode* node) {
      if (!tags.count(std::string(as_view(node->name)))) return;
      // Within a single region no element comes up twice, so the set is needed only for several.
      if (regions.size() > 1 && !visited.insert(node).second) return;
      for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (!attrs.count(lower(as_view(attr->name)))) continue;
        xmlChar* raw = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
        std::string value(as_view(raw));
        xmlFree(raw);
        if (options.strip) value = std::string(strip_html_space(value));
        std::string absolute;
        url::UrlParts parts;
        try {
          absolute = safe_url(url::join(base, value));
          parts = url::parse(absolute);
        } catch (const Error&) {
          continue;  // one malformed value costs only its own link
        }
        if (!scheme_allowed(parts.scheme)) continue;
        if (!denied.empty() && denied.count(path_extension(parts))) continue;
        // Deny wins over allow: a host that matches both lists is dropped. An empty allow list
        // admits every host that is not denied.
        if (!options.allow_domains.empty() || !options.deny_domains.empty()) {
          const std::string host = url_host(absolute);
          if (!options.allow_domains.empty() &&
              std::none_of(options.allow_domains.begin(), options.allow_domains.end(),
                           [&](const std::string& d) { return host_in_domain(host, d); }))
            continue;
          if (std::any_of(options.deny_domains.begin(), options.deny_domains.end(),
                          [&](const std::string& d) { return host_in_domain(host, d); }))
            continue;
        }
        Link link;
        link.fragment = parts.fragment;
        try {
          link.url = options.canonicalize ? canonicalize_url(absolute) : absolute;
          // The key is canonical even when link.url is not, so two spellings of one address count
          // once. The first link met is kept, with its own text, fragment and nofollow.
          if (options.unique) {
            const std::string key = options.canonicalize ? link.url : canonicalize_url(absolute, true);
            if (!seen.insert(key).second) continue;
          }
        } catch (const Error&) {
          continue;
        }
        // Text and rel belong to the element, so an element with two chosen attributes yields two
        // links that share them.
        link.text = collapse_text(node);
        link.nofollow = has_nofollow(node);
        links.push_back(std::move(link));
      }
    });
  }
  return links;
}

}  // namespace sorvane::platform::crawler
