#pragma once
// The common base of the HTML loaders: accepts only HTML text and hands it, with the page
// metadata and removal options, to the concrete loader's page conversion.

#include <functional>
#include <string>

#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/html/utils/removed_components.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html {

class HTMLBaseLoader : public BaseLoader {
 public:
  static constexpr int URL_INDEX = 0;
  static constexpr int CONTENT_INDEX = 1;

  // (page address, HTML text, removal rules or null, element_metadata or null) -> result.
  using Conversion = std::function<Json(const std::string& url, const std::string& html_content,
                                        const utils::RemovedComponents* removed_components,
                                        const Json& element_metadata)>;

  explicit HTMLBaseLoader(Conversion load_from_html_string);

  // Refuses a source that is not HTML (ValueError "The provided source does not appear to be
  // HTML."); otherwise the conversion's result for the address "result". Of the options only
  // `element_metadata` is read here (removal rules are not JSON; see load_html).
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  Json load_html(const std::string& source, const utils::RemovedComponents* removed_components,
                 const Json& element_metadata) const;

  std::string type_name() const override { return "HTMLBaseLoader"; }

  // The text of a page kept in a file, for a source that names the file rather than holding
  // the page, as UTF-8: the file's bytes as page_text reads them. OSError when the file cannot
  // be read.
  static std::string read_page_file(const std::string& path, const std::string& encoding = {});
  // The page `bytes` (of the file `path`) as UTF-8. They are read in `encoding` when one is
  // given, a name of Python's codec registry in any spelling it accepts (LookupError for one it
  // does not); otherwise as their byte order mark says (UTF-8, UTF-16), else in the character set a
  // <meta> element names in the first 1024 bytes, else as UTF-8. A <meta> element naming UTF-16
  // was found in bytes whose markup is ASCII, which UTF-16 bytes never are: such a page is read
  // as UTF-8, and one naming x-user-defined as windows-1252, as browsers read them. A byte order
  // mark is dropped. ValueError naming the file for bytes that do not decode or a declared
  // character set that is not known.
  static std::string page_text(const std::string& path, std::string bytes, const std::string& encoding = {});
  // The character set named by a <meta charset> or <meta http-equiv content="...; charset=...">
  // in the first 1024 bytes of `bytes`; empty when none is named.
  static std::string declared_charset(std::string_view bytes);

 protected:
  Conversion load_from_html_string_;
};

}  // namespace sorvane::loader::html
