#include "sorvane/loader/loader_utils.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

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

namespace {

// The value in bytes of a "Name:  123 kB" line of /proc/meminfo, or nullopt.
std::optional<size_t> meminfo_bytes(const std::string& meminfo, std::string_view name) {
  const size_t at = meminfo.find(std::string(name) + ":");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<size_t>(std::strtoull(meminfo.c_str() + at + name.size() + 1, nullptr, 10)) * 1024;
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a resource limit leaves beyond `used` (SIZE_MAX for none).
size_t limit_left(int resource, size_t used) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur) - used : 0;
}

// What the control group's memory.max leaves beyond its memory.current (SIZE_MAX for none).
size_t control_group_left() {
  const std::string groups = read_small_file("/proc/self/cgroup");
  const size_t at = groups.find("0::");
  if (at == std::string::npos) return SIZE_MAX;
  const std::string group = groups.substr(at + 3, groups.find('\n', at) - at - 3);
  const std::string folder = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
  const std::string max = read_small_file(folder + "/memory.max");
  if (max.empty() || max.rfind("max", 0) == 0) return SIZE_MAX;
  const size_t most = std::strtoull(max.c_str(), nullptr, 10);
  const size_t current = std::strtoull(read_small_file(folder + "/memory.current").c_str(), nullptr, 10);
  return most > current ? most - current : 0;
}

}  // namespace

size_t available_memory() {
  size_t left = SIZE_MAX;
  const std::string meminfo = read_small_file("/proc/meminfo");
  if (const auto memory = meminfo_bytes(meminfo, "MemAvailable"))
    left = *memory + meminfo_bytes(meminfo, "SwapFree").value_or(0);
  // /proc/self/statm: the address space and the data segment, in pages.
  std::istringstream statm(read_small_file("/proc/self/statm"));
  size_t size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
  if (statm >> size >> resident >> shared >> text >> library >> data) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    left = std::min({left, limit_left(RLIMIT_AS, size * page), limit_left(RLIMIT_DATA, data * page)});
  }
  return std::min(left, control_group_left());
}

void check_file_result_memory(size_t count, size_t text_bytes) {
  // Sums that overflow need more than any machine has.
  size_t needed = SIZE_MAX;
  if (count <= (SIZE_MAX - text_bytes) / ELEMENT_MEMORY) needed = count * ELEMENT_MEMORY + text_bytes;
  check_memory_left(needed);
}

void check_memory_left(size_t needed) {
  if (needed <= available_memory()) return;
  // As a lack of memory met on the way would be: the host names the loader and the file.
  throw std::bad_alloc();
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
