#pragma once
// An open archive file as a libzip source: positioned reads of its descriptor through a window
// of the file kept in memory, the whole file when it is small. libzip's own file source moves a
// shared stdio stream with a seek before every read and reads headers a few bytes at a time,
// jumping between the central directory and the parts; that took a third of a presentation's
// load in system calls.

#include <zip.h>

#include <cstdint>

namespace sorvane::platform::ooxml {

// A seekable read-only source over `fd`, a file of `size` bytes; the source owns the descriptor
// and closes it when freed (or at once when it cannot be made: null, with `error` set when
// given).
zip_source_t* zip_file_source(int fd, std::uint64_t size, zip_error_t* error);

}  // namespace sorvane::platform::ooxml
