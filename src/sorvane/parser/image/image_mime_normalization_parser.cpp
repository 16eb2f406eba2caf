/*
 * Converts the base64 pictures in an element list's media records to one target format and writes
 * the new texts back. parse first checks the records and gathers the distinct texts, then converts
 * each, then stores the results. One picture goes through decoding, type detection and a general
 * conversion, with an Inkscape rendering as second attempt for some types. A conversion stage
 * reports failure by returning its input bytes, so the steps are chained by comparing output with
 * input. Log lines are gathered per picture and written out by the calling thread.
 */
#include "sorvane/parser/image/image_mime_normalization_parser.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "platform/concurrency/parallel_for.hpp"
#include "platform/inkscape/inkscape.hpp"
#include "platform/magic/magic.hpp"
#include "platform/vips/picture.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/element.hpp"
#include "base/base64.hpp"

namespace sorvane::parser::image {

namespace {

// Types that get an Inkscape attempt when the general conversion fails. The generic binary type is
// among them, so data whose type was not recognised gets that attempt too.
bool is_vector_fallback_type(const std::string& mime) {
  return mime == "application/octet-stream" || mime == "image/x-emf" || mime == "image/emf";
}

// The result refers into the record and is valid only while the record is unchanged.
const Json& member(const Json& record, const char* key) {
  if (!record.is_object()) throw not_a_dictionary("a media record", record);
  auto it = record.find(key);
  if (it == record.end()) throw KeyError(key);
  return *it;
}

}  // namespace

const std::set<std::string>& supported_target_mime_types() {
  static const std::set<std::string> types{"image/jpeg", "image/png"};
  return types;
}

ImageMIMENormalizationParser::ImageMIMENormalizationParser(const std::string& target_mime_type,
                                                           const std::optional<std::set<std::string>>& supported_mime_types,
                                                           const std::string& logger_name)
    : logger_(platform::logging::LoggerManager().get_logger(logger_name)) {
  // Checked first, because the format name below is cut from this text.
  if (!supported_target_mime_types().count(target_mime_type)) {
    std::string listed;
    for (const auto& type : supported_target_mime_types()) listed += (listed.empty() ? "'" : ", '") + type + "'";
    throw ValueError("target_mime_type '" + target_mime_type +
                     "' is not supported. Supported target MIME types are: {" + listed + "}");
  }
  target_mime_type_ = target_mime_type;
  // The format is the upper-cased part after the slash: "image/jpeg" gives "JPEG".
  target_format_ = target_mime_type.substr(target_mime_type.find('/') + 1);
  std::transform(target_format_.begin(), target_format_.end(), target_format_.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Without a given set the accepted types start empty, so only the target itself is left
  // unconverted.
  if (supported_mime_types) supported_mime_types_ = *supported_mime_types;
  supported_mime_types_.insert(target_mime_type_);
}

Json ImageMIMENormalizationParser::parse(const Json& loaded_elements, const Json&) {
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  // First pass: every qualifying record, checked, and the distinct content texts in order of
  // first appearance (each is converted once per call).
  struct Distinct {
    // Points at the key held in index_of. Map keys keep their address when the table grows, so the
    // pointer holds while later texts are added.
    const std::string* content;
    std::string media_id;
    std::string normalized;
    Lines lines;
  };
  std::vector<Distinct> distinct;
  std::unordered_map<std::string, size_t> index_of;
  // Working copies of the media lists. The elements receive them only in the last pass, after
  // every conversion is done.
  std::vector<Json> media_lists(elements.size());
  std::vector<std::vector<std::pair<size_t, size_t>>> targets(elements.size());  // (record, distinct)
  for (size_t e = 0; e < elements.size(); ++e) {
    const Json* existing = elements[e].metadata.find("media");
    // An element without media gets an empty list here, and the last pass stores it, so each
    // returned element has a "media" key.
    media_lists[e] = existing ? *existing : Json::array();
    Json& media = media_lists[e];
    if (!media.is_array()) throw TypeError("metadata 'media' must be a list, not " + host_type_name(media));
    for (size_t r = 0; r < media.size(); ++r) {
      const Json& record = media[r];
      const Json& type = member(record, "media_type");
      // Skipped before the other keys are read, so a record that is not an image needs only its
      // media_type.
      if (!(type.is_string() && type.get_ref<const std::string&>() == "image")) continue;
      const Json& content_type = member(record, "media_content_type");
      if (!(content_type.is_string() && content_type.get_ref<const std::string&>() == "base64")) continue;
      const Json& content = member(record, "media_content");
      if (!content.is_string()) throw TypeError("media_content must be text, not " + host_type_name(content));
      const std::string& text = content.get_ref<const std::string&>();
      auto known = index_of.find(text);
      if (known == index_of.end()) {
        // The id is read only at a text's first appearance, so log lines for a repeated picture
        // name the first record. An id that is not text is written as JSON: 7 becomes "7".
        const Json& id = member(record, "media_id");
        known = index_of.emplace(text, distinct.size()).first;
        distinct.push_back({&known->first, id.is_string() ? id.get<std::string>() : id.dump(), {}, {}});
      }
      // For one element whose records hold the texts A, B, A this gives (0,0), (1,1), (2,0): both
      // A records share result 0.
      targets[e].emplace_back(r, known->second);
    }
  }
  if (steps_replaced()) {
    for (Distinct& item : distinct) {
      item.normalized = normalize_step(*item.content, item.media_id, item.lines);
      emit(item.lines);
    }
  } else {
    // Each job writes only to its own entry, so no lock is needed. The lines wait in the entry
    // until all jobs are done.
    platform::concurrency::parallel_for(distinct.size(), platform::concurrency::worker_count(distinct.size()),
                                        [&](size_t i) {
                                          Distinct& item = distinct[i];
                                          item.normalized = normalize_step(*item.content, item.media_id, item.lines);
                                        });
    for (const auto& item : distinct) emit(item.lines);
  }
  for (size_t e = 0; e < elements.size(); ++e) {
    // Copied rather than moved, since several records may share one result.
    for (const auto& [record, which] : targets[e]) media_lists[e][record]["media_content"] = distinct[which].normalized;
    elements[e].metadata.set("media", std::move(media_lists[e]));
  }
  return model::Element::to_list_dict(std::move(elements));
}

// The replaceable decode and convert steps still apply here, because normalize_quietly calls them
// through their virtual functions.
std::string ImageMIMENormalizationParser::normalize_image(const std::string& image_base64,
                                                          const std::string& media_id) const {
  Lines lines;
  std::string out = normalize_quietly(image_base64, media_id, lines);
  emit(lines);
  return out;
}

std::string ImageMIMENormalizationParser::normalize_quietly(const std::string& image_base64,
                                                            const std::string& media_id, Lines& lines) const {
  using platform::logging::Level;
  std::string image_data;
  try {
    // Only ValueError is treated as an unreadable picture; any other exception from the step
    // reaches the caller.
    image_data = decode_step(image_base64, lines);
  } catch (const ValueError& error) {
    // One unreadable record must not cost the whole list its images.
    lines.emplace_back(Level::Warning, "Failed to normalize image with id " + media_id + ": " + error.what());
    return image_base64;
  }
  const std::string mime_type = platform::magic::mime_type_of_buffer(image_data);
  lines.emplace_back(Level::Debug, "Image with id " + media_id + " has mime type " + mime_type);
  // The detected type of the bytes decides, not a type named in a data-URL header. An accepted
  // picture keeps its exact text.
  if (supported_mime_types_.count(mime_type)) return image_base64;

  std::string converted = convert_step(image_data, lines);
  // Equal bytes mean that the first conversion failed. Other types get no second attempt.
  if (is_vector_fallback_type(mime_type) && converted == image_data) {
    converted = emf_convert_step(image_data, lines);
    // Inkscape renders PNG, so another target needs a further conversion, tried only when the
    // rendering succeeded.
    if (target_format_ != "PNG" && converted != image_data) converted = convert_step(converted, lines);
  }
  if (converted == image_data) {
    lines.emplace_back(Level::Warning, "Failed to normalize image with id " + media_id);
    // The picture is as it came: its text stays as it came too, data-URL header included.
    return image_base64;
  }
  // The new text is bare base64, even if the source text had a data-URL header.
  return base::base64_encode(converted);
}

void ImageMIMENormalizationParser::emit(const Lines& lines) const {
  for (const auto& [level, message] : lines) logger_.log(level, message);
}

// "data:image/png;base64,AAAA" decodes "AAAA"; a text without a comma is decoded whole. The base64
// alphabet has no comma, so the first one can only belong to a header.
std::string ImageMIMENormalizationParser::decode_base64(const std::string& image_base64) {
  const size_t comma = image_base64.find(',');
  return base::base64_decode(comma == std::string::npos ? std::string_view(image_base64)
                                                         : std::string_view(image_base64).substr(comma + 1));
}

std::string ImageMIMENormalizationParser::safely_convert_image_with_pil(const std::string& image_data) const {
  Lines lines;
  std::string out = convert_with_pil(image_data, lines);
  emit(lines);
  return out;
}

std::string ImageMIMENormalizationParser::safely_convert_emf_image_to_png_with_inkscape(
    const std::string& emf_bytes) const {
  Lines lines;
  std::string out = convert_with_inkscape(emf_bytes, lines);
  emit(lines);
  return out;
}

// Must return exactly image_data on failure, as normalize_quietly recognises a failed stage by
// that. The lines go to the caller's list, which keeps this usable from several threads.
std::string ImageMIMENormalizationParser::convert_with_pil(const std::string& image_data, Lines& lines) const {
  using platform::logging::Level;
  try {
    lines.emplace_back(Level::Debug, "Trying to convert image to " + target_format_ + " using PIL");
    return platform::vips::convert_picture(image_data, target_format_);
  } catch (const std::exception& error) {
    lines.emplace_back(Level::Info, "Failed to convert image to " + target_format_ + " using PIL: " + error.what());
    return image_data;
  }
}

// Follows the same rule as convert_with_pil: a failure of any standard exception type becomes an
// Info line and the unchanged input.
std::string ImageMIMENormalizationParser::convert_with_inkscape(const std::string& emf_bytes, Lines& lines) const {
  using platform::logging::Level;
  try {
    lines.emplace_back(Level::Debug, "Trying to convert EMF to PNG using Inkscape");
    return platform::inkscape::render_png(emf_bytes, inkscape_timeout_seconds);
  } catch (const std::exception& error) {
    lines.emplace_back(Level::Info, std::string("Failed to convert EMF to PNG using Inkscape: ") + error.what());
    return emf_bytes;
  }
}

}  // namespace sorvane::parser::image
