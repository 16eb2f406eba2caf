#include "sorvane/loader/video/video_loader_utils.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/logging/logger_manager.hpp"
#include "platform/magic/magic.hpp"
#include "platform/vips/picture.hpp"
#include "sorvane/errors.hpp"
#include "sorvane/utils/python_text.hpp"

namespace sorvane::loader::video {

namespace {

constexpr GstClockTime FRAME_WAIT = 2 * GST_SECOND;
constexpr GstClockTime STATE_WAIT = 30 * GST_SECOND;

// The pipeline, always brought down to NULL and released.
class Pipeline {
 public:
  explicit Pipeline(GstElement* pipeline) : pipeline_(pipeline) {}
  ~Pipeline() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  GstElement* get() const { return pipeline_; }

 private:
  GstElement* pipeline_;
};

// The first error message waiting on the pipeline's bus, if any.
std::string bus_error(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string out;
  while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    if (out.empty()) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      if (error) {
        out = error->message;
        g_error_free(error);
      }
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return out;
}

void wait_for_state(GstElement* pipeline, const char* what) {
  const GstStateChangeReturn result = gst_element_get_state(pipeline, nullptr, nullptr, STATE_WAIT);
  if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC) {
    const std::string detail = bus_error(pipeline);
    throw std::runtime_error(std::string("Failed to ") + what + (detail.empty() ? "" : ": " + detail));
  }
}

std::string encode_sample(GstSample* sample, const std::string& format) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
    throw std::runtime_error("Failed to read the frame buffer");
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) throw std::runtime_error("Failed to map the frame buffer");
  try {
    std::string out = platform::vips::encode_rgb(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                                 GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                                                 GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), format);
    gst_video_frame_unmap(&frame);
    return out;
  } catch (...) {
    gst_video_frame_unmap(&frame);
    throw;
  }
}

}  // namespace

const std::string& gstreamer_probe() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = std::string("GStreamer cannot start: ") + (error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return;
    }
    GstElementFactory* appsink = gst_element_factory_find("appsink");
    if (!appsink) failure = "GStreamer's application sink (gst-plugins-base) is not installed";
    else gst_object_unref(appsink);
  });
  return failure;
}

void announce_gstreamer_probe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gstreamer_probe().empty())
      platform::logging::LoggerManager()
          .get_logger(std::string(VIDEO_UTILS_LOGGER))
          .warning("GStreamer is not available on Windows. Video processing functionality will not work. ");
  });
}

void check_gstreamer_availability() {
  const std::string& failure = gstreamer_probe();
  if (!failure.empty())
    throw MissingFeatureError(
        "GStreamer is not compatible with Windows in this environment. Video processing functionality is not "
        "available on Windows. Original error: " +
        failure);
}

bool is_supported_video_file(const std::string& file_path) {
  const auto logger = platform::logging::LoggerManager().get_logger(std::string(VIDEO_UTILS_LOGGER));
  try {
    // libmagic reads C strings: a NUL would name another file.
    if (file_path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    const std::string mime = platform::magic::mime_type_of_file(file_path);
    if (std::find(SUPPORTED_VIDEO_MIME_TYPES.begin(), SUPPORTED_VIDEO_MIME_TYPES.end(), mime) !=
        SUPPORTED_VIDEO_MIME_TYPES.end()) {
      logger.debug("File " + file_path + " has supported video MIME type: " + mime);
      return true;
    }
    logger.debug("File " + file_path + " has MIME type: " + mime + " which is not supported");
    return false;
  } catch (const std::exception& error) {
    logger.debug("Failed to validate video file " + file_path + ": " + error.what());
    return false;
  }
}

std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format) {
  check_gstreamer_availability();
  std::string format = output_format;
  std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
  if (format == "JPG") format = "JPEG";
  if (format != "PNG" && format != "JPEG")
    throw ValueError("Unsupported output format: " + output_format + ". Supported formats: ['PNG', 'JPEG', 'JPG']");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(video_source, ec)) throw ValueError("Video file not found: " + video_source);
  for (const double t : timestamps)
    if (!(t >= 0) || !std::isfinite(t)) throw ValueError("Timestamps must be non-negative");
  if (timestamps.empty()) return {};

  GError* error = nullptr;
  Pipeline pipeline(gst_parse_launch(
      "filesrc name=source ! decodebin ! videoconvert ! video/x-raw,format=RGB ! appsink name=frames sync=false",
      &error));
  if (error) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("Failed to create the decoding pipeline: " + message);
  }
  if (!pipeline.get()) throw std::runtime_error("Failed to create the decoding pipeline");
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline.get()), "source");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "frames");
  if (!source || !sink) {
    if (source) gst_object_unref(source);
    if (sink) gst_object_unref(sink);
    throw std::runtime_error("Failed to create the frame sink");
  }
  // The path is a property, never part of the pipeline text.
  g_object_set(source, "location", video_source.c_str(), nullptr);
  gst_object_unref(source);
  struct SinkRef {
    GstElement* sink;
    ~SinkRef() { gst_object_unref(sink); }
  } sink_ref{sink};

  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    const std::string detail = bus_error(pipeline.get());
    throw std::runtime_error("Failed to pause the pipeline" + (detail.empty() ? std::string() : ": " + detail));
  }
  wait_for_state(pipeline.get(), "pause the pipeline");

  std::vector<double> distinct(timestamps);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // A seek past the end would snap back to the last key frame: such a time has no frame.
  gint64 duration = -1;
  if (!gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration)) duration = -1;
  std::map<double, std::string> frames;
  for (const double t : distinct) {
    const auto position = static_cast<gint64>(std::llround(t * static_cast<double>(GST_SECOND)));
    if (duration >= 0 && position > duration) throw ValueError("No frame available at " + utils::real_literal(t) + "s");
    if (!gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), position))
      throw ValueError("No frame available at " + utils::real_literal(t) + "s");
    wait_for_state(pipeline.get(), "seek in the video");
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), FRAME_WAIT);
    if (!sample) throw ValueError("No frame available at " + utils::real_literal(t) + "s");
    try {
      frames[t] = encode_sample(sample, format);
    } catch (...) {
      gst_sample_unref(sample);
      throw;
    }
    gst_sample_unref(sample);
  }
  std::vector<std::string> out;
  out.reserve(timestamps.size());
  for (const double t : timestamps) out.push_back(frames.at(t));
  return out;
}

}  // namespace sorvane::loader::video
