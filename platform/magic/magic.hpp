#pragma once
// MIME detection of files through libmagic.

#include <string>
#include <string_view>

namespace sorvane::platform::magic {

// The MIME type ("text/plain", "application/json", ...) of the file at `path`, read by libmagic
// from the file itself. A file that cannot be opened raises OSError (errno and path); a failure
// of libmagic (no database, unreadable content) raises sorvane::Error with its message. Each
// thread keeps its own libmagic handle, so calls may run on several threads at once.
std::string mime_type_of_file(const std::string& path);

// The MIME type of bytes held in memory ("application/octet-stream" for binary content libmagic
// cannot name; "application/x-empty" for no bytes). A failure of libmagic raises sorvane::Error.
std::string mime_type_of_buffer(std::string_view bytes);

}  // namespace sorvane::platform::magic
