#pragma once
// Paths of downloaded files, written the way the host's path objects print them.

#include <string>
#include <string_view>

namespace sorvane::downloader {

// `name` inside `folder`: the folder's text with "." components and repeated separators
// dropped ("out//./a" -> "out/a"), then "/" and the name; the name alone for an empty folder
// or ".". A relative folder gives a relative path.
std::string path_in_folder(std::string_view folder, const std::string& name);

// `extension` (with its dot) cut short enough that the file `path` names, with its suffix (from
// its last dot) replaced by it, stays within the longest name its folder's file system takes
// (NAME_MAX bytes, 255 on most). A UTF-8 character is never split; an extension that fits, or
// one that could only be cut to its dot, comes back as it is.
std::string extension_within_name_limit(const std::string& path, std::string_view extension);

}  // namespace sorvane::downloader
