/*
 * Two GStreamer pipelines do the work here. The audio one plays the file through once, gathers
 * 16-bit mono chunks on a streaming thread, and then converts, resamples, normalises and encodes
 * them on the caller's thread. The frame one is held paused and seeks to each requested time,
 * pulling one encoded picture per seek. Both check their input before a pipeline is built, and
 * both rely on owning wrappers that stop the pipeline before its references are dropped. The audio
 * thread and the caller share one AudioRun, whose atomics are the only members read while the
 * pipeline plays.
 */
#include "sorvane/loader/video/video_loader_utils.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "platform/audio/resample_poly.hpp"
#include "platform/logging/logger_manager.hpp"
#include "platform/magic/magic.hpp"
#include "platform/media/gstreamer.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/exception/video_conversion_error.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::video {

namespace {

using platform::media::GStreamer;
using VideoConversionError = exception::VideoConversionError;

// The limit of one wait for a state change. wait_for_pipeline_state may wait twice, so a slow file
// can take 20 seconds before it moves on.
constexpr GstClockTime STATE_WAIT = 10 * GST_SECOND;
// Applies to each of the two pulls made per timestamp, so a time without a frame can cost 4
// seconds.
constexpr GstClockTime SAMPLE_WAIT = 2 * GST_SECOND;
// How long a failed state change waits for the bus to deliver the error message that explains it.
constexpr GstClockTime ERROR_POP_WAIT = 100 * GST_MSECOND;
// How often the audio run looks at its progress while it waits for the end of the stream.
constexpr GstClockTime PROGRESS_POLL = 200 * GST_MSECOND;

platform::logging::Logger logger() {
  return platform::logging::LoggerManager().get_logger(std::string(VIDEO_UTILS_LOGGER));
}

const GStreamer& framework() { return *GStreamer::system(); }

std::string upper(std::string text) {
  // The parameter is unsigned because toupper is undefined for negative values, which a plain char
  // can hold for bytes outside ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void refuse_nul(const std::string& path) {
  // The framework and the C library read C strings: a NUL would name another file.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
}

// A framework object we hold a reference to, released on every path. Pipelines are brought to
// the NULL state first, which stops their streaming threads.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(gpointer object, bool stop_first = false) : object_(object), stop_first_(stop_first) {}
  ~ObjectRef() { reset(); }
  // Not copyable: two owners of one reference would release it twice.
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  gpointer get() const { return object_; }
  GstElement* element() const { return static_cast<GstElement*>(object_); }
  GstBin* bin() const { return static_cast<GstBin*>(object_); }
  void reset() {
    if (!object_) return;
    const auto& core = framework().core();
    // An element must be in the NULL state before its last reference goes, so the state change
    // comes before the unref.
    if (stop_first_) core.element_set_state(element(), GST_STATE_NULL);
    core.object_unref(object_);
    // Cleared so that a later reset, the destructor's included, does nothing.
    object_ = nullptr;
  }

 private:
  gpointer object_ = nullptr;
  bool stop_first_ = false;
};

// Owns a message popped from a bus. Messages are mini objects and not GObjects, so they are
// released through their own unref, unlike what ObjectRef holds. A null message is allowed, since
// a pop that times out gives one.
class MessageRef {
 public:
  explicit MessageRef(GstMessage* message) : message_(message) {}
  ~MessageRef() {
    if (message_) framework().unref(GST_MINI_OBJECT_CAST(message_));
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  GstMessage* get() const { return message_; }

 private:
  GstMessage* message_;
};

// The text of an error message (its debug text is left out).
std::string error_text(GstMessage* message) {
  GError* error = nullptr;
  framework().core().message_parse_error(message, &error, nullptr);
  // The parsed error belongs to the caller, so its text is copied before the error is freed.
  std::string out = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return out;
}

// The names of a format table as a bracketed list for error texts; the descriptions are left out.
// An empty table gives "[]".
std::string python_list(const platform::audio::FormatTable& table) {
  std::string out = "[";
  for (size_t i = 0; i < table.size(); ++i) out += (i ? ", " : "") + base::quoted_literal(table[i].first);
  return out + "]";
}

// Like python_list, but with each name followed by its description.
std::string python_dict(const platform::audio::FormatTable& table) {
  std::string out = "{";
  for (size_t i = 0; i < table.size(); ++i)
    out += (i ? ", " : "") + base::quoted_literal(table[i].first) + ": " + base::quoted_literal(table[i].second);
  return out + "}";
}

// ---- audio run ----

// Written by the streaming thread while the pipeline plays; read by the caller once the
// pipeline is stopped, except for the progress counter.
struct AudioRun {
  // Appended to by the streaming thread without a lock, so it must not be read until the pipeline
  // has reached the NULL state.
  std::vector<std::vector<int16_t>> chunks;
  // Stays empty until a sample arrives whose caps carry a rate.
  std::optional<int> sample_rate;
  // Counts calls of the sample callback, not chunks kept: a buffer that could not be mapped still
  // shows that the pipeline is moving.
  std::atomic<uint64_t> buffers{0};
  // Set by the decoder's streaming thread once it has exposed every stream it found and none
  // of them reached the audio branch: the file has no audio to wait for.
  std::atomic<bool> no_audio{false};
};

// Whether any source pad of the element is linked onward.
bool has_linked_source_pad(GstElement* element) {
  bool linked = false;
  // The element's lock guards its list of pads and each pad's lock guards its peer. They are taken
  // in the order parent, then child, which GStreamer requires to avoid a deadlock.
  GST_OBJECT_LOCK(element);
  for (GList* item = element->srcpads; item && !linked; item = item->next) {
    auto* pad = static_cast<GstPad*>(item->data);
    GST_OBJECT_LOCK(pad);
    linked = GST_PAD_PEER(pad) != nullptr;
    GST_OBJECT_UNLOCK(pad);
  }
  GST_OBJECT_UNLOCK(element);
  return linked;
}

// The decoder has exposed all its streams. The pipeline text links only raw audio onward, so a
// decoder without a linked pad has found no audio stream; its video stream would otherwise
// hold the run at preroll until the stall time-out.
void on_no_more_pads(GstElement* decoder, gpointer data) {
  auto& run = *static_cast<AudioRun*>(data);
  // Relaxed order is enough, as the flag stands alone and publishes no other data.
  if (!has_linked_source_pad(decoder)) run.no_audio.store(true, std::memory_order_relaxed);
}

// The first element of the bin made by the "decodebin" factory, with a reference taken; nullptr
// when there is none.
gpointer find_decoder(GstBin* bin) {
  gpointer found = nullptr;
  // The lock keeps the list of children from changing during the walk. The reference is taken
  // while it is still held, so the decoder cannot disappear before the caller owns it.
  GST_OBJECT_LOCK(bin);
  for (GList* item = GST_BIN_CHILDREN(bin); item && !found; item = item->next) {
    auto* child = static_cast<GstElement*>(item->data);
    // An element that was not made by a factory has none here, hence the null test before its name
    // is read.
    GstElementFactory* factory = GST_ELEMENT_GET_CLASS(child)->elementfactory;
    const char* name = factory ? GST_OBJECT_NAME(factory) : nullptr;
    if (name && std::strcmp(name, "decodebin") == 0) found = g_object_ref(child);
  }
  GST_OBJECT_UNLOCK(bin);
  return found;
}

constexpr const char* NO_AUDIO_STREAM = "the video has no audio stream";

void extract_sample_rate(GstSample* sample, AudioRun& run) {
  // The first rate found is kept for the whole run. A sample without usable caps leaves it unset,
  // so that the next sample is tried.
  if (run.sample_rate) return;
  const auto& core = framework().core();
  GstCaps* caps = core.sample_get_caps(sample);
  if (!caps || core.caps_get_size(caps) == 0) return;
  gint rate = 0;
  if (!core.structure_get_int(core.caps_get_structure(caps, 0), "rate", &rate)) return;
  run.sample_rate = rate;
  logger().debug("Detected sample rate: " + std::to_string(rate) + " Hz");
}

void extract_audio_buffer(GstSample* sample, AudioRun& run) {
  const auto& core = framework().core();
  GstBuffer* buffer = core.sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !core.buffer_map(buffer, &map, GST_MAP_READ)) {
    logger().warning("Failed to map GStreamer buffer - audio sample may be incomplete");
    return;
  }
  // Whole 16-bit samples only: a mapping of 5 bytes gives 2 samples and the last byte is dropped.
  const size_t count = map.size / sizeof(int16_t);
  std::vector<int16_t> chunk(count);
  // The data is copied because the mapped memory may not be used once the buffer is unmapped.
  if (count) std::memcpy(chunk.data(), map.data, count * sizeof(int16_t));
  core.buffer_unmap(buffer, &map);
  run.chunks.push_back(std::move(chunk));
}

// Called on the streaming thread for each sample the sink receives. It takes the sample out,
// stores its audio and counts it; it returns OK even when a chunk is lost, so that the stream goes
// on.
GstFlowReturn on_new_sample(GstElement* sink, gpointer data) {
  auto& run = *static_cast<AudioRun*>(data);
  GstSample* sample = nullptr;
  // The signal hands over a reference with the sample, which is released below whether or not the
  // copy succeeded.
  g_signal_emit_by_name(sink, "pull-sample", &sample);
  if (sample) {
    try {
      extract_sample_rate(sample, run);
      extract_audio_buffer(sample, run);
    } catch (...) {
      // Nothing may leave a streaming-thread callback; a lost chunk shows in the length.
    }
    framework().unref(GST_MINI_OBJECT_CAST(sample));
  }
  run.buffers.fetch_add(1, std::memory_order_relaxed);
  return GST_FLOW_OK;
}

// ---- frames ----

void wait_for_pipeline_state(GstElement* pipeline, GstBus* bus) {
  const auto& core = framework().core();
  GstStateChangeReturn result = core.element_get_state(pipeline, nullptr, nullptr, STATE_WAIT);
  // A change still in progress gets one more wait; one that then fails is reported like an
  // immediate failure instead of surfacing later as a missing frame.
  if (result == GST_STATE_CHANGE_ASYNC) result = core.element_get_state(pipeline, nullptr, nullptr, STATE_WAIT);
  // Only a failure is an error here. A change still pending after both waits passes, and the
  // caller then finds out by whether a frame can be pulled.
  if (result != GST_STATE_CHANGE_FAILURE) return;
  MessageRef message(core.bus_timed_pop_filtered(bus, ERROR_POP_WAIT, GST_MESSAGE_ERROR));
  // The message from the bus names the actual cause, so it is preferred to the general text below.
  if (message.get()) throw std::runtime_error("GStreamer state change failed: " + error_text(message.get()));
  throw std::runtime_error("Failed to change pipeline state");
}

std::string no_frame(double ts) { return "No frame available at " + base::real_literal(ts) + "s"; }

std::string copy_sample(GstSample* sample) {
  const auto& core = framework().core();
  GstBuffer* buffer = core.sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !core.buffer_map(buffer, &map, GST_MAP_READ)) throw std::runtime_error("Failed to map buffer");
  std::string out;
  try {
    // The length is passed explicitly because an encoded picture contains zero bytes.
    out.assign(reinterpret_cast<const char*>(map.data), map.size);
  } catch (...) {
    // The buffer is unmapped on this path too, or a failed allocation would leave it mapped.
    core.buffer_unmap(buffer, &map);
    throw;
  }
  core.buffer_unmap(buffer, &map);
  return out;
}

// Moves the paused pipeline to one time and returns the encoded picture found there. Since it
// seeks to key frames, the picture can come from a key frame near the time asked for. A time
// without a frame raises ValueError.
std::string extract_frame_at_seek_position(const GStreamer& gst, GstElement* pipeline, GstElement* appsink,
                                           GstBus* bus, double ts, gint64 duration) {
  const auto& core = gst.core();
  // Seconds become nanoseconds: 1.5 gives 1500000000. The caller has already refused values too
  // large for a signed 64-bit integer. A duration of -1 means unknown and turns the check against
  // the end off.
  const auto position = static_cast<gint64>(ts * static_cast<double>(GST_SECOND));
  // A key-unit seek past the end snaps back to the last key frame: that time has no frame.
  if (duration >= 0 && position > duration) throw ValueError(no_frame(ts));
  // A refused seek leaves the frame of the previous position in the sink: it is no answer.
  if (!core.element_seek_simple(pipeline, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), position))
    throw ValueError(no_frame(ts));
  // A flushing seek discards the old frame and makes the pipeline preroll again, so the new frame
  // is there only once this state change has finished.
  wait_for_pipeline_state(pipeline, bus);
  auto* sink = reinterpret_cast<GstAppSink*>(appsink);
  // In the paused state a sink holds its frame as the preroll, so that is asked for first; the
  // sample queue is the second try.
  GstSample* sample = gst.app()->try_pull_preroll(sink, SAMPLE_WAIT);
  if (!sample) sample = gst.app()->try_pull_sample(sink, SAMPLE_WAIT);
  if (!sample) throw ValueError(no_frame(ts));
  try {
    std::string out = copy_sample(sample);
    gst.unref(GST_MINI_OBJECT_CAST(sample));
    return out;
  } catch (...) {
    gst.unref(GST_MINI_OBJECT_CAST(sample));
    throw;
  }
}

}  // namespace

// ---- start-up and detection ----

const std::string& gstreamer_probe() { return framework().error(); }

void announce_gstreamer_probe() {
  // The warning is logged at most once per process, however often and from however many threads
  // this is called.
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gstreamer_probe().empty())
      logger().warning("GStreamer is not available on Windows. Video processing functionality will not work. ");
  });
}

// Unlike the announcement, which logs once, this raises on every call while the framework cannot
// be used. The two conversion entry points call it before anything else.
void check_gstreamer_availability() {
  const std::string& failure = gstreamer_probe();
  if (!failure.empty())
    throw MissingFeatureError(
        "GStreamer is not compatible with Windows in this environment. Video processing functionality is not "
        "available on Windows. Original error: " +
        failure);
}

// Decides by the MIME type detected for the file, which must equal a listed type exactly. An
// exception along the way, a NUL in the path included, is logged and answered with false.
bool is_supported_video_file(const std::string& file_path) {
  const auto log = logger();
  try {
    refuse_nul(file_path);
    const std::string mime = platform::magic::mime_type_of_file(file_path);
    if (std::find(SUPPORTED_VIDEO_MIME_TYPES.begin(), SUPPORTED_VIDEO_MIME_TYPES.end(), mime) !=
        SUPPORTED_VIDEO_MIME_TYPES.end()) {
      log.debug("File " + file_path + " has supported video MIME type: " + mime);
      return true;
    }
    log.debug("File " + file_path + " has MIME type: " + mime + " which is not supported");
    return false;
  } catch (const std::exception& error) {
    return unexaminable_video_file(file_path, error.what());
  }
}

// The common answer for a file that could not be examined. The name is used for the log line
// alone, so it may be any printable form of the source.
bool unexaminable_video_file(const std::string& shown, const std::string& reason) {
  logger().debug("Failed to validate video file " + shown + ": " + reason);
  return false;
}

// ---- audio ----

// The name of the file source in a pipeline text that leaves its location to be set.
constexpr const char* FILE_SOURCE_NAME = "source";

// Builds the audio pipeline as text. The caps ask for 16-bit little-endian mono, which is the
// layout extract_audio_buffer copies. With sync=false the file is decoded as fast as possible
// instead of at playing speed, and with drop=false a full queue holds the decoder back rather than
// losing audio.
std::string audio_pipeline_description(const std::string& video_path) {
  // GStreamer reads the text's properties as UTF-8: a name that is not is set once parsed.
  if (!base::is_utf8(video_path))
    return std::string("filesrc name=") + FILE_SOURCE_NAME +
           " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink "
           "emit-signals=true sync=false max-buffers=" +
           std::to_string(GSTREAMER_MAX_BUFFERS) + " drop=false";
  std::string escaped;
  escaped.reserve(video_path.size());
  for (const char c : video_path) {
    // A bare quote would end the quoted location early, so a"b is written as a\"b.
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return "filesrc location=\"" + escaped +
         "\" ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink "
         "emit-signals=true sync=false max-buffers=" +
         std::to_string(GSTREAMER_MAX_BUFFERS) + " drop=false";
}

// Runs the pipeline to the end of the stream and returns its audio as mono floats with the rate
// found. The time-out limits the gap between two buffers, not the whole run, so a long file may
// take far longer as long as data keeps coming. Failures of the pipeline raise
// VideoConversionError; a finished run without chunks or without a rate raises ValueError.
ExtractedAudio run_audio_pipeline(const std::string& description, const std::string& video_path,
                                  std::chrono::milliseconds stall_timeout) {
  const GStreamer& gst = framework();
  const auto& core = gst.core();
  logger().debug("Creating GStreamer pipeline: " + description);
  GError* parse_error = nullptr;
  ObjectRef pipeline(core.parse_launch(description.c_str(), &parse_error), true);
  if (pipeline.get()) core.object_ref_sink(pipeline.get());  // own the floating reference
  // The parser can report an error and still return a pipeline, so both are tested. The wrapper
  // releases a pipeline that is refused here.
  if (parse_error || !pipeline.get()) {
    const std::string text = parse_error && parse_error->message ? parse_error->message : "unknown error";
    if (parse_error) g_error_free(parse_error);
    throw VideoConversionError(video_path, "Failed to create GStreamer pipeline: " + text);
  }
  // Only the description for names that are not UTF-8 has an element of this name. For the other
  // one the lookup finds nothing and the location from the text stands.
  if (ObjectRef source(core.bin_get_by_name(pipeline.bin(), FILE_SOURCE_NAME)); source.get())
    g_object_set(source.get(), "location", video_path.c_str(), nullptr);  // the file's own bytes
  ObjectRef sink(core.bin_get_by_name(pipeline.bin(), "sink"));
  if (!sink.get()) throw VideoConversionError(video_path, "Failed to get appsink from pipeline");

  AudioRun run;
  // The handlers are connected before the pipeline starts, so that neither the first sample nor an
  // early end of pad discovery is missed.
  const gulong handler = g_signal_connect(sink.get(), "new-sample", G_CALLBACK(on_new_sample), &run);
  ObjectRef decoder(find_decoder(pipeline.bin()));
  const gulong decoder_handler =
      decoder.get() ? g_signal_connect(decoder.get(), "no-more-pads", G_CALLBACK(on_no_more_pads), &run) : 0;
  ObjectRef bus(core.element_get_bus(pipeline.element()));
  // Whatever ends the run, the streaming threads are stopped before `run` goes away.
  struct Stop {
    const ObjectRef& pipeline;
    const ObjectRef& sink;
    gulong handler;
    const ObjectRef& decoder;
    gulong decoder_handler;
    // This object is declared last and so destroyed first, while the pipeline, sink, decoder and
    // run still exist. The state change comes before the disconnects because it ends the threads
    // that could still be inside a handler.
    ~Stop() {
      framework().core().element_set_state(pipeline.element(), GST_STATE_NULL);
      g_signal_handler_disconnect(sink.get(), handler);
      if (decoder_handler) g_signal_handler_disconnect(decoder.get(), decoder_handler);
    }
  } stop{pipeline, sink, handler, decoder, decoder_handler};

  logger().debug("Starting GStreamer pipeline");
  if (core.element_set_state(pipeline.element(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    throw VideoConversionError(video_path, "Failed to start GStreamer pipeline");
  }

  // Wait for the end of the stream or an error, as long as buffers keep arriving.
  uint64_t seen = 0;
  // A steady clock, so that a change of the system time cannot trigger or delay the time-out.
  auto last_progress = std::chrono::steady_clock::now();
  GstMessage* ended = nullptr;
  for (;;) {
    // Returns null after one polling interval without a message, which lets the checks below run
    // about five times a second.
    ended = core.bus_timed_pop_filtered(static_cast<GstBus*>(bus.get()), PROGRESS_POLL,
                                        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (ended) break;
    if (run.no_audio.load(std::memory_order_relaxed)) throw VideoConversionError(video_path, NO_AUDIO_STREAM);
    const uint64_t now_seen = run.buffers.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    // Any new buffer since the last look restarts the time-out.
    if (now_seen != seen) {
      seen = now_seen;
      last_progress = now;
    } else if (now - last_progress >= stall_timeout) {
      const auto ms = stall_timeout.count();
      // Whole seconds are written without a fraction: 30000 ms reads "30", while 1500 ms reads
      // "1.5".
      const std::string seconds =
          ms % 1000 == 0 ? std::to_string(ms / 1000) : base::real_literal(static_cast<double>(ms) / 1000.0);
      throw VideoConversionError(video_path, "GStreamer pipeline made no progress for " + seconds + " seconds");
    }
  }
  MessageRef message(ended);
  // Once this has returned, no streaming thread is left to touch the run, so its chunks and rate
  // can be read below without a lock.
  core.element_set_state(pipeline.element(), GST_STATE_NULL);
  // The decoder's own complaint about the stream nobody takes is not the cause to report.
  if (run.no_audio.load(std::memory_order_relaxed)) throw VideoConversionError(video_path, NO_AUDIO_STREAM);
  if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
    throw VideoConversionError(video_path, "GStreamer pipeline error: " + error_text(message.get()));

  if (run.chunks.empty()) throw ValueError("No audio stream found in the video file");
  if (!run.sample_rate) throw ValueError("Could not determine sample rate from audio stream");
  // The total is worked out first so that the output is allocated once.
  size_t total = 0;
  for (const auto& chunk : run.chunks) total += chunk.size();
  ExtractedAudio out;
  out.sample_rate = *run.sample_rate;
  out.samples.reserve(total);
  for (auto& chunk : run.chunks) {
    for (const int16_t value : chunk)
      out.samples.push_back(static_cast<float>(static_cast<double>(value) / INT16_TO_FLOAT_DIVISOR));
    // Swapping with an empty vector gives the memory back at once, where clear would keep it. The
    // 16-bit and float copies of a long track therefore do not both stay whole until the end.
    std::vector<int16_t>().swap(chunk);
  }
  logger().debug("Extracted " + std::to_string(out.samples.size()) + " audio samples at " +
                 std::to_string(out.sample_rate) + " Hz");
  return out;
}

std::vector<float> resample_audio(std::vector<float> audio_data, int original_rate, int target_rate) {
  if (original_rate == target_rate) return audio_data;
  // The target rate is the up factor and the original rate the down factor. Going from 48000 to
  // 16000 Hz scales the length by 16000/48000, so 48000 samples become about 16000.
  return platform::audio::resample_poly(std::span<const float>(audio_data), target_rate, original_rate);
}

// Scales the samples in place so that the loudest one reaches AUDIO_NORMALIZATION_FACTOR. With a
// peak of 0.5, a sample of -0.25 becomes -0.5 times that factor. Quiet tracks are raised as well
// as loud ones lowered.
void normalize_audio(std::vector<float>& audio_data, bool normalize) {
  if (!normalize) return;
  float peak = 0;
  for (const float value : audio_data) peak = std::max(peak, std::fabs(value));
  // Empty or silent audio has a peak of 0 and is left as it is, which also avoids a division by
  // zero.
  if (!(peak > 0)) return;
  for (float& value : audio_data)
    value = static_cast<float>(static_cast<double>(value) / peak * AUDIO_NORMALIZATION_FACTOR);
}

// Checks the rate, the format, the subtype and then their combination, so that each refusal can
// list the choices that would have worked. Only a request that passes all four reaches the writer.
std::string audio_to_bytes(const platform::audio::Samples& audio_data, int channels, int sample_rate,
                           const std::string& audio_format, const std::optional<std::string>& subtype) {
  namespace audio = platform::audio;
  // The sound file writer refuses such a rate only with its own internal wording.
  if (sample_rate < 1) throw ValueError("sample_rate must be a positive number of samples per second");
  const audio::FormatTable formats = audio::available_formats();
  const audio::FormatTable subtypes = audio::available_subtypes();
  // The format may be given in any case, "wav" as well as "WAV". The subtype is compared as given
  // and must match exactly.
  const std::string format = upper(audio_format);
  if (std::none_of(formats.begin(), formats.end(), [&](const auto& entry) { return entry.first == format; }))
    throw ValueError("Unsupported audio format: " + format + ". Available formats: " + python_list(formats));
  // Without a subtype the format's default is used. If the format has none either, the error below
  // shows it as "None".
  const std::optional<std::string> chosen = subtype ? subtype : audio::default_subtype(format);
  if (!chosen || std::none_of(subtypes.begin(), subtypes.end(), [&](const auto& entry) { return entry.first == *chosen; }))
    throw ValueError("Unsupported audio subtype: " + chosen.value_or("None") +
                     ". Available subtypes: " + python_list(subtypes));
  if (!audio::check_format(format, chosen))
    throw ValueError("Incompatible format-subtype combination: " + format + " with " + *chosen +
                     ". Compatible subtypes for " + format + ": " + python_dict(audio::available_subtypes(format)));
  return audio::write_to_bytes(audio_data, channels, sample_rate, format, chosen);
}

// The whole way from a video file to encoded audio. Missing GStreamer, a bad path and a bad target
// rate are reported before a pipeline is built. Without a target rate the file's own rate is kept.
std::string convert_video_to_audio_bytes(const std::string& video_path, std::optional<int> target_sample_rate,
                                         bool normalize, const std::string& audio_format,
                                         const std::optional<std::string>& audio_subtype) {
  check_gstreamer_availability();
  refuse_nul(video_path);
  std::error_code ec;
  if (!std::filesystem::exists(video_path, ec)) throw FileNotFoundError("Video file not found: " + video_path);
  if (target_sample_rate && *target_sample_rate < 1)
    throw ValueError("target_sample_rate must be a positive number of samples per second");
  try {
    ExtractedAudio audio = run_audio_pipeline(audio_pipeline_description(video_path), video_path);
    if (audio.samples.empty()) throw ValueError("No audio data found in the video file");
    const int final_rate = target_sample_rate.value_or(audio.sample_rate);
    // Resampling comes before normalising because filtering can change the peak, and the peak of
    // the final samples is the one that counts.
    if (target_sample_rate && *target_sample_rate != audio.sample_rate)
      audio.samples = resample_audio(std::move(audio.samples), audio.sample_rate, *target_sample_rate);
    normalize_audio(audio.samples, normalize);
    // One channel, because the pipeline has already mixed the audio down to mono.
    return audio_to_bytes(std::span<const float>(audio.samples), 1, final_rate, audio_format, audio_subtype);
  } catch (const VideoConversionError&) {
    throw;
  } catch (const ValueError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw VideoConversionError(video_path, "not enough memory to convert the audio track");
  } catch (const std::exception& error) {
    throw VideoConversionError(video_path, error.what());
  }
}

// ---- frames ----

std::string validate_output_format(const std::string& output_format) {
  // The lookup ignores case, but the error shows the format as the caller wrote it.
  const std::string key = upper(output_format);
  for (const auto& [format, encoder] : FORMAT_TO_ENCODER)
    if (format == key) return encoder;
  std::string names = "[";
  for (size_t i = 0; i < FORMAT_TO_ENCODER.size(); ++i)
    names += (i ? ", " : "") + base::quoted_literal(FORMAT_TO_ENCODER[i].first);
  throw ValueError("Unsupported output format: " + output_format + ". Supported formats: " + names + "]");
}

// Returns one encoded picture per timestamp, in the order given. All arguments are checked before
// the pipeline is built, and one time without a frame raises for the whole call: there is no
// partial result.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format) {
  check_gstreamer_availability();
  const GStreamer& gst = framework();
  // The pulls go through the appsink library, which is loaded apart from the core and may be
  // absent when the core is present.
  if (!gst.app()) throw MissingFeatureError("PyGObject + GStreamer required");
  const std::string encoder = validate_output_format(output_format);
  refuse_nul(video_source);
  std::error_code ec;
  // A directory exists but is no video, so a regular file is required. The error code form makes a
  // failed lookup count as not found instead of throwing.
  if (video_source.empty() || !std::filesystem::is_regular_file(video_source, ec))
    throw ValueError("Video file not found: " + video_source);
  for (const double t : timestamps)
    if (t < 0) throw ValueError("Timestamps must be non-negative");
  // Seek positions are signed 64-bit nanoseconds.
  constexpr double LAST_SECOND = 9223372036.0;
  for (const double t : timestamps) {
    if (!std::isfinite(t)) throw ValueError("Timestamps must be finite");
    // The largest position is about 9223372036.85 seconds. Beyond it the conversion to an integer
    // in extract_frame_at_seek_position would be undefined.
    if (t >= LAST_SECOND) throw ValueError("Timestamp out of range: " + base::real_literal(t) + "s");
  }

  const auto& core = gst.core();
  // The pipeline: playbin decoding video only into converter ! encoder ! appsink.
  ObjectRef pipeline(core.element_factory_make("playbin", "playbin"), true);
  if (!pipeline.get()) throw std::runtime_error("Failed to create playbin element");
  core.object_ref_sink(pipeline.get());
  // With one buffer and drop=true the sink keeps only its newest picture, so pictures do not pile
  // up between seeks.
  const std::string sink_description =
      "videoconvert ! " + encoder + " ! appsink name=appsink emit-signals=true sync=false max-buffers=1 drop=true";
  GError* parse_error = nullptr;
  // TRUE exposes the unlinked input of the converter as a pad of the bin, which playbin needs in
  // order to link to it.
  ObjectRef sink_bin(core.parse_bin_from_description(sink_description.c_str(), TRUE, &parse_error));
  if (sink_bin.get()) core.object_ref_sink(sink_bin.get());
  if (parse_error || !sink_bin.get()) {
    const std::string text = parse_error && parse_error->message ? parse_error->message : "unknown error";
    if (parse_error) g_error_free(parse_error);
    throw std::runtime_error("Failed to create video sink bin: " + text);
  }
  ObjectRef appsink(core.bin_get_by_name(sink_bin.bin(), "appsink"));
  if (!appsink.get()) throw std::runtime_error("Failed to create appsink element");

  // An address the framework builds from the path itself: spaces, "#" and "%" are escaped.
  const std::string absolute = std::filesystem::absolute(video_source).lexically_normal().string();
  GError* uri_error = nullptr;
  // The conversion accepts absolute paths only, hence the step above.
  gchar* uri = core.filename_to_uri(absolute.c_str(), &uri_error);
  if (!uri) {
    const std::string text = uri_error && uri_error->message ? uri_error->message : "unknown error";
    if (uri_error) g_error_free(uri_error);
    throw ValueError("Video file not found: " + video_source + " (" + text + ")");
  }
  g_object_set(pipeline.get(), "uri", uri, nullptr);
  // The property keeps its own copy of the string, so this one can be freed at once.
  g_free(uri);
  g_object_set(pipeline.get(), "video-sink", sink_bin.get(), nullptr);
  g_object_set(pipeline.get(), "flags", 1, nullptr);
  ObjectRef bus(core.element_get_bus(pipeline.element()));
  auto* bus_handle = static_cast<GstBus*>(bus.get());

  // Paused is enough: the pipeline decodes up to the first frame and stops there. The duration
  // query and the seeks need it to have come that far.
  core.element_set_state(pipeline.element(), GST_STATE_PAUSED);
  wait_for_pipeline_state(pipeline.element(), bus_handle);

  gint64 duration = -1;
  // A file that does not tell its length is still read; -1 only switches off the check for times
  // past the end.
  if (!core.element_query_duration(pipeline.element(), GST_FORMAT_TIME, &duration)) duration = -1;
  std::map<double, std::string> frames;
  // The map sorts the times and drops repeats. Timestamps 2.0, 0.5, 2.0 give two seeks, to 0.5 and
  // then 2.0.
  for (const double t : timestamps) frames.emplace(t, std::string());
  // Ascending order: the seeks move forwards through the file; equal times are decoded once.
  for (auto& [t, frame] : frames)
    frame = extract_frame_at_seek_position(gst, pipeline.element(), appsink.element(), bus_handle, t, duration);
  std::vector<std::string> out;
  out.reserve(timestamps.size());
  // Goes back to the caller's order and number: in that example the picture for 2.0 is copied into
  // the first and the third place.
  for (const double t : timestamps) out.push_back(frames.at(t));
  return out;
}

}  // namespace sorvane::loader::video
