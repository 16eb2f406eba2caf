#pragma once
// Records of the media-to-text services: transcript segments, caption segments and results.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::multimodal {

// One transcript segment. Times and language are whatever the service reports (numbers or
// text), kept as given.
struct AudioTranscript {
  Json start_time;
  Json end_time;
  Json lang_id;
  std::string text;

  Json model_dump() const;
};

// A time segment of a captioned video: its caption sentences and keyframes (records holding
// "time_offset", seconds from the start), plus whatever further keys the service gave.
class Segment {
 public:
  // Validates the dictionary form: "segment_caption" a list of texts (default empty),
  // "keyframes" null or a list of records each with a numeric "time_offset" (default null).
  // ValidationError names every offending field.
  static Segment from_json(const Json& object);

  std::vector<std::string> segment_caption() const;
  const Json& keyframes() const { return data_["keyframes"]; }
  const Json& model_dump() const { return data_; }

 private:
  explicit Segment(Json data) : data_(std::move(data)) {}
  Json data_;
};

// What a converter returns: the text and the service's metadata.
struct TextResult {
  std::string result;
  Json metadata = Json::object();
};

struct VideoCaptionMetadata {
  std::string video_summary;
  std::vector<Segment> segments;

  // Validates the summary (text) and the segments (a list of segment dictionaries).
  static VideoCaptionMetadata from_json(const Json& video_summary, const Json& segments);
};

}  // namespace sorvane::platform::multimodal
