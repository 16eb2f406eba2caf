/*
 * Builds the paths under which downloaded files are stored, working on text alone except for one
 * question to the file system about its name limit. The folder is normalised first and the file
 * name then appended unchanged. The extension helper works separately: it returns the suffix,
 * shortened if need be, and leaves putting it into the path to the caller. No state is kept
 * between calls.
 */
#include "sorvane/downloader/download_paths.hpp"

#include <unistd.h>

#include <climits>

namespace sorvane::downloader {

namespace {

std::string normalised_path(std::string_view path) {
  std::string out;
  // Exactly two leading slashes stay two (an implementation-defined root); more become one.
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/' && (path.size() == 2 || path[2] != '/')) out = "//";
  else if (!path.empty() && path[0] == '/') out = "/";
  bool first = true;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    at = end + 1;
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string path_in_folder(std::string_view folder, const std::string& name) {
  const std::string base = normalised_path(folder);
  if (base == ".") return name;
  return base.back() == '/' ? base + name : base + "/" + name;
}

std::string extension_within_name_limit(const std::string& path, std::string_view extension) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot belongs to the stem, so ".profile" counts as a name without a suffix.
  const size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on failure or when there is no limit, and NAME_MAX then applies.
  const size_t longest = limit > 0 ? static_cast<size_t>(limit) : size_t{NAME_MAX};
  if (stem + extension.size() <= longest || stem + 1 >= longest) return std::string(extension);
  // With a limit of 255, a 250-byte stem and the 9-byte ".abcdefgh" make 259, so 5 bytes stay:
  // ".abcd".
  size_t keep = longest - stem;
  // Back to the start of the character the cut would split.
  while (keep > 1 && (static_cast<unsigned char>(extension[keep]) & 0xC0) == 0x80) --keep;
  if (keep <= 1) return std::string(extension);
  return std::string(extension.substr(0, keep));
}

}  // namespace sorvane::downloader
