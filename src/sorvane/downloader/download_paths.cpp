#include "sorvane/downloader/download_paths.hpp"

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

}  // namespace sorvane::downloader
