// Feeds arbitrary bytes as page text to the flat HTML loader, once through the HTML test of the
// base loader and once straight to its page conversion with a page address and page metadata,
// and to the nested HTML loader, rendering every table item of its tree as text. The page's
// attribute scan must count at least as many attributes as the parser puts on any element. The
// bytes are also read as a page file is, in the character set they name: into UTF-8 or refused.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/attribute_limit.hpp"
#include "platform/html/html_document.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/html_base_loader.hpp"
#include "sorvane/loader/html/nested/html_nested_loader.hpp"
#include "sorvane/loader/html/utils/table_utils.hpp"

namespace {

class SilentSink : public sorvane::platform::logging::Sink {
 public:
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return true; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

void check(const sorvane::Json& result) {
  if (!result.is_array()) __builtin_trap();
  for (const auto& element : result)
    if (!element.is_object() || !element["text"].is_string() || !element["metadata"].is_object()) __builtin_trap();
}

// The scan that bounds the attribute work of a page follows the parser: no element of the parsed
// page may hold more attributes than the scan counted, and the names the elements keep cost no
// more comparisons than the scan counted (k kept names cost k(k-1)); the page as parsed holds no NUL.
void check_attribute_scan(const std::string& text) {
  std::string page;
  for (const char c : text)
    if (c != '\0') page += c;
  namespace html = sorvane::platform::html;
  try {
    const html::AttributeScan scan = html::scan_tag_attributes(page);
    if (scan.work > html::attribute_work_limit(page.size())) return;
    const html::HtmlDocument document("", page);
    std::vector<html::Node> stack = {document.root()};
    size_t kept_work = 0;
    while (!stack.empty()) {
      const html::Node node = stack.back();
      stack.pop_back();
      const size_t kept = node.attributes().size();
      if (kept > scan.most) __builtin_trap();
      kept_work += kept * (kept - (kept != 0));
      for (const auto& child : node.element_children()) stack.push_back(child);
    }
    if (kept_work > scan.work) __builtin_trap();
  } catch (const sorvane::Error&) {
  }
}

// The bytes as a page file's are read: by their byte order mark or the character set a <meta>
// element names, into UTF-8, or refused with an error of ours.
void check_page_text(const std::string& bytes) {
  try {
    const std::string text = sorvane::loader::html::HTMLBaseLoader::page_text("page.html", bytes);
    if (!sorvane::base::is_utf8(text)) __builtin_trap();
  } catch (const sorvane::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto sink = [] {
    auto silent = std::make_shared<SilentSink>();
    sorvane::platform::logging::set_sink(silent);
    return silent;
  }();
  (void)sink;
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_attribute_scan(text);
  check_page_text(text);
  using sorvane::loader::html::flat::HTMLFlatLoader;
  try {
    check(HTMLFlatLoader().load(text, nullptr, sorvane::Json::object()));
  } catch (const sorvane::Error&) {
  }
  const sorvane::Json metadata = {
      {"source", "https://ex.org/a/b.html"}, {"source_type", "html"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
  try {
    check(HTMLFlatLoader::load_from_html_string("https://ex.org/a/b.html", text, nullptr, metadata));
  } catch (const sorvane::Error&) {
  }
  try {
    const sorvane::Json tree =
        sorvane::loader::html::nested::HTMLNestedLoader::load_from_html_string_to_nested("result", text, nullptr, nullptr);
    if (!tree.is_array() || tree.empty()) __builtin_trap();
    for (const auto& node : tree)
      if (node.value("tag", sorvane::Json()) == "table")
        sorvane::loader::html::utils::TableUtils::convert_to_texts(node["content"][0]);
  } catch (const sorvane::Error&) {
  }
  return 0;
}
