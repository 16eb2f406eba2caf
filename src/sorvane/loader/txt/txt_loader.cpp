/*
 * Loads a text file as one element per line, after checking its MIME type against a list of
 * accepted prefixes. `load` gathers what `load_each` hands to its sink. `load_each` runs its
 * checks in order of need: the file type, then the encoding, then the memory the elements will
 * take, and the first element is made after all three. The prefix list can be replaced between
 * loads, so its getter and setter share a mutex.
 */
#include "sorvane/loader/txt/txt_loader.hpp"

#include <new>

#include "platform/magic/magic.hpp"
#include "base/codec_errors.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/txt/text_lines.hpp"
#include "sorvane/loader/txt/text_result_memory.hpp"
#include "sorvane/model/element.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::txt {

// An empty list selects the defaults here, whereas the setter stores an empty list as given, and
// `is_text_file` then matches nothing.
TXTLoader::TXTLoader(const std::vector<std::string>& supported_prefix_mime_types)
    : supported_prefix_mime_types_(supported_prefix_mime_types) {
  if (supported_prefix_mime_types.empty())
    supported_prefix_mime_types_ = Json(std::vector<std::string>(DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.begin(),
                                                                 DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.end()));
}

// Returns a copy, so the caller can go through it after the lock is released.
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
    // Any other failure counts as "not text", so `load_each` refuses an unreadable file with the
    // same ValueError.
    return unreadable_source(error.what());
  }
}

bool TXTLoader::unreadable_source(const std::string& reason) const {
  class_logger().error("Error checking if file is a text file: " + reason);
  return false;
}

// Uses the same splitting as `load_each`, so the count equals its number of elements: "a\r\nb"
// gives 2, "a\n" gives 1 and an empty text 0.
size_t TXTLoader::count_lines(std::string_view content) {
  size_t lines = 0;
  for_each_line(content, [&](std::string_view, bool) { ++lines; });
  return lines;
}

Json TXTLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_each(source, options, sink); });
}

void TXTLoader::load_each(const std::string& source, const Json& options, const ElementSink& sink) {
  if (!common::call_step<&TXTLoader::is_text_file>(*this, source)) {
    class_logger().error("File " + source + " is not a text file.");
    throw ValueError("File is not a text file.");
  }
  const model::ElementMetadata metadata =
      create_base_element_metadata(metadata_source(source, options), std::string(model::TXT));

  const std::string content = base::read_file_bytes(source);
  // Checking the whole content before the loop means a decoding error arrives before the sink has
  // received anything.
  naming_undecodable_file(source, [&] { base::check_utf8(content); });
  // The file's bytes are already held: what the elements will take must fit beside them.
  check_memory_left(text_result_memory(content, metadata.source()));

  // Every line end reads as LF.
  for_each_line(content, [&](std::string_view text, bool ended) {
    // Polled per line so that a long file can be stopped midway; elements already handed to the
    // sink stay with it.
    base::poll_stop();
    std::string line;
    // One byte more than the line leaves room for the LF without a second allocation.
    line.reserve(text.size() + 1);
    line.append(text);
    // "a\r\nb\rc" gives "a\n", "b\n" and "c": the last line has no end, so none is added.
    if (ended) line += '\n';
    sink(model::Element(std::move(line), std::string(model::UNCATEGORIZED_TEXT), metadata).to_dict());
  });
}

}  // namespace sorvane::loader::txt
