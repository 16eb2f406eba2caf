#pragma once
// Frames of a video file at given times, decoded with GStreamer.

#include <string>
#include <vector>

namespace sorvane::loader::video {

// One encoded image per requested timestamp (seconds from the start), in the order requested;
// a repeated timestamp gets the same bytes. The file is opened once and every distinct time is
// visited in ascending order with a flushing seek that snaps to the nearest key unit.
// `output_format` is compared upper-cased: "PNG", or "JPEG"/"JPG".
// Errors: MissingFeatureError when GStreamer or its application sink is unavailable;
// ValueError for an unknown format, a path that is not a regular file, a negative (or
// non-finite) timestamp, or no frame within two seconds of a seek; std::runtime_error when
// the pipeline cannot be built, fails to change state, or a frame cannot be read.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format = "PNG");

}  // namespace sorvane::loader::video
