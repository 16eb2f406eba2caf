/*
 * Fills tables of function pointers from two shared libraries and starts the framework they belong
 * to. The core library comes first: it is opened, its functions are looked up, and only a complete
 * table is used to initialise it. The application library follows and may fail on its own, leaving
 * the core usable. These failures come back as text inside the returned object, and a core failure
 * is copied into the application error too. One process-wide result is kept for callers of the
 * system libraries.
 */
#include "platform/media/gstreamer.hpp"

#include <dlfcn.h>

#include <mutex>

namespace sorvane::platform::media {

namespace {

// dlopen of the first name that loads; nullptr with the reasons of every attempt otherwise.
void* open_first(const std::vector<std::string>& names, std::string& reasons) {
  for (const auto& name : names) {
    // RTLD_LOCAL: the framework's plug-ins link the framework themselves and find this copy by
    // its name. Made global, the framework's own dependencies (among them a second stack
    // unwinder) would take the place of the system's in every module loaded later, and a C++
    // exception thrown there would abort the process.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    // dlerror hands out its text once and then clears it, so it is read straight after the failed
    // dlopen, before the next name is tried.
    const char* reason = ::dlerror();
    reasons += (reasons.empty() ? "" : "; ") + std::string(reason ? reason : name + " cannot be loaded");
  }
  // An empty list never enters the loop. Without this text the error would stay empty, and
  // available(), which tests only for that, would report success.
  if (names.empty()) reasons = "no library name to load";
  return nullptr;
}

// F is deduced from the table field, so the untyped address gets that field's signature. A miss is
// added to the list and the field stays null; load ignores the result and tests the list once, so
// one message can name several functions, as in "gst_init_check, gst_buffer_map".
template <class F>
bool bind(void* handle, const char* name, F& target, std::string& missing) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    missing += (missing.empty() ? "" : ", ") + std::string(name);
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

std::shared_ptr<const GStreamer> GStreamer::load(const std::vector<std::string>& core_names,
                                                 const std::vector<std::string>& app_names) {
  std::shared_ptr<GStreamer> out(new GStreamer());
  std::string reasons;
  void* core = open_first(core_names, reasons);
  if (!core) {
    out->error_ = reasons;
    out->app_error_ = reasons;
    return out;
  }
  GstCore& f = out->core_;
  std::string missing;
  bind(core, "gst_init_check", f.init_check, missing);
  bind(core, "gst_parse_launch", f.parse_launch, missing);
  bind(core, "gst_parse_bin_from_description", f.parse_bin_from_description, missing);
  bind(core, "gst_bin_get_by_name", f.bin_get_by_name, missing);
  bind(core, "gst_element_factory_make", f.element_factory_make, missing);
  bind(core, "gst_element_set_state", f.element_set_state, missing);
  bind(core, "gst_element_get_state", f.element_get_state, missing);
  bind(core, "gst_element_get_bus", f.element_get_bus, missing);
  bind(core, "gst_element_seek_simple", f.element_seek_simple, missing);
  bind(core, "gst_element_query_duration", f.element_query_duration, missing);
  bind(core, "gst_bus_timed_pop_filtered", f.bus_timed_pop_filtered, missing);
  bind(core, "gst_message_parse_error", f.message_parse_error, missing);
  bind(core, "gst_mini_object_unref", f.mini_object_unref, missing);
  bind(core, "gst_object_unref", f.object_unref, missing);
  bind(core, "gst_object_ref_sink", f.object_ref_sink, missing);
  bind(core, "gst_sample_get_caps", f.sample_get_caps, missing);
  bind(core, "gst_sample_get_buffer", f.sample_get_buffer, missing);
  bind(core, "gst_caps_get_size", f.caps_get_size, missing);
  bind(core, "gst_caps_get_structure", f.caps_get_structure, missing);
  bind(core, "gst_structure_get_int", f.structure_get_int, missing);
  bind(core, "gst_buffer_map", f.buffer_map, missing);
  bind(core, "gst_buffer_unmap", f.buffer_unmap, missing);
  bind(core, "gst_filename_to_uri", f.filename_to_uri, missing);
  // Must come before the first call through the table, because init_check may itself be one of the
  // null fields.
  if (!missing.empty()) {
    out->error_ = "the GStreamer library lacks " + missing;
    out->app_error_ = out->error_;
    return out;
  }
  GError* error = nullptr;
  if (!f.init_check(nullptr, nullptr, &error)) {
    // The message is copied into error_ before the GError is freed.
    out->error_ = std::string("GStreamer cannot start: ") + (error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    out->app_error_ = out->error_;
    return out;
  }

  // From here on error_ stays empty, so available() is true whatever happens to the application
  // library.
  std::string app_reasons;
  void* app = open_first(app_names, app_reasons);
  if (!app) {
    out->app_error_ = app_reasons;
    return out;
  }
  std::string app_missing;
  bind(app, "gst_app_sink_try_pull_preroll", out->app_.try_pull_preroll, app_missing);
  bind(app, "gst_app_sink_try_pull_sample", out->app_.try_pull_sample, app_missing);
  // A partly filled table stays out of reach, since app() returns nullptr while this text is set.
  if (!app_missing.empty()) out->app_error_ = "the GStreamer application library lacks " + app_missing;
  return out;
}

std::shared_ptr<const GStreamer> GStreamer::system() {
  static std::once_flag once;
  // Never destroyed: the framework stays loaded and initialised until the process ends.
  static std::shared_ptr<const GStreamer>* loaded = nullptr;
  // Threads arriving during the first call wait for it. A failed load returns normally, so it
  // counts as done and is not repeated.
  std::call_once(once, [] {
    loaded = new std::shared_ptr<const GStreamer>(load({"libgstreamer-1.0.so.0"}, {"libgstapp-1.0.so.0"}));
  });
  return *loaded;
}

}  // namespace sorvane::platform::media
