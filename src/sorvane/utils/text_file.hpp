#pragma once
// Reading whole files and checking that bytes are UTF-8 text, with the failures a host sees when
// it opens a file as strict UTF-8 text: OSError for the file, DecodeError for the bytes.

#include <string>
#include <string_view>

namespace sorvane::utils {

// The whole content of the file at `path`. A file that cannot be opened or read (missing,
// unreadable, a directory) raises OSError with the errno and the path.
std::string read_file_bytes(const std::string& path);

// Raises DecodeError("utf-8", ...) at the first byte sequence that strict UTF-8 decoding
// refuses, with the position and reason the host's decoder reports ("invalid start byte",
// "invalid continuation byte", "unexpected end of data"). Surrogate code points and overlong
// forms are refused.
void check_utf8(std::string_view bytes);

}  // namespace sorvane::utils
