#include "sorvane/loader/txt/txt_loader.hpp"

#include <algorithm>
#include <new>

#include "platform/magic/magic.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::txt {

TXTLoader::TXTLoader(const std::vector<std::string>& supported_prefix_mime_types)
    : supported_prefix_mime_types_(supported_prefix_mime_types) {
  if (supported_prefix_mime_types.empty())
    supported_prefix_mime_types_ = Json(std::vector<std::string>(DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.begin(),
                                                                 DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.end()));
}

std::vector<std::string> TXTLoader::supported_prefix_mime_types() const {
  std::lock_guard lock(mutex_);
  return supported_prefix_mime_types_.get<std::vector<std::string>>();
}

void TXTLoader::set_supported_prefix_mime_types(const std::vector<std::string>& prefixes) {
  std::lock_guard lock(mutex_);
  supported_prefix_mime_types_ = Json(prefixes);
}

AttributeMap TXTLoader::attribute_map() const {
  return {{"supported_prefix_mime_types", json_stable_value(supported_prefix_mime_types_)}};
}

bool TXTLoader::is_text_file(const std::string& source) const {
  try {
    const std::string mime_type = platform::magic::mime_type_of_file(source);
    class_logger().info("MIME type of " + source + ": " + mime_type);
    for (const auto& prefix : supported_prefix_mime_types())
      if (mime_type.rfind(prefix, 0) == 0) return true;
    return false;
  } catch (const std::bad_alloc&) {
    throw;  // a lack of memory says nothing of the file
  } catch (const std::exception& error) {
    return unreadable_source(error.what());
  }
}

bool TXTLoader::unreadable_source(const std::string& reason) const {
  class_logger().error("Error checking if file is a text file: " + reason);
  return false;
}

namespace {

// Calls `on_line(text, ended)` for each line of `content` in order, `ended` telling whether a line
// end follows it. Universal line ends: CR LF, a lone CR and LF each end a line.
template <class OnLine>
void for_each_line(std::string_view content, OnLine&& on_line) {
  // The next CR and the next LF, each searched for on its own (a search for either byte asks at
  // every byte) and only again once passed: most texts hold no CR, and some no LF.
  size_t next_cr = content.find('\r');
  size_t next_lf = content.find('\n');
  for (size_t start = 0; start < content.size();) {
    if (next_cr < start) next_cr = content.find('\r', start);
    if (next_lf < start) next_lf = content.find('\n', start);
    const size_t end = std::min(next_cr, next_lf);
    if (end == std::string_view::npos) {
      on_line(content.substr(start), false);
      return;
    }
    on_line(content.substr(start, end - start), true);
    start = end + 1;
    if (content[end] == '\r' && start < content.size() && content[start] == '\n') ++start;
  }
}

}  // namespace

size_t TXTLoader::count_lines(std::string_view content) {
  size_t lines = 0;
  for_each_line(content, [&](std::string_view, bool) { ++lines; });
  return lines;
}

Json TXTLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_each(source, options, sink); });
}

void TXTLoader::load_each(const std::string& source, const Json& options, const ElementSink& sink) {
  if (!is_text_file(source)) {
    class_logger().error("File " + source + " is not a text file.");
    throw ValueError("File is not a text file.");
  }
  const model::ElementMetadata metadata =
      create_base_element_metadata(metadata_source(source, options), std::string(model::TXT));

  const std::string content = base::read_file_bytes(source);
  base::check_utf8(content);
  check_file_result_memory(count_lines(content), content.size());

  // Every line end reads as LF.
  for_each_line(content, [&](std::string_view text, bool ended) {
    base::poll_stop();
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    if (ended) line += '\n';
    sink(model::Element(std::move(line), std::string(model::UNCATEGORIZED_TEXT), metadata).to_dict());
  });
}

}  // namespace sorvane::loader::txt
