#pragma once
// Loads a text file (any file whose detected MIME type is text) as one element per line.

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::loader::txt {

class TXTLoader : public BaseLoader {
 public:
  // MIME-type prefixes that count as text when no others are given.
  static constexpr std::array<std::string_view, 5> DEFAULT_SUPPORTED_PREFIX_MIME_TYPES = {
      "text/", "application/json", "application/typescript", "application/javascript", "application/x-ndjson"};

  // An empty list means the defaults; a given list replaces them entirely.
  explicit TXTLoader(const std::vector<std::string>& supported_prefix_mime_types = {});

  // `source` is the path of a local file; `loaded_elements` is ignored; the option
  // `original_source` replaces the source in the metadata. A file that is not text raises
  // ValueError("File is not a text file."); bytes that are not UTF-8 raise DecodeError.
  // A file whose elements would need more memory than the process has left
  // (text_result_memory.hpp) raises std::bad_alloc before any element is made.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The same elements, handed to `sink` line by line.
  void load_each(const std::string& source, const Json& options, const ElementSink& sink);
  std::string type_name() const override { return "TXTLoader"; }
  AttributeMap attribute_map() const override;

  // Whether the MIME type of the file begins with one of the prefixes. Raises only for a lack of
  // memory: a file whose type cannot be obtained is logged and counts as not text.
  bool is_text_file(const std::string& source) const;
  // The answer for a source that names no file at all (it is no path), logged as a failed check
  // is: false.
  bool unreadable_source(const std::string& reason) const;

  // The number of lines, and so of elements, of a text: CR LF, a lone CR and LF each end one,
  // and text after the last line end is one more.
  static size_t count_lines(std::string_view content);

  std::vector<std::string> supported_prefix_mime_types() const;
  // Replaces the prefixes as given (an empty list then makes no file text).
  void set_supported_prefix_mime_types(const std::vector<std::string>& prefixes);

 private:
  // A JSON list, so that the cache key walk can view it in place. Guarded by `mutex_`: a load
  // runs without the host's interpreter lock while the host may replace the setting.
  Json supported_prefix_mime_types_;
  mutable std::mutex mutex_;
};

}  // namespace sorvane::loader::txt

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::txt::TXTLoader> =
    step_table(step<&loader::txt::TXTLoader::is_text_file>("is_text_file", {"source"}));

}  // namespace sorvane::common
