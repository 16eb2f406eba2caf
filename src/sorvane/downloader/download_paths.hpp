#pragma once
// Paths of downloaded files, written the way the host's path objects print them.

#include <string>
#include <string_view>

namespace sorvane::downloader {

// `name` inside `folder`: the folder's text with "." components and repeated separators
// dropped ("out//./a" -> "out/a"), then "/" and the name; the name alone for an empty folder
// or ".". A relative folder gives a relative path.
std::string path_in_folder(std::string_view folder, const std::string& name);

}  // namespace sorvane::downloader
