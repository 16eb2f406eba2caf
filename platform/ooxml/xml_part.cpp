#include "platform/ooxml/xml_part.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <new>

#include "platform/ooxml/parse_watch.hpp"
#include "platform/ooxml/xml_names.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::ooxml {

namespace {

// Whether the part is written in UTF-8: no UTF-16 or UTF-32 byte order (a BOM or the zero
// bytes of "<?xml" in a wide form), and no XML declaration naming another encoding.
bool declares_utf8(std::string_view text) {
  if (text.size() >= 2 && ((text[0] == '\xFE' && text[1] == '\xFF') || (text[0] == '\xFF' && text[1] == '\xFE')))
    return false;
  if (text.substr(0, 4).find('\0') != std::string_view::npos) return false;
  const std::string_view head = text.substr(0, std::min<size_t>(text.size(), 200));
  if (head.substr(0, 5) != "<?xml") return true;
  const size_t declaration_end = head.find("?>");
  const size_t at = head.substr(0, declaration_end).find("encoding");
  if (at == std::string_view::npos) return true;
  const size_t quote = head.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return true;
  const size_t end = head.find(head[quote], quote + 1);
  std::string name(head.substr(quote + 1, end == std::string_view::npos ? 0 : end - quote - 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf-8" || name == "utf8";
}

// Gives back a block taken from the tree parser's allocator before the parser owns it.
struct TreeMemoryRelease {
  void operator()(char* block) const { pugi::get_memory_deallocation_function()(block); }
};

}  // namespace

void load_xml_part(const ZipPackage& package, std::string_view part, std::uint64_t max_size,
                   pugi::xml_document& document, std::string_view expected_root) {
  if (!package.has_part(part)) throw ValueError("Package part '" + std::string(part) + "' is missing");
  PartStream stream = package.open_part(part);
  if (stream.declared_size() > max_size)
    throw ValueError("Package part '" + std::string(part) + "' is larger than " + std::to_string(max_size >> 20) +
                     " MiB");
  // The part is read once, at its declared size, into a block the tree parser then owns and
  // parses where it lies: no growing string and no second copy of a large part.
  const auto size = static_cast<size_t>(stream.declared_size());
  std::unique_ptr<char, TreeMemoryRelease> buffer(
      static_cast<char*>(pugi::get_memory_allocation_function()(std::max<size_t>(size, 1))));
  if (!buffer) throw std::bad_alloc();
  stream.read_all(buffer.get());
  const std::string_view text(buffer.get(), size);
  // The tree parser copies bytes that are not UTF-8 into the text unchecked; they would come
  // out as text that cannot be encoded again, so such a part is refused as an XML reader does.
  if (declares_utf8(text)) {
    const base::Utf8Scan scan = base::scan_utf8(text);
    const size_t bad = scan.ok() ? scan.incomplete : scan.error_start;
    if (bad != std::string_view::npos)
      throw ValueError("Package part '" + std::string(part) + "' is not well-formed XML: not valid UTF-8 at byte " +
                       std::to_string(bad) + " (" + (scan.ok() ? "unexpected end of data" : scan.reason) + ")");
  }
  // A run's text may be nothing but a space, so white space alone in an element is kept.
  // The declaration is kept in the tree (not expanded) only so that it can be refused.
  // A part of many megabytes takes the parser a good part of a second.
  const auto parsed = watched_parse([&] {
    return document.load_buffer_inplace_own(buffer.release(), size,
                                            pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single);
  });
  if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!parsed)
    throw ValueError("Package part '" + std::string(part) + "' is not well-formed XML: " + parsed.description());
  for (pugi::xml_node node : document.children())
    if (node.type() == pugi::node_doctype)
      throw ValueError("Package part '" + std::string(part) + "' declares a document type, which is not allowed");
  if (!expected_root.empty() && name_of(document.document_element()) != expected_root)
    throw ValueError("Package part '" + std::string(part) + "' is not a '" + std::string(expected_root) +
                     "' part (its root element is '" + std::string(document.document_element().name()) + "')");
}

std::string_view name_of(pugi::xml_node node) { return local_part(node.name()); }

pugi::xml_node child_named(pugi::xml_node node, std::string_view local_name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && local_part(child.name()) == local_name) return child;
  return {};
}

static pugi::xml_attribute find_attribute(pugi::xml_node node, std::string_view local_name) {
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
    if (local_part(attribute.name()) == local_name) return attribute;
  return {};
}

std::string_view attribute_value(pugi::xml_node node, std::string_view local_name) {
  const pugi::xml_attribute attribute = find_attribute(node, local_name);
  return attribute ? std::string_view(attribute.value()) : std::string_view();
}

std::string_view prefixed_attribute_value(pugi::xml_node node, std::string_view local_name) {
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    const std::string_view name = attribute.name();
    if (name.find(':') != std::string_view::npos && local_part(name) == local_name) return attribute.value();
  }
  return {};
}

bool has_attribute(pugi::xml_node node, std::string_view local_name) {
  return static_cast<bool>(find_attribute(node, local_name));
}

bool boolean_attribute(pugi::xml_node node, std::string_view local_name, bool fallback) {
  const pugi::xml_attribute attribute = find_attribute(node, local_name);
  if (!attribute) return fallback;
  const std::string_view value = attribute.value();
  if (value == "1" || value == "true" || value == "on") return true;
  if (value == "0" || value == "false" || value == "off") return false;
  return fallback;
}

std::uint64_t unsigned_attribute(pugi::xml_node node, std::string_view local_name, std::uint64_t fallback) {
  const std::string_view value = attribute_value(node, local_name);
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return fallback;
  return out;
}

}  // namespace sorvane::platform::ooxml
