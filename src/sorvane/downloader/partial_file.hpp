#pragma once
// Removal of a file a failed download wrote: the existence test and the unlink the downloaders'
// clean-up steps share.

#include <string>
#include <optional>

namespace sorvane::downloader {

// Whether `path` names anything, answered as the host's Path.exists() answers: false for a
// missing entry (also under a non-folder or through a link loop); ValueError for a path holding
// a NUL, which would name another file; OSError for any other failure to look (no permission).
bool path_exists(const std::string& path);

// Unlinks the entry at `path`: a file or a link, never a folder (a folder gives its error).
// Returns the failure's text as the host words it ("[Errno 21] Is a directory: '...'"), or
// nothing when the entry is gone.
std::optional<std::string> unlink_file(const std::string& path);

}  // namespace sorvane::downloader
