#pragma once
// Media information (track kinds and durations) through the system's libmediainfo, which is
// loaded with dlopen when it is first needed: hosts that never measure media do not need it
// installed. The file is fed to the library through a SeekableReader, following the library's
// requests to jump ahead, so an open file is read through its handle, not by its path.

#include <memory>
#include <string>
#include <vector>

#include "platform/stream/seekable_reader.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::mediainfo {

// The library cannot be found or lacks the functions this layer calls.
class LibraryUnavailable : public Error {
 public:
  using Error::Error;
};

// One general track (the container-level description of a file).
struct GeneralTrack {
  std::string duration;  // milliseconds as the library writes them ("2500", "750.000"); empty when absent
};

struct MediaReport {
  std::vector<GeneralTrack> general_tracks;  // in the library's order; empty for unreadable data
};

struct ParseLimits {
  // Bytes fed to the library at most, as a multiple of the file's size plus a fixed allowance:
  // a damaged file cannot make it jump back and forth for ever.
  double max_passes = 4.0;
  size_t extra_bytes = size_t{16} << 20;
};

class MediaInfoLibrary {
 public:
  // The library loaded from the first of `names` that dlopen finds; LibraryUnavailable naming
  // dlopen's reason otherwise.
  static std::shared_ptr<const MediaInfoLibrary> load(const std::vector<std::string>& names);
  // The system library ("libmediainfo.so.0", then "libmediainfo.so"), loaded once per process
  // when first found; a failed attempt is tried again at the next call.
  static std::shared_ptr<const MediaInfoLibrary> system();

  ~MediaInfoLibrary();
  MediaInfoLibrary(const MediaInfoLibrary&) = delete;
  MediaInfoLibrary& operator=(const MediaInfoLibrary&) = delete;

  // Reads the media from the reader's position 0 on. The reader is left wherever the last
  // read left it; errors the reader raises propagate.
  MediaReport parse(stream::SeekableReader& reader, const ParseLimits& limits = {}) const;

  struct Functions;

 private:
  MediaInfoLibrary() = default;
  void* handle_ = nullptr;
  std::unique_ptr<Functions> functions_;
};

}  // namespace sorvane::platform::mediainfo
