/*
 * Turns a media dictionary into a Media and back. from_json checks all three fields before it
 * throws, so one ValidationError reports every bad field. The identifier is not stored: to_dict
 * computes it afresh from the type and content, and from_json drops one found in its input.
 */
#include "sorvane/model/media.hpp"

#include "base/errors.hpp"
#include "base/hashing.hpp"

namespace sorvane::model {

// The content type and the extra keys play no part, so equal content of one type shares an
// identifier. For "image" the result is "image_" and 16 hex digits, 22 characters in all.
std::string compute_media_id(std::string_view media_type, std::string_view media_content) {
  return std::string(media_type) + "_" + base::sha256_hex(media_content).substr(0, 16);
}

std::string Media::media_id() const { return compute_media_id(text_of(media_type), media_content); }

Json Media::to_dict() const {
  Json out = Json::object();
  out["media_type"] = text_of(media_type);
  out["media_content"] = media_content;
  out["media_content_type"] = text_of(media_content_type);
  // Written before "media_id", so an extra key of that name cannot replace the computed one.
  for (const auto& [key, value] : extra.items()) out[key] = value;
  out["media_id"] = media_id();
  return out;
}

namespace {
template <class E>
std::optional<E> read_member(const Json& object, const char* field, std::vector<FieldError>& errors) {
  const auto it = object.find(field);
  if (it == object.end()) {
    errors.push_back({field, "Field required", "missing"});
    return std::nullopt;
  }
  // A value that is no string falls through to the same error as an unknown text.
  if (it->is_string())
    if (auto member = member_of<E>(it->get_ref<const std::string&>())) return member;
  std::string expected;
  for (const auto& member : StrEnumTraits<E>::members)
    expected += (expected.empty() ? "'" : ", '") + std::string(member.text) + "'";
  errors.push_back({field, "Input should be " + expected, "enum"});
  return std::nullopt;
}
}  // namespace

Media Media::from_json(const Json& object) {
  if (!object.is_object()) throw TypeError("media must be a dictionary");
  std::vector<FieldError> errors;
  const auto type = read_member<MediaType>(object, "media_type", errors);
  const auto content_it = object.find("media_content");
  if (content_it == object.end()) errors.push_back({"media_content", "Field required", "missing"});
  else if (!content_it->is_string())
    errors.push_back({"media_content", "Input should be a valid string", "string_type"});
  const auto content_type = read_member<MediaContentType>(object, "media_content_type", errors);
  // Past this check both optionals hold a value and content_it points at a string, which the
  // dereferences below rely on.
  if (!errors.empty()) throw ValidationError("Media", std::move(errors));
  Media media{*type, content_it->get<std::string>(), *content_type};
  for (const auto& [key, value] : object.items())
    if (key != "media_type" && key != "media_content" && key != "media_content_type" && key != "media_id")
      media.extra[key] = value;
  return media;
}

}  // namespace sorvane::model
