#pragma once
// Video helpers: recognising video files by content, the one GStreamer start-up shared by every
// extraction, and frames of a video file at given times.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::loader::video {

inline constexpr int DEFAULT_SAMPLE_RATE = 16000;
inline constexpr double AUDIO_NORMALIZATION_FACTOR = 0.95;
inline constexpr double INT16_TO_FLOAT_DIVISOR = 32768.0;
inline constexpr int PCM_16_MAX_VALUE = 32767;
inline constexpr int GSTREAMER_MAX_BUFFERS = 1000;
inline const std::map<std::string, std::string> FORMAT_TO_ENCODER = {
    {"PNG", "pngenc"}, {"JPEG", "jpegenc"}, {"JPG", "jpegenc"}};

// MIME types, as libmagic names them from a file's content, that count as video.
inline constexpr std::array<std::string_view, 13> SUPPORTED_VIDEO_MIME_TYPES = {
    "video/mp4",  "video/mpeg", "video/quicktime", "video/x-msvideo", "video/x-matroska",
    "video/webm", "video/x-flv", "video/3gpp",     "video/x-ms-wmv",  "video/x-ms-asf",
    "video/ogg",  "video/mp2t", "application/ogg"};

// Logger of the video helpers.
inline constexpr std::string_view VIDEO_UTILS_LOGGER = "sorvane.loader.video.video_loader_utils";

// Starts GStreamer once per process; later calls return the first outcome. Empty when it is
// usable, else the text of the failure.
const std::string& gstreamer_probe();

// Runs the probe and, when it failed, logs the one warning that video processing will not work.
// Meant for the first load of the video helpers; the warning is written at most once.
void announce_gstreamer_probe();

// Returns when GStreamer is usable, else raises MissingFeatureError quoting the probe's failure.
void check_gstreamer_availability();

// Whether libmagic names the file's content with one of SUPPORTED_VIDEO_MIME_TYPES. Never
// raises: a file that cannot be examined is logged at debug and counts as no video.
bool is_supported_video_file(const std::string& file_path);

// One encoded image per requested timestamp (seconds from the start), in the order requested;
// a repeated timestamp gets the same bytes. The file is opened once and every distinct time is
// visited in ascending order with a flushing seek that snaps to the nearest key unit.
// `output_format` is compared upper-cased: "PNG", or "JPEG"/"JPG".
// Errors: MissingFeatureError (check_gstreamer_availability) when GStreamer is unavailable;
// ValueError for an unknown format, a path that is not a regular file, a negative (or
// non-finite) timestamp, or no frame within two seconds of a seek; std::runtime_error when
// the pipeline cannot be built, fails to change state, or a frame cannot be read.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format = "PNG");

}  // namespace sorvane::loader::video
