/*
 * Tests whether text is an HTML page, parses it and turns its head into metadata for the loaders'
 * elements. The test works on raw text. A parsed document goes through read_head, which merges
 * meta entries, caller metadata or defaults, and the title text into one JSON object;
 * extract_html_head makes element metadata of it, and extract_html_title_tag builds its element
 * from the title found there. Address resolution and the void-element lookup stand apart from this
 * path, and no function keeps state between calls.
 */
#include "sorvane/loader/html/utils/html_utils.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/html/attribute_limit.hpp"
#include "platform/url/url_join.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/html/exception/html_load_exception.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/utils/html_constants.hpp"
#include "base/local_time.hpp"

namespace sorvane::loader::html::utils {

using sorvane::utils::MetaDataKeys;

namespace {

// Where `needle` (lower case, starting with a character that has no case) first stands in
// `text` from `from` on, in any case; npos when nowhere. The first character is looked for
// with memchr: the check runs on every page before it is parsed, and pages are large.
size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle, size_t from = 0) {
  while (from + needle.size() <= text.size()) {
    // Only starts where the whole needle still fits are searched: 10 bytes of text and a needle of
    // 5 give the first 6 bytes. That keeps text[at + i] inside the text, and the loop condition
    // keeps the length from wrapping below zero.
    const void* hit = std::memchr(text.data() + from, needle.front(), text.size() - needle.size() + 1 - from);
    if (!hit) return std::string_view::npos;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    bool same = true;
    for (size_t i = 1; i < needle.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(text[at + i])) == needle[i];
    if (same) return at;
    // Resumes one byte after the hit, not after the compared part: in "<<html" the hit at 0 fails
    // and the one at 1 matches.
    from = at + 1;
  }
  return std::string_view::npos;
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
  return find_ignoring_ascii_case(text, needle) != std::string_view::npos;
}

// Null, false, zero and empty strings, arrays or objects count as not given, so read_head uses its
// defaults for them instead of raising an error.
bool given(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_object() || value.is_array() || value.is_string()) return !value.empty();
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  return true;
}

Json read_head(const platform::html::HtmlDocument& response, const Json& element_metadata) {
  Json meta = Json::object();
  for (const auto& node : response.head_meta()) {
    const auto charset = node.attribute(MetaDataKeys::CHARSET);
    const auto property = node.attribute(MetaDataKeys::PROPERTY);
    const auto content = node.attribute(MetaDataKeys::CONTENT);
    const auto name = node.attribute(MetaDataKeys::NAME);
    const auto http_equiv = node.attribute(MetaDataKeys::HTTP_EQUIV);
    std::string key;
    std::string value;
    // The first matching branch names the entry: charset needs no content, and property wins over
    // name, name over http-equiv. An entry that fits no branch is skipped.
    if (charset) {
      key = MetaDataKeys::CHARSET;
      value = *charset;
    } else if (property && content) {
      key = *property;
      value = *content;
    } else if (name && content) {
      key = *name;
      value = *content;
    } else if (http_equiv && content) {
      key = *http_equiv;
      value = *content;
    } else {
      continue;
    }
    if (is_reserved_item_key(key)) continue;
    // Of several entries with the same key, the last one stays.
    meta[key] = value;
  }

  Json head;
  if (given(element_metadata)) {
    const bool complete = element_metadata.is_object() && element_metadata.contains(MetaDataKeys::SOURCE_TYPE) &&
                          element_metadata.contains(MetaDataKeys::SOURCE) &&
                          element_metadata.contains(MetaDataKeys::LOADED_DATETIME);
    if (!complete) throw ValueError("element_metadata should contain source_type, source, and loaded_datetime");
    head = element_metadata;
    // Page entries are laid over the caller's metadata, so a meta entry with the same key replaces
    // the caller's value.
    for (auto& [key, value] : meta.items()) head[key] = std::move(value);
  } else {
    head = std::move(meta);
    // The defaults are written after the meta entries, so here a meta entry called "source" does
    // not survive.
    head[std::string(MetaDataKeys::SOURCE_TYPE)] = std::string(model::HTML);
    head[std::string(MetaDataKeys::SOURCE)] = response.url();
    head[std::string(MetaDataKeys::LOADED_DATETIME)] = sorvane::base::local_time_stamp();
  }
  // Emptiness is tested before stripping: an empty title leaves a "title" from a meta entry or the
  // caller in place, while one of white space alone sets it to "".
  if (const auto title = response.first_title_text(); title && !title->empty())
    head["title"] = std::string(strip_space(*title));
  return head;
}

}  // namespace

bool is_reserved_item_key(std::string_view key) {
  static constexpr std::array<std::string_view, 8> kReserved = {"html_tags", "media",   "row_item", "rowspan",
                                                                "colspan",   "raw_table", "href",   "alternate_text"};
  // The comparison is exact, so "Media" is not reserved while "media" is.
  return std::find(kReserved.begin(), kReserved.end(), key) != kReserved.end();
}

std::vector<platform::html::Node> content_nested_in_void_element(const platform::html::Node& node) {
  const auto name = node.name();
  // Nodes without a name and elements other than these four give an empty list.
  if (!name || (*name != "embed" && *name != "br" && *name != "img" && *name != "input")) return {};
  return node.text_and_element_children();
}

bool is_html_content(std::string_view content) {
  // Only the presence of "<html" is tested, not that it stands before the end tag.
  if (!contains_ignoring_ascii_case(content, "<html")) return false;
  // An end tag's name runs to white space, "/" or ">"; whatever follows up to the next ">"
  // (white space, stray attributes) belongs to the same tag.
  static constexpr std::string_view kEnd = "</html";
  for (size_t start = 0; start + kEnd.size() < content.size();) {
    const size_t found = find_ignoring_ascii_case(content, kEnd, start);
    if (found == std::string_view::npos) return false;
    const size_t after = found + kEnd.size();
    // Text that stops right after "</html" has no closing ">" and does not count.
    if (after >= content.size()) return false;
    const char next = content[after];
    if (next == '>') return true;
    const bool ends_name = next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\f' || next == '/';
    // No later end tag can close where this one does not.
    if (ends_name) return content.find('>', after) != std::string_view::npos;
    // A longer name is passed over and the search goes on behind it: in "</htmlx></html>" the
    // first hit is at 0, the search resumes at 6 and the hit at 8 is accepted.
    start = after;
  }
  return false;
}

std::string source_name(const Json& element_metadata) {
  if (!element_metadata.is_object()) return "HTML string";
  const auto it = element_metadata.find(std::string(MetaDataKeys::SOURCE));
  // A source that is missing, not a string or empty falls back to the fixed name.
  if (it == element_metadata.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return "HTML string";
  return it->get<std::string>();
}

platform::html::HtmlDocument parse_page(const std::string& url, std::string_view html, const Json& element_metadata,
                                        const std::function<void()>& text_read) {
  try {
    return platform::html::HtmlDocument(url, html, text_read);
  } catch (const platform::html::TooManyAttributesError& error) {
    // The type stays the same, so callers can still catch TooManyAttributesError; other exceptions
    // pass through unchanged.
    throw platform::html::TooManyAttributesError(error, source_name(element_metadata));
  }
}

model::ElementMetadata extract_html_head(const platform::html::HtmlDocument& response, const Json& element_metadata) {
  try {
    return model::ElementMetadata::from_json(read_head(response, element_metadata));
  } catch (...) {
    // Catches whatever read_head or from_json throws, including the ValueError for incomplete
    // caller metadata, so callers meet a single exception type.
    throw exception::HtmlLoadException::wrap("Failed to get metadata from response: ", std::current_exception());
  }
}

std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata) {
  const Json* title = metadata.find("title");
  if (!title || !title->is_string()) return {};
  // The html_tags entry goes on a copy, so the page's own metadata can serve other elements
  // without it.
  model::ElementMetadata copy = metadata;
  copy.set(std::string(sorvane::utils::ItemDataKeys::HTML_TAGS), Json::array({std::string(sorvane::utils::HTMLTags::TITLE)}));
  std::vector<model::Element> out;
  out.emplace_back(title->get<std::string>(), std::string(sorvane::utils::HTMLTags::TITLE), std::move(copy));
  return out;
}

std::string resolve_relative_url(std::string_view url, std::string_view base_url) {
  try {
    const platform::url::UrlParts parts = platform::url::parse(url);
    // A scheme or a network location alone is enough to leave the address as it is.
    if (!parts.netloc.empty() || !parts.scheme.empty()) return std::string(url);
    if (base_url.empty()) return std::string(url);
    const platform::url::UrlParts base = platform::url::parse(base_url);
    if (base.netloc.empty() || base.scheme.empty()) return std::string(url);
    return platform::url::join(base_url, url);
  } catch (const ValueError&) {
    // An address the URL parser cannot read stays as the page wrote it.
    return std::string(url);
  }
}

}  // namespace sorvane::loader::html::utils
