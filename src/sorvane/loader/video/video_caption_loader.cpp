/*
 * A converter turns the video into a summary and a list of segments, and load turns those into
 * elements: one per segment, or a single one for the whole video. Either way the keyframe images
 * are fetched first, in one flat list for the whole file, and then dealt back to their segments by
 * count. That works only while the list of segments, the counts and the lists of media keep the
 * same order and length. When the images cannot be had, the elements are still made, without
 * media.
 */
#include "sorvane/loader/video/video_caption_loader.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/video/video_loader_utils.hpp"
#include "base/json_values.hpp"
#include "base/base64.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::video {

namespace mm = platform::multimodal;
using model::Element;
using model::ElementMetadata;
using model::Media;

namespace {

// Starts a fresh record from the three base values for each element, so the fields set here never
// reach the base that segment elements share. Media are stored as dictionaries, in the order
// given.
ElementMetadata metadata_with(const ElementMetadata& base, const std::string& summary, Json segments,
                              const std::vector<Media>& media) {
  ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
  metadata.set("video_summary", summary);
  metadata.set("segments", std::move(segments));
  Json list = Json::array();
  for (const auto& record : media) list.push_back(record.to_dict());
  metadata.set("media", std::move(list));
  return metadata;
}

}  // namespace

VideoCaptionLoader::VideoCaptionLoader(std::shared_ptr<mm::BaseVideoToCaption> video_to_caption,
                                       Json segment_level_elements)
    : converter_(std::move(video_to_caption)),
      segment_level_elements_(std::move(segment_level_elements)) {}

Json VideoCaptionLoader::load(const std::string& source, const Json&, const Json& options) {
  logger().info("Starting video caption pipeline for: " + source);
  // An option given for this call wins over the constructor's value, even when it is false or
  // null; only an absent option falls back.
  const Json& form = options.is_object() && options.contains("segment_level_elements")
                         ? options["segment_level_elements"]
                         : segment_level_elements_;
  const bool segment_level = sorvane::is_truthy(form);
  logger().info("Converting video to captions...");
  // The constructor accepts a null converter, so the check comes here, before the first use.
  if (!converter_) throw TypeError("VideoCaptionLoader needs a video-to-caption converter");
  const mm::TextResult result = converter_->convert(source);
  // The key is tested before it is read, so a converter that returns no segments raises KeyError
  // rather than yielding an empty result.
  if (!result.metadata.is_object() || !result.metadata.contains("segments")) throw KeyError("segments");
  const mm::VideoCaptionMetadata metadata = mm::VideoCaptionMetadata::from_json(result.result, result.metadata["segments"]);
  logger().info("Converting video segments to elements...");
  std::vector<Element> elements =
      common::call_step<&VideoCaptionLoader::convert_video_caption_metadata_to_elements>(*this, metadata, source,
                                                                                           segment_level);
  logger().info("Video caption pipeline completed. Total elements: " + std::to_string(elements.size()));
  return Element::to_list_dict(std::move(elements));
}

std::vector<Element> VideoCaptionLoader::convert_video_caption_metadata_to_elements(
    const mm::VideoCaptionMetadata& metadata, const std::string& source, bool segment_level) const {
  const ElementMetadata base = create_base_element_metadata(source, std::string(model::VIDEO));
  // Both forms need the images, so they are fetched before the form is chosen. The result holds
  // one list per segment, empty for a segment without usable keyframes.
  const SegmentsMedia all_segments_media =
      common::call_step<&VideoCaptionLoader::extract_all_video_media>(*this, source, metadata.segments);
  if (segment_level)
    return common::call_step<&VideoCaptionLoader::create_segment_level_elements>(*this, metadata, base,
                                                                                 all_segments_media);
  std::vector<Media> all_media;
  // The single element carries the media of all segments, joined in segment order.
  for (const auto& list : all_segments_media) all_media.insert(all_media.end(), list.begin(), list.end());
  std::vector<Element> elements;
  elements.push_back(common::call_step<&VideoCaptionLoader::create_single_video_element>(*this, metadata, base, all_media));
  return elements;
}

std::vector<Element> VideoCaptionLoader::create_segment_level_elements(const mm::VideoCaptionMetadata& metadata,
                                                                       const ElementMetadata& base_metadata,
                                                                       const SegmentsMedia& all_segments_media) const {
  std::vector<Element> elements;
  // Segment i is paired with media list i. The loop stops at the shorter of the two, so a step
  // that answers with fewer lists yields fewer elements instead of reading past the end.
  for (size_t i = 0; i < metadata.segments.size() && i < all_segments_media.size(); ++i)
    elements.push_back(common::call_step<&VideoCaptionLoader::create_element_from_segment>(
        *this, metadata.segments[i], metadata.video_summary, base_metadata, all_segments_media[i]));
  return elements;
}

Element VideoCaptionLoader::create_element_from_segment(const mm::Segment& segment, const std::string& video_summary,
                                                        const ElementMetadata& base_metadata,
                                                        const std::vector<Media>& segment_media) const {
  const std::vector<std::string> captions = segment.segment_caption();
  std::string text;
  // Captions are joined by one space: "a cat" and "it sleeps" give "a cat it sleeps". A segment
  // without captions gives an element with empty text.
  for (size_t k = 0; k < captions.size(); ++k) {
    if (k) text += " ";
    text += captions[k];
  }
  // The metadata keeps the list form of the whole-video element, here with just this one segment
  // in it.
  Json segments = Json::array();
  segments.push_back(segment.model_dump());
  return Element(std::move(text), std::string(model::structure::VIDEO),
                 metadata_with(base_metadata, video_summary, std::move(segments), segment_media));
}

Element VideoCaptionLoader::create_single_video_element(const mm::VideoCaptionMetadata& metadata,
                                                        const ElementMetadata& base_metadata,
                                                        const std::vector<Media>& all_media) const {
  Json segments = Json::array();
  for (const auto& segment : metadata.segments) segments.push_back(segment.model_dump());
  // The summary serves twice, as the text of the element and as its "video_summary" entry.
  return Element(metadata.video_summary, std::string(model::structure::VIDEO),
                 metadata_with(base_metadata, metadata.video_summary, std::move(segments), all_media));
}

VideoCaptionLoader::SegmentsMedia VideoCaptionLoader::extract_all_video_media(
    const std::string& source, const std::vector<mm::Segment>& segments) const {
  std::vector<double> all_timestamps;
  std::vector<size_t> counts;
  for (const auto& segment : segments) {
    size_t count = 0;
    for (const auto& keyframe : segment.keyframes().is_array() ? segment.keyframes() : Json::array()) {
      const double offset = keyframe["time_offset"].get<double>();
      // A negative offset is left out of both the timestamps and the count, which keeps the two in
      // step. Offsets 1.0, -1.0 and 3.0 add two timestamps and a count of 2.
      if (offset >= 0) {
        all_timestamps.push_back(offset);
        ++count;
      }
    }
    // A count is stored even when it is 0, so that counts[i] still belongs to segment i.
    counts.push_back(count);
  }
  // Without timestamps the extractor is not called at all; each segment gets an empty list.
  if (all_timestamps.empty()) return SegmentsMedia(segments.size());
  std::vector<EncodedImage> frames;
  try {
    // One call covers all segments, so the default extractor builds its pipeline once for the
    // file. An exception here costs the images of every segment, but not the captions.
    for (std::string& frame : extract_frames(source, all_timestamps)) frames.push_back({std::move(frame)});
  } catch (const std::exception& error) {
    logger().warning(std::string("Failed to extract frames for video segments: ") + error.what());
    return SegmentsMedia(segments.size());
  }
  if (frames.size() != all_timestamps.size()) {
    // Pairing a short result with the timestamps would shift images between segments.
    logger().warning("Failed to extract frames for video segments: " + std::to_string(frames.size()) +
                    " frames for " + std::to_string(all_timestamps.size()) + " timestamps");
    return SegmentsMedia(segments.size());
  }
  return common::call_step<&VideoCaptionLoader::process_frame_results>(*this, frames, all_timestamps, counts);
}

VideoCaptionLoader::SegmentsMedia VideoCaptionLoader::process_frame_results(const std::vector<EncodedImage>& frames,
                                                                            const std::vector<double>& timestamps,
                                                                            const std::vector<size_t>& counts) const {
  std::vector<Media> all_media;
  for (size_t i = 0; i < frames.size() && i < timestamps.size(); ++i) {
    Media media{model::MediaType::IMAGE, base::base64_encode(frames[i].bytes), model::MediaContentType::BASE64};
    // The record is logged before it is moved into the list, as its id is read from it.
    logger().debug("Extracted keyframe at " + base::real_literal(timestamps[i]) + "s in media_id: " + media.media_id());
    all_media.push_back(std::move(media));
  }
  SegmentsMedia out;
  size_t current = 0;
  // Cuts the flat list into runs of the given lengths. Counts {2, 0, 1} over images a, b, c give
  // [a, b], [] and [c].
  for (const size_t count : counts) {
    // Both ends are clamped to the images present, so counts that add up to more than that give
    // short or empty lists instead of iterators past the end.
    const size_t begin = std::min(current, all_media.size());
    const size_t end = std::min(current + count, all_media.size());
    out.emplace_back(all_media.begin() + static_cast<std::ptrdiff_t>(begin),
                     all_media.begin() + static_cast<std::ptrdiff_t>(end));
    current += count;
  }
  return out;
}

std::vector<std::string> VideoCaptionLoader::extract_frames(const std::string& source,
                                                            const std::vector<double>& timestamps) const {
  return extract_video_frame_at_timestamp(source, timestamps, "PNG");
}

}  // namespace sorvane::loader::video
