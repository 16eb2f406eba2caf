#pragma once
// Video helpers: recognising video files by content, the one GStreamer start-up shared by every
// extraction, the audio track of a video as the bytes of an audio file, and encoded frames of a
// video at given times. GStreamer is loaded when first needed (platform/media), so everything
// here but the extractions works without it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/sound_file.hpp"

namespace sorvane::loader::video {

inline constexpr int DEFAULT_SAMPLE_RATE = 16000;
inline constexpr double AUDIO_NORMALIZATION_FACTOR = 0.95;
inline constexpr double INT16_TO_FLOAT_DIVISOR = 32768.0;
inline constexpr int PCM_16_MAX_VALUE = 32767;
inline constexpr int GSTREAMER_MAX_BUFFERS = 1000;
// Output image format (upper case) to GStreamer's encoder element, in the order they are listed.
inline const std::vector<std::pair<std::string, std::string>> FORMAT_TO_ENCODER = {
    {"PNG", "pngenc"}, {"JPEG", "jpegenc"}, {"JPG", "jpegenc"}};

// MIME types, as libmagic names them from a file's content, that count as video.
inline constexpr std::array<std::string_view, 13> SUPPORTED_VIDEO_MIME_TYPES = {
    "video/mp4",  "video/mpeg", "video/quicktime", "video/x-msvideo", "video/x-matroska",
    "video/webm", "video/x-flv", "video/3gpp",     "video/x-ms-wmv",  "video/x-ms-asf",
    "video/ogg",  "video/mp2t", "application/ogg"};

// Logger of the video helpers.
inline constexpr std::string_view VIDEO_UTILS_LOGGER = "sorvane.loader.video.video_loader_utils";

// A decoder that delivers no audio for this long is taken as stalled: the extraction fails
// instead of waiting for ever.
inline constexpr std::chrono::milliseconds AUDIO_STALL_TIMEOUT{60000};

// ---- GStreamer start-up and detection ----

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
// The same answer for a path the caller could not turn into a file name (`shown` is how it
// reads, `reason` why it names no file): logged at debug, and no video.
bool unexaminable_video_file(const std::string& shown, const std::string& reason);

// ---- Audio ----

// The audio track of a video as one complete audio file (default: WAV, mono, PCM_16, 16000 Hz).
// GStreamer decodes the track to signed 16-bit mono at the source's rate; the samples are
// resampled to `target_sample_rate` (none: the source's rate), peak-normalised to
// AUDIO_NORMALIZATION_FACTOR when `normalize_audio`, and written in `audio_format` (any case)
// and `audio_subtype` (none: the format's default).
// Errors: MissingFeatureError without GStreamer; FileNotFoundError "Video file not found: ..."
// for a missing path; ValueError for a path holding NUL, a track without audio, and the format
// errors of audio_to_bytes; VideoConversionError for everything the framework or the encoding
// reports, for a file whose decoder finds no audio stream ("the video has no audio stream",
// as soon as the decoder has exposed its streams), and when the decoder makes no progress for
// AUDIO_STALL_TIMEOUT.
std::string convert_video_to_audio_bytes(const std::string& video_path,
                                         std::optional<int> target_sample_rate = DEFAULT_SAMPLE_RATE,
                                         bool normalize_audio = true, const std::string& audio_format = "WAV",
                                         const std::optional<std::string>& audio_subtype = std::nullopt);

// Interleaved samples in one audio file of `audio_format` (any case) and `subtype` (exact name;
// none: the format's default). ValueError "Unsupported audio format: ...", "Unsupported audio
// subtype: ..." or "Incompatible format-subtype combination: ..." before anything is written.
std::string audio_to_bytes(const platform::audio::Samples& audio_data, int channels, int sample_rate,
                           const std::string& audio_format = "WAV",
                           const std::optional<std::string>& subtype = std::nullopt);

// The steps of convert_video_to_audio_bytes, open for tests.
struct ExtractedAudio {
  std::vector<float> samples;  // 16-bit values / INT16_TO_FLOAT_DIVISOR
  int sample_rate = 0;
};
// The pipeline text for a path: double quotes escaped with a backslash, nothing else changed.
// A path that is not UTF-8 is left out, its file source named "source" for run_audio_pipeline.
std::string audio_pipeline_description(const std::string& video_path);
// Runs a pipeline text that ends in an application sink named "sink" delivering S16LE mono; an
// element named "source" reads the file at `video_path`.
ExtractedAudio run_audio_pipeline(const std::string& description, const std::string& video_path,
                                  std::chrono::milliseconds stall_timeout = AUDIO_STALL_TIMEOUT);
std::vector<float> resample_audio(std::vector<float> audio_data, int original_rate, int target_rate);
// Scales the loudest sample to +-AUDIO_NORMALIZATION_FACTOR when `normalize` (silence unchanged).
void normalize_audio(std::vector<float>& audio_data, bool normalize = true);

// ---- Frames ----

// Encoder element for a format name (any case); ValueError "Unsupported output format: ...".
std::string validate_output_format(const std::string& output_format);

// One encoded image per requested timestamp (seconds from the start), in the order requested;
// equal timestamps get the same bytes. The file is opened once and every distinct time is
// visited in ascending order with a flushing seek that snaps to a key unit.
// Errors: MissingFeatureError without GStreamer or its application library; ValueError for an
// unknown format, a path that is not a regular file, a negative, non-finite or unrepresentable
// timestamp, or no frame at a time (a refused seek, a time past the end, nothing within 2 s
// after the seek); std::runtime_error when the pipeline cannot be built, fails to change state
// or a frame cannot be read. The pipeline is released on every path.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format = "PNG");

}  // namespace sorvane::loader::video
