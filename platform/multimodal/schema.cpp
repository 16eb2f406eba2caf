/*
 * Checks loosely typed service output and turns it into records whose accessors rely on those
 * checks. Segment keeps the whole dictionary it was given, so further keys survive to model_dump,
 * and its private constructor makes from_json the place where the shape is established.
 * VideoCaptionMetadata::from_json checks its own two arguments first and then hands each list
 * element to Segment::from_json.
 */
#include "platform/multimodal/schema.hpp"

#include "base/errors.hpp"

namespace sorvane::platform::multimodal {

Json AudioTranscript::model_dump() const {
  Json out = Json::object();
  out["start_time"] = start_time;
  out["end_time"] = end_time;
  out["lang_id"] = lang_id;
  out["text"] = text;
  return out;
}

Segment Segment::from_json(const Json& object) {
  std::vector<FieldError> errors;
  if (!object.is_object()) {
    errors.push_back({"segment", "Input should be a valid dictionary", "dict_type"});
    throw ValidationError("Segment", std::move(errors));
  }
  // Defaults go in first and the given keys are laid over them, so an absent key gets its default,
  // while an explicit null for "segment_caption" replaces the empty list and is reported below.
  Json data = Json::object();
  data["segment_caption"] = Json::array();
  data["keyframes"] = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) data[it.key()] = it.value();
  const Json& caption = data["segment_caption"];
  if (!caption.is_array()) {
    errors.push_back({"segment_caption", "Input should be a valid list", "list_type"});
  } else {
    for (size_t i = 0; i < caption.size(); ++i)
      if (!caption[i].is_string())
        errors.push_back({"segment_caption." + std::to_string(i), "Input should be a valid string", "string_type"});
  }
  const Json& keyframes = data["keyframes"];
  if (!keyframes.is_null()) {
    if (!keyframes.is_array()) {
      errors.push_back({"keyframes", "Input should be a valid list", "list_type"});
    } else {
      for (size_t i = 0; i < keyframes.size(); ++i) {
        const Json& keyframe = keyframes[i];
        const std::string field = "keyframes." + std::to_string(i);
        // A keyframe that is not a record is reported the same way as one lacking the key.
        if (!keyframe.is_object() || !keyframe.contains("time_offset"))
          errors.push_back({field + ".time_offset", "Field required", "missing"});
        else if (!keyframe["time_offset"].is_number() || keyframe["time_offset"].is_boolean())
          errors.push_back({field + ".time_offset", "Input should be a valid number", "float_type"});
      }
    }
  }
  if (!errors.empty()) throw ValidationError("Segment", std::move(errors));
  return Segment(std::move(data));
}

std::vector<std::string> Segment::segment_caption() const {
  std::vector<std::string> out;
  // The key exists and holds a list of strings because from_json has checked it.
  for (const auto& text : data_["segment_caption"]) out.push_back(text.get<std::string>());
  return out;
}

VideoCaptionMetadata VideoCaptionMetadata::from_json(const Json& video_summary, const Json& segments) {
  std::vector<FieldError> errors;
  if (!video_summary.is_string()) errors.push_back({"video_summary", "Input should be a valid string", "string_type"});
  if (!segments.is_array()) errors.push_back({"segments", "Input should be a valid list", "list_type"});
  if (!errors.empty()) throw ValidationError("VideoCaptionMetadata", std::move(errors));
  VideoCaptionMetadata out;
  out.video_summary = video_summary.get<std::string>();
  // The first bad segment throws its own "Segment" error and ends the conversion.
  for (const auto& segment : segments) out.segments.push_back(Segment::from_json(segment));
  return out;
}

}  // namespace sorvane::platform::multimodal
