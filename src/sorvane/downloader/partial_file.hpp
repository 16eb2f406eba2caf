#pragma once
// Removal of a file a failed download wrote: the existence test and the unlink the downloaders'
// clean-up steps share.

#include <string>
#include <string_view>
#include <optional>

#include "base/errors.hpp"

namespace sorvane::downloader {

// Whether `path` names anything, answered as the host's Path.exists() answers: false for a
// missing entry (also under a non-folder or through a link loop) and for a path holding a NUL
// (which would name another file); OSError for any other failure to look (no permission).
bool path_exists(const std::string& path);

// Unlinks the entry at `path`: a file or a link, never a folder (a folder gives its error).
// Returns the failure, worded as the host words it ("[Errno 21] Is a directory: '...'"), or
// nothing when the entry is gone.
std::optional<OSError> unlink_file(const std::string& path);

// A download's temporary file, made at `path` (which must not exist) and locked for as long as
// this object lives, so that a later download into the folder tells a file whose writer was
// killed (no lock) from one still being written. The file appears already locked where the file
// system offers unnamed files; elsewhere it is locked just after it is made and made again if a
// clean-up took it in between. It is neither removed nor renamed here. OSError when it cannot
// be made.
class HeldTemporary {
 public:
  explicit HeldTemporary(const std::string& path);
  ~HeldTemporary();
  HeldTemporary(const HeldTemporary&) = delete;
  HeldTemporary& operator=(const HeldTemporary&) = delete;

 private:
  int fd_ = -1;
};

// Removes the entries of `folder` that `is_temporary` accepts by name, are regular files and
// whose lock nobody holds: what killed downloads left. Failures are passed over; what stays is
// removed by a later call.
void remove_abandoned_temporaries(const std::string& folder, bool (*is_temporary)(std::string_view name));

}  // namespace sorvane::downloader
