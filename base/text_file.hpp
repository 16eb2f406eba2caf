#pragma once
// Reading whole files with the failures a host sees when it opens a file: OSError with the
// errno and the path. Checking the bytes as UTF-8 text is utf8.hpp's check_utf8.

#include <string>

namespace sorvane::base {

// The whole content of the file at `path`. A file that cannot be opened or read (missing,
// unreadable, a directory) raises OSError with the errno and the path; a path holding a NUL
// byte raises ValueError("embedded null byte").
std::string read_file_bytes(const std::string& path);

}  // namespace sorvane::base
