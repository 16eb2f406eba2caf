#include "sorvane/loader/loader_utils.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "sorvane/loader/exception/unsupported_file_extension_error.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/local_time.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader {

namespace {
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}
}  // namespace

std::string file_extension_of(std::string_view source) {
  const size_t dot = source.rfind('.');
  return std::string(dot == std::string_view::npos ? source : source.substr(dot + 1));
}

void validate_file_extension(std::string_view source, const std::vector<std::string>& expected,
                             const std::string& loader_name) {
  const std::string extension = file_extension_of(source);
  const std::string wanted = upper(extension);
  for (const auto& candidate : expected)
    if (upper(candidate) == wanted) return;
  throw exception::UnsupportedFileExtensionError(extension, loader_name);
}

model::ElementMetadata create_base_element_metadata(const std::string& source, const std::string& source_type) {
  std::string stored = source;
  struct stat info {};
  // stat follows links; a source that is no valid path simply fails the test.
  if (source.find('\0') == std::string::npos && ::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    stored = source.substr(source.find_last_of('/') == std::string::npos ? 0 : source.find_last_of('/') + 1);
  return model::ElementMetadata(std::move(stored), source_type, sorvane::base::local_time_stamp());
}

void check_file_element_count(const std::string& source, size_t count, std::string_view what) {
  if (count <= MAX_FILE_ELEMENTS) return;
  throw ValueError(source + ": the file holds " + std::to_string(count) + " " + std::string(what) +
                   ", more than the limit of " + std::to_string(MAX_FILE_ELEMENTS) + " elements per file");
}

void check_loaded_elements(const Json& loaded_elements, std::string_view loader_name) {
  if (loaded_elements.is_null()) return;
  const std::string prefix = std::string(loader_name) + ": loaded_elements";
  if (!loaded_elements.is_array())
    throw TypeError(prefix + " must be a list of element dicts or None, not " + host_type_name(loaded_elements));
  for (size_t i = 0; i < loaded_elements.size(); ++i)
    if (!loaded_elements[i].is_object())
      throw TypeError(prefix + "[" + std::to_string(i) + "] must be an element dict, not " +
                      host_type_name(loaded_elements[i]));
}

Table trim_table_empty_cells(const Table& table) {
  Table out;
  size_t width = 0;
  for (const auto& row : table) {
    size_t keep = row.size();
    while (keep > 0 && base::is_blank(row[keep - 1])) --keep;
    if (keep == 0) continue;
    out.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keep));
    width = std::max(width, keep);
  }
  for (auto& row : out) row.resize(width);
  return out;
}

bool option_given(const Json& options, const std::string& name) {
  if (!options.is_object()) return false;
  const auto it = options.find(name);
  if (it == options.end()) return false;
  // An explicit 0 or false is a choice the caller made: given, unlike null and empty values.
  return it->is_number() || it->is_boolean() || is_truthy(*it);
}

std::optional<std::string> text_option(const Json& options, const std::string& name) {
  if (!option_given(options, name)) return std::nullopt;
  const auto& value = options[name];
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string metadata_source(const std::string& source, const Json& options) {
  if (!options.is_object()) return source;
  const auto given = options.find("original_source");
  // Absent, null and empty values leave the source; any other value must be text, as the
  // metadata's source is: it is refused, not passed over.
  if (given == options.end() || !is_truthy(*given)) return source;
  if (!given->is_string())
    throw ValidationError("ElementMetadata", {{"source", "Input should be a valid string", "string_type"}});
  return given->get<std::string>();
}

}  // namespace sorvane::loader
