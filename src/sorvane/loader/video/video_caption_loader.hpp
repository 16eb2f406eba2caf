#pragma once
// A video described in words: caption elements from a video-to-caption converter, with the
// keyframe images of each segment taken from the file as PNG media.

#include <memory>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/multimodal/video_to_caption.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/media.hpp"

namespace sorvane::loader::video {

// A keyframe picture as the extractor encoded it (PNG bytes).
struct EncodedImage {
  std::string bytes;
};

class VideoCaptionLoader : public BaseLoader {
 public:
  explicit VideoCaptionLoader(std::shared_ptr<platform::multimodal::BaseVideoToCaption> video_to_caption,
                              Json segment_level_elements = false);

  // Option "segment_level_elements" (any value, read by its truth) chooses the form per call.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "VideoCaptionLoader"; }
  // The logger named after the class of the instance: a subclass (a Python one included) logs
  // under its own name.
  platform::logging::Logger logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }

  const std::shared_ptr<platform::multimodal::BaseVideoToCaption>& video_to_caption() const { return converter_; }
  const Json& segment_level_elements() const { return segment_level_elements_; }

  using SegmentsMedia = std::vector<std::vector<model::Media>>;

  // The steps of `load`; each answer of a step is checked before the next one uses it.
  std::vector<model::Element> convert_video_caption_metadata_to_elements(
      const platform::multimodal::VideoCaptionMetadata& metadata, const std::string& source, bool segment_level) const;
  std::vector<model::Element> create_segment_level_elements(
      const platform::multimodal::VideoCaptionMetadata& metadata, const model::ElementMetadata& base_metadata,
      const SegmentsMedia& all_segments_media) const;
  SegmentsMedia extract_all_video_media(const std::string& source,
                                                const std::vector<platform::multimodal::Segment>& segments) const;
  SegmentsMedia process_frame_results(const std::vector<EncodedImage>& frames, const std::vector<double>& timestamps,
                                      const std::vector<size_t>& counts) const;
  model::Element create_element_from_segment(const platform::multimodal::Segment& segment,
                                                     const std::string& video_summary,
                                                     const model::ElementMetadata& base_metadata,
                                                     const std::vector<model::Media>& segment_media) const;
  model::Element create_single_video_element(const platform::multimodal::VideoCaptionMetadata& metadata,
                                                     const model::ElementMetadata& base_metadata,
                                                     const std::vector<model::Media>& all_media) const;

 protected:
  // The frame extractor; tests and hosts may stand in their own.
  virtual std::vector<std::string> extract_frames(const std::string& source, const std::vector<double>& timestamps) const;

 private:
  std::shared_ptr<platform::multimodal::BaseVideoToCaption> converter_;
  Json segment_level_elements_;
};

}  // namespace sorvane::loader::video

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::video::VideoCaptionLoader> = step_table(
    step<&loader::video::VideoCaptionLoader::convert_video_caption_metadata_to_elements>(
        "_convert_video_caption_metadata_to_elements", {"video_caption_metadata", "source", "segment_level_elements"}),
    step<&loader::video::VideoCaptionLoader::create_segment_level_elements>(
        "_create_segment_level_elements", {"video_caption_metadata", "base_metadata", "all_segments_media"}),
    step<&loader::video::VideoCaptionLoader::extract_all_video_media>("_extract_all_video_media",
                                                                      {"source", "segments"}),
    step<&loader::video::VideoCaptionLoader::process_frame_results>("_process_frame_results",
                                                                    {"frames", "timestamps", "counts"}),
    step<&loader::video::VideoCaptionLoader::create_element_from_segment>(
        "_create_element_from_segment", {"segment", "video_summary", "base_metadata", "segment_media"}),
    step<&loader::video::VideoCaptionLoader::create_single_video_element>(
        "_create_single_video_element", {"video_caption_metadata", "base_metadata", "all_media"}));

}  // namespace sorvane::common
