/*
 * Decides whether a response holds a sitemap and reads such a document into entries. sitemap_body
 * picks the bytes by content type, gzip data or address; parse_sitemap then streams through the
 * XML without building a tree. Its position is kept by element depth: the root is 0, an entry 1
 * and a field of an entry 2. An entry is added only when its end tag is reached, so whatever was
 * completed before the reader stops is kept.
 */
#include "platform/crawler/sitemap.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "platform/crawler/content_decoding.hpp"
#include "platform/html/libxml_setup.hpp"

namespace sorvane::platform::crawler {

namespace {

using html::prepare_libxml;
using html::xml_text_view;

std::string trimmed(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return std::string(text.substr(a, b - a));
}

// Owns the libxml2 reader, so every return from parse_sitemap frees it.
struct Reader {
  explicit Reader(xmlTextReaderPtr r) : reader(r) {}
  ~Reader() {
    if (reader) xmlFreeTextReader(reader);
  }
  xmlTextReaderPtr reader;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Gives the first "loc" field. The fallback is static so that the returned reference stays valid;
// otherwise it refers into this entry and lasts only as long as the field does.
const std::string& SitemapEntry::loc() const {
  for (const auto& [name, value] : fields)
    if (name == "loc") return value;
  static const std::string empty;
  return empty;
}

Sitemap parse_sitemap(std::string_view body) {
  prepare_libxml();
  Sitemap sitemap;
  // libxml2 takes the length as an int, so a larger body would be passed with a wrong size. The
  // result is then a sitemap with no type and no entries.
  if (body.size() > static_cast<size_t>(INT_MAX)) return sitemap;
  // NONET: no fetch of external parts; no NOENT and no DTDLOAD: entities stay unexpanded.
  Reader r(xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                              XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                  XML_PARSE_NOCDATA | XML_PARSE_COMPACT));
  if (!r.reader) return sitemap;
  bool have_root = false;
  SitemapEntry entry;
  bool in_entry = false;
  std::string field_name;  // the child element whose text is being read
  std::string field_text;
  bool in_field = false;
  bool field_text_done = false;  // a child element ended the field's leading text
  int field_depth = 0;
  // Read returns 0 at the end and -1 on an error; both end the loop and keep the entries collected
  // so far.
  while (xmlTextReaderRead(r.reader) == 1) {
    const int type = xmlTextReaderNodeType(r.reader);
    const int depth = xmlTextReaderDepth(r.reader);
    if (type == XML_READER_TYPE_ELEMENT) {
      const std::string_view name = xml_text_view(xmlTextReaderConstLocalName(r.reader));
      const bool empty = xmlTextReaderIsEmptyElement(r.reader) == 1;
      if (!have_root) {
        have_root = true;
        sitemap.type = std::string(name);
        // The reader reports no end event for an element written as <x/>, so empty elements are
        // dealt with at their start, here and below.
        if (empty) break;
        continue;
      }
      if (depth == 1) {
        // Any element directly under the root opens an entry, whatever its name. Starting afresh
        // also replaces the entry that was moved into the list before.
        entry = SitemapEntry();
        in_entry = !empty;
        if (empty) continue;
      } else if (depth == 2 && in_entry) {
        // Links go to the alternate list and never become fields. Local names carry no prefix, so
        // "xhtml:link" matches too.
        if (name == "link") {
          xmlChar* href = xmlTextReaderGetAttribute(r.reader, BAD_CAST "href");
          if (href) {
            entry.alternate.emplace_back(xml_text_view(href));
            xmlFree(href);
          }
          if (!empty) {
            in_field = false;
          }
          continue;
        }
        field_name = std::string(name);
        field_text.clear();
        field_text_done = false;
        field_depth = depth;
        if (empty) {
          entry.fields.emplace_back(field_name, "");
          in_field = false;
        } else {
          in_field = true;
        }
      } else if (in_field && depth > field_depth) {
        // Only text before the first nested element counts: <loc>a<b>x</b>c</loc> gives "a".
        field_text_done = true;
      }
    } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) &&
               in_field && depth == field_depth + 1 && !field_text_done) {
      // Appended, not assigned, because one field's text can arrive in several nodes, for example
      // when a comment splits it.
      field_text += xml_text_view(xmlTextReaderConstValue(r.reader));
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      // An end tag has the depth of its start tag, so the end of an element nested in the field
      // does not close the field.
      if (in_field && depth == field_depth) {
        std::string value = trimmed(field_text);
        auto it = std::find_if(entry.fields.begin(), entry.fields.end(),
                               [&](const auto& f) { return f.first == field_name; });
        // A repeated field keeps its first position but takes the later text.
        if (it != entry.fields.end()) it->second = std::move(value);
        else entry.fields.emplace_back(field_name, std::move(value));
        in_field = false;
      } else if (in_entry && depth == 1) {
        in_entry = false;
        in_field = false;
        const bool has_loc = std::any_of(entry.fields.begin(), entry.fields.end(),
                                         [](const auto& f) { return f.first == "loc"; });
        if (has_loc) sitemap.entries.push_back(std::move(entry));
      }
    }
  }
  return sitemap;
}

// Gzip is recognised by the bytes, whatever the content type or address says. The size cap applies
// only to unpacking; a plain body is copied whole.
std::optional<std::string> sitemap_body(std::string_view url, std::string_view content_type, std::string_view body,
                                        size_t max_size) {
  std::string type(content_type);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t semicolon = type.find(';');
  // Parameters are cut off, so "Text/XML; charset=utf-8" gives "text/xml". With no semicolon the
  // count is npos and the whole text is taken.
  const std::string mime = trimmed(std::string_view(type).substr(0, semicolon));
  const bool xml = mime == "text/xml" || mime == "application/xml" || ends_with(mime, "+xml");
  if (xml && !is_gzip(body)) return std::string(body);
  if (is_gzip(body)) {
    try {
      return gunzip(body, max_size);
    } catch (const ValueError&) {
      return std::nullopt;
    }
  }
  std::string_view path = url;
  const size_t cut = path.find_first_of("?#");
  // The query and fragment must go before the ending is tested: "/sitemap.xml?page=2" becomes
  // "/sitemap.xml".
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  // Gzip data has already returned above, so a ".xml.gz" address here has a body that is not
  // packed and is passed on as it is.
  if (ends_with(path, ".xml") || ends_with(path, ".xml.gz")) return std::string(body);
  return std::nullopt;
}

}  // namespace sorvane::platform::crawler
