#pragma once

#include <string>

#include "base/errors.hpp"

namespace sorvane::loader::exception {

// The audio of a video could not be extracted.
class VideoConversionError : public LibraryError {
 public:
  VideoConversionError(const std::string& video_path, const std::string& cause)
      : LibraryError("Video to audio conversion failed for '" + video_path + "': " + cause,
                     "sorvane.loader.exception.video_conversion_error", "VideoConversionError",
                     {video_path, cause}) {}
};

}  // namespace sorvane::loader::exception
