#pragma once
// The records the media loaders' steps take and give: transcript segments, caption segments and
// their video's metadata, media records and keyframe pictures. A record of ours is copied into
// the core's value; a host object of another class is read by the attributes (or the
// dictionary form) the record has, so a replacement may answer with its own records. A value
// that does not read is refused, and the adapter names the step.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "common/bound_call.hpp"
#include "common/element_records.hpp"
#include "common/json_conversion.hpp"
#include "common/record_converters.hpp"
#include "platform/multimodal/audio_to_text.hpp"
#include "platform/multimodal/schema.hpp"
#include "sorvane/loader/video/video_caption_loader.hpp"
#include "sorvane/model/media.hpp"

namespace sorvane::bindings {

namespace media_records {

namespace mm = platform::multimodal;

// A transcript segment of ours, or any object with its four attributes (the text a str).
inline mm::AudioTranscript transcript_of(py::handle item) {
  if (const auto* own = bound_object<mm::AudioTranscript>(item)) return *own;
  for (const char* name : {"start_time", "end_time", "lang_id", "text"})
    if (!py::hasattr(item, name)) throw py::type_error("a transcript segment has a start_time, end_time, lang_id and text");
  py::object text = item.attr("text");
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("the text of a transcript segment is a str");
  return {to_json(item.attr("start_time")), to_json(item.attr("end_time")), to_json(item.attr("lang_id")),
          text_to_utf8(text)};
}

// A caption segment as its dictionary form: a record with `model_dump`, or a mapping.
inline Json segment_json(py::handle segment) {
  if (const auto* own = bound_object<mm::Segment>(segment)) return own->model_dump();
  if (py::hasattr(segment, "model_dump")) return to_json(segment.attr("model_dump")());
  if (!PyDict_Check(segment.ptr())) throw py::type_error("a caption segment is a record or a dict");
  return to_json(segment);
}

inline mm::VideoCaptionMetadata caption_metadata_of(py::handle metadata) {
  if (const auto* own = bound_object<mm::VideoCaptionMetadata>(metadata)) return *own;
  if (!py::hasattr(metadata, "segments") || !py::hasattr(metadata, "video_summary"))
    throw py::type_error("a video's caption metadata has a video_summary and segments");
  Json segments = Json::array();
  for (py::handle segment : py::iter(metadata.attr("segments"))) segments.push_back(segment_json(segment));
  return mm::VideoCaptionMetadata::from_json(to_json(metadata.attr("video_summary")), segments);
}

}  // namespace media_records

template <>
inline constexpr bool converted_by_value<platform::multimodal::AudioTranscript> = true;
template <>
struct Converter<platform::multimodal::AudioTranscript> {
  static std::string annotation() { return bound_class_name<platform::multimodal::AudioTranscript>(); }
  static bool load(py::handle value, std::optional<platform::multimodal::AudioTranscript>& out) {
    return load_record(value, out, &media_records::transcript_of);
  }
};

template <>
inline constexpr bool converted_by_value<platform::multimodal::Segment> = true;
template <>
struct Converter<platform::multimodal::Segment> {
  static std::string annotation() { return bound_class_name<platform::multimodal::Segment>(); }
  static bool load(py::handle value, std::optional<platform::multimodal::Segment>& out) {
    return load_record(value, out, [](py::handle v) {
      return platform::multimodal::Segment::from_json(media_records::segment_json(v));
    });
  }
};

template <>
inline constexpr bool converted_by_value<platform::multimodal::VideoCaptionMetadata> = true;
template <>
struct Converter<platform::multimodal::VideoCaptionMetadata> {
  static std::string annotation() { return bound_class_name<platform::multimodal::VideoCaptionMetadata>(); }
  static bool load(py::handle value, std::optional<platform::multimodal::VideoCaptionMetadata>& out) {
    return load_record(value, out, &media_records::caption_metadata_of);
  }
};

// Media records as the element model's Media objects.
template <>
inline constexpr bool converted_by_value<model::Media> = true;
template <>
struct Converter<model::Media> {
  static std::string annotation() { return "sorvane.model.media.Media"; }
  static bool load(py::handle value, std::optional<model::Media>& out) {
    return load_record(value, out, [](py::handle v) { return media_from_record(v); });
  }
};
template <>
struct HostValue<model::Media> {
  static py::object of(const model::Media& media) { return media_record(media); }
};

// A keyframe picture as the bytes of its file.
template <>
inline constexpr bool converted_by_value<loader::video::EncodedImage> = true;
template <>
struct Converter<loader::video::EncodedImage> {
  static std::string annotation() { return "bytes"; }
  static bool load(py::handle value, std::optional<loader::video::EncodedImage>& out) {
    if (!PyBytes_Check(value.ptr())) return false;
    out.emplace(loader::video::EncodedImage{
        std::string(PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())))});
    return true;
  }
};
template <>
struct HostValue<loader::video::EncodedImage> {
  static py::object of(const loader::video::EncodedImage& image) { return py::bytes(image.bytes); }
};

}  // namespace sorvane::bindings
