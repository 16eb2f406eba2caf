#pragma once
// A media item of an element (image, audio, video, YouTube) with its stable identifier.

#include <string>

#include "base/json.hpp"
#include "sorvane/model/str_enum.hpp"

namespace sorvane::model {

enum class MediaType { IMAGE, AUDIO, VIDEO, YOUTUBE };
enum class MediaContentType { BASE64, URL };

template <>
struct StrEnumTraits<MediaType> {
  static constexpr std::string_view type_name = "MediaType";
  static constexpr std::array<StrEnumMember, 4> members{
      {{"IMAGE", "image"}, {"AUDIO", "audio"}, {"VIDEO", "video"}, {"YOUTUBE", "youtube"}}};
};

template <>
struct StrEnumTraits<MediaContentType> {
  static constexpr std::string_view type_name = "MediaContentType";
  static constexpr std::array<StrEnumMember, 2> members{{{"BASE64", "base64"}, {"URL", "url"}}};
};


// The media type's text, "_", and the first 16 hex digits of the SHA-256 of the content's bytes.
std::string compute_media_id(std::string_view media_type, std::string_view media_content);

struct Media {
  MediaType media_type;
  std::string media_content;
  MediaContentType media_content_type;
  Json extra = Json::object();  // further keys, in the order given

  // Validates a media dictionary: the three fields present, the enumerations given by their
  // exact texts (ValidationError otherwise); other members become extra keys.
  static Media from_json(const Json& object);

  std::string media_id() const;
  // The three fields, the extra keys, then "media_id".
  Json to_dict() const;
};

}  // namespace sorvane::model
