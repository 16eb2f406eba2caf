#pragma once
// The GStreamer 1.0 media framework, reached through its C API and loaded with dlopen when first
// needed: a host without GStreamer can still load every module that merely mentions video, and
// the failure to load becomes a text that callers report. GLib and GObject come from the
// process itself (libvips already links them); only the libraries of the framework are loaded
// here. The framework's headers give the types and constants; every framework function is
// called through this table, never by its symbol.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvane::platform::media {

// Functions of libgstreamer-1.0 that the video helpers call.
struct GstCore {
  decltype(&::gst_init_check) init_check = nullptr;
  decltype(&::gst_parse_launch) parse_launch = nullptr;
  decltype(&::gst_parse_bin_from_description) parse_bin_from_description = nullptr;
  decltype(&::gst_bin_get_by_name) bin_get_by_name = nullptr;
  decltype(&::gst_element_factory_make) element_factory_make = nullptr;
  decltype(&::gst_element_set_state) element_set_state = nullptr;
  decltype(&::gst_element_get_state) element_get_state = nullptr;
  decltype(&::gst_element_get_bus) element_get_bus = nullptr;
  decltype(&::gst_element_seek_simple) element_seek_simple = nullptr;
  decltype(&::gst_element_query_duration) element_query_duration = nullptr;
  decltype(&::gst_bus_timed_pop_filtered) bus_timed_pop_filtered = nullptr;
  decltype(&::gst_message_parse_error) message_parse_error = nullptr;
  decltype(&::gst_mini_object_unref) mini_object_unref = nullptr;
  decltype(&::gst_object_unref) object_unref = nullptr;
  decltype(&::gst_object_ref_sink) object_ref_sink = nullptr;
  decltype(&::gst_sample_get_caps) sample_get_caps = nullptr;
  decltype(&::gst_sample_get_buffer) sample_get_buffer = nullptr;
  decltype(&::gst_caps_get_size) caps_get_size = nullptr;
  decltype(&::gst_caps_get_structure) caps_get_structure = nullptr;
  decltype(&::gst_structure_get_int) structure_get_int = nullptr;
  decltype(&::gst_buffer_map) buffer_map = nullptr;
  decltype(&::gst_buffer_unmap) buffer_unmap = nullptr;
  decltype(&::gst_filename_to_uri) filename_to_uri = nullptr;
};

// Functions of libgstapp-1.0 (the application sink's pull calls).
struct GstApp {
  decltype(&::gst_app_sink_try_pull_preroll) try_pull_preroll = nullptr;
  decltype(&::gst_app_sink_try_pull_sample) try_pull_sample = nullptr;
};

// The framework loaded from the first library name that dlopen finds. Never unloaded.
class GStreamer {
 public:
  // Loads the core library from the first of `core_names` and initialises the framework with an
  // empty argument list. On failure `error()` holds the reason (dlopen's, a missing function,
  // or the framework's own initialisation error) and `core()` must not be used.
  static std::shared_ptr<const GStreamer> load(const std::vector<std::string>& core_names,
                                               const std::vector<std::string>& app_names);
  // The system's framework ("libgstreamer-1.0.so.0" and "libgstapp-1.0.so.0"), loaded and
  // initialised once per process; the outcome holds for the life of the process.
  static std::shared_ptr<const GStreamer> system();

  bool available() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const GstCore& core() const { return core_; }
  // The application-sink library, or nullptr with `app_error()` saying why.
  const GstApp* app() const { return app_error_.empty() ? &app_ : nullptr; }
  const std::string& app_error() const { return app_error_; }

  // Unreferences a message, sample or other mini object (the header's inline helpers would
  // name the framework's symbols directly).
  void unref(GstMiniObject* object) const { core_.mini_object_unref(object); }

 private:
  GStreamer() = default;
  GstCore core_;
  GstApp app_;
  std::string error_;
  std::string app_error_;
};

}  // namespace sorvane::platform::media
