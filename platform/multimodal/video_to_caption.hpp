#pragma once
// The video-to-caption converter contract: a summary of the video and its time segments, each
// with caption sentences and keyframe offsets, in TextResult::metadata["segments"].

#include <string>

#include "base/step_names.hpp"
#include "platform/multimodal/schema.hpp"

namespace sorvane::platform::multimodal {

// The steps of a video-to-caption converter that a host's subclass gives: the caption loader
// calls it.
enum class VideoToCaptionStep { kConvert, kCount };
constexpr common::StepNames<VideoToCaptionStep> step_names(VideoToCaptionStep) {
  return {{VideoToCaptionStep::kConvert, "convert"}};
}

class BaseVideoToCaption {
 public:
  virtual ~BaseVideoToCaption() = default;
  // Failures arrive as errors.
  virtual TextResult convert(const std::string& source) = 0;
};

}  // namespace sorvane::platform::multimodal
