#pragma once
// The video-to-caption converter contract: a summary of the video and its time segments, each
// with caption sentences and keyframe offsets, in TextResult::metadata["segments"].

#include <string>

#include "platform/multimodal/schema.hpp"

namespace sorvane::platform::multimodal {

class BaseVideoToCaption {
 public:
  virtual ~BaseVideoToCaption() = default;
  // Failures arrive as errors.
  virtual TextResult convert(const std::string& source) = 0;
};

}  // namespace sorvane::platform::multimodal
