#pragma once
// MIME detection of files through libmagic.

#include <string>

namespace sorvane::platform::magic {

// The MIME type ("text/plain", "application/json", ...) of the file at `path`, read by libmagic
// from the file itself. A file that cannot be opened raises OSError (errno and path); a failure
// of libmagic (no database, unreadable content) raises sorvane::Error with its message. Each
// thread keeps its own libmagic handle, so calls may run on several threads at once.
std::string mime_type_of_file(const std::string& path);

}  // namespace sorvane::platform::magic
