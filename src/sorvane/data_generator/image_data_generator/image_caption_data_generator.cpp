/*
 * Splits an element list into images and the rest, captions the images concurrently and puts every
 * element back at its original index. `generate` builds the page maps from the other elements
 * before any image starts, and the workers only read them afterwards. `process_all_images` opens
 * one caption session per run and takes each image through `start_image_element` and then
 * `finish_image_element`. An error from an image ends the whole run, so no partly captioned list
 * is returned.
 */
#include "sorvane/data_generator/image_data_generator/image_caption_data_generator.hpp"

#include <cmath>

#include "platform/concurrency/parallel_for.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::data_generator::image_data_generator {

namespace mm = platform::multimodal;
using model::Element;

namespace {

// The pointer refers into `options` and is good only as long as that object lives. A name stored
// with null gives a pointer to a null value, not nullptr.
const Json* option(const Json& options, const char* name) {
  if (!options.is_object()) return nullptr;
  const auto found = options.find(name);
  return found == options.end() ? nullptr : &*found;
}

// The "media_content" of the first media entry, when it is text that is not empty.
std::optional<std::string> first_media_content(const Json* media) {
  if (!media || !media->is_array() || media->empty()) return std::nullopt;
  const Json& first = (*media)[0];
  if (!first.is_object()) return std::nullopt;
  const auto found = first.find("media_content");
  if (found == first.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

ImageCaptionDataGenerator::ImageCaptionDataGenerator(std::shared_ptr<mm::BaseImageToCaption> image_to_caption)
    : image_to_caption_(std::move(image_to_caption)) {
  // Refused here because `process_all_images` dereferences the converter without a check of its
  // own.
  if (!image_to_caption_) throw ValueError("image_to_caption is required");
}

// Examples: null, false, 0 and -3 give 100, true gives 1, 7 gives 7, 2.5 gives 3, and anything
// above 1 << 30 is cut to 1 << 30.
long long ImageCaptionDataGenerator::resolve_processing_limit(const Json& value) {
  if (value.is_null()) return DEFAULT_ELEMENT_PROCESSING_LIMIT;
  if (value.is_boolean()) return value.get<bool>() ? 1 : DEFAULT_ELEMENT_PROCESSING_LIMIT;
  // Any integer: one beyond 64 bits is no limit (or, negative, the default) like a large one.
  if (const auto number = saturated_integer(value))
    return *number <= 0 ? DEFAULT_ELEMENT_PROCESSING_LIMIT : std::min<long long>(*number, 1 << 30);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // NaN needs its own test because `NaN <= 0` is false. The cap below is applied before the
    // cast, so infinity becomes 1 << 30 instead of overflowing the integer.
    if (std::isnan(number) || number <= 0) return DEFAULT_ELEMENT_PROCESSING_LIMIT;
    return static_cast<long long>(std::min(std::ceil(number), double(1 << 30)));
  }
  throw TypeError("element_processing_limit must be an integer or None");
}

std::pair<PageTextMapping, PageImageMapping> ImageCaptionDataGenerator::get_page_data(
    const std::vector<std::pair<size_t, Element>>& non_image_elements) {
  PageTextMapping page_text;
  PageImageMapping page_images;
  for (const auto& [position, element] : non_image_elements) {
    (void)position;
    if (element.structure != model::PAGE) continue;
    const Json* page_number = element.metadata.find("page_number");
    if (!page_number || page_number->is_null()) continue;
    // A later page element with the same number replaces an earlier one's context.
    page_text.erase(*page_number);
    // Both maps drop the number first because the later element may supply only one of the two. If
    // page 3 has text and a second page 3 has only a picture, the text of the first is gone.
    page_images.erase(*page_number);
    // Everything up to the first blank line is left out: "# Page 3\n\nHello\n\nWorld" gives
    // "Hello\n\nWorld".
    const auto split = element.text.find("\n\n");
    if (split != std::string::npos) page_text[*page_number] = element.text.substr(split + 2);
    if (auto picture = first_media_content(element.metadata.find("media"))) page_images[*page_number] = std::move(*picture);
  }
  return {std::move(page_text), std::move(page_images)};
}

Json ImageCaptionDataGenerator::create_image_caption_metadata(const Element& element, const PageTextMapping& page_text,
                                                              const PageImageMapping& page_images,
                                                              bool use_image_text_as_context) {
  using C = mm::CaptionConstants;
  const Json not_given = mm::ImageToTextConstants::NOT_GIVEN;
  // A key that is present wins even when its value is null; the fallback serves only absent keys.
  auto stored = [&](const char* name, const Json& fallback) {
    const Json* value = element.metadata.find(name);
    return value ? *value : fallback;
  };
  Json one_liner = stored(C::IMAGE_ONE_LINER, not_given);
  Json description = stored(C::IMAGE_DESCRIPTION, not_given);
  Json domain_knowledge = stored(C::DOMAIN_KNOWLEDGE, not_given);
  Json number_of_captions = stored(C::NUMBER_OF_CAPTIONS, C::DEFAULT_NUMBER_OF_CAPTIONS);
  Json attachments = Json::array();
  const Json* page_number = element.metadata.find("page_number");
  if (page_number && !page_number->is_null()) {
    // The element's own description goes before the page text, which is used only while the
    // description still equals the NOT_GIVEN marker. A page without text leaves the marker in
    // place.
    if (description == not_given && use_image_text_as_context) {
      const auto text = page_text.find(*page_number);
      description = text != page_text.end() ? Json(text->second) : not_given;
    }
    // The page picture is attached whether or not `use_image_text_as_context` is set; that flag
    // governs the description only.
    const auto picture = page_images.find(*page_number);
    if (picture != page_images.end() && !picture->second.empty()) attachments.push_back(picture->second);
  }
  Json options = Json::object();
  options[C::IMAGE_ONE_LINER] = std::move(one_liner);
  options[C::IMAGE_DESCRIPTION] = std::move(description);
  options[C::DOMAIN_KNOWLEDGE] = std::move(domain_knowledge);
  options[C::NUMBER_OF_CAPTIONS] = std::move(number_of_captions);
  options[C::ATTACHMENTS_CONTEXT] = std::move(attachments);
  return options;
}

ImageCaptionDataGenerator::CaptionRequest ImageCaptionDataGenerator::prepare_image_element(
    const Element& element, const PageTextMapping& page_text, const PageImageMapping& page_images,
    bool use_image_text_as_context) const {
  // Three failures are told apart: no "media" at all is an AttributeError, a first entry without
  // the "media_content" key is a KeyError, and an empty list or empty or non-text content is a
  // ValueError. All of them come before this image's converter call begins.
  const Json* media = element.metadata.find("media");
  if (!media) throw AttributeError("'ElementMetadata' object has no attribute 'media'");
  if (media->is_array() && !media->empty()) {
    const Json& first = (*media)[0];
    if (first.is_object() && !first.contains("media_content")) throw KeyError("media_content");
  }
  auto source = first_media_content(media);
  if (!source) throw ValueError("Image source is required");
  CaptionOptions options = common::call_step<&ImageCaptionDataGenerator::caption_metadata_of>(
      *this, element, page_text, page_images, use_image_text_as_context);
  return {std::move(*source), std::move(options.value)};
}

std::unique_ptr<mm::PendingCaption> ImageCaptionDataGenerator::start_image_element(
    mm::CaptionSession& session, const Element& element, const PageTextMapping& page_text,
    const PageImageMapping& page_images, bool use_image_text_as_context) const {
  const CaptionRequest request = prepare_image_element(element, page_text, page_images, use_image_text_as_context);
  return session.start(request.image_source, request.options);
}

Element ImageCaptionDataGenerator::caption_image_element(const mm::TextResult& result, const Element& element,
                                                         const ImageFormatFunc& image_format_func) const {
  // An empty caption returns before the replaceable step, so a replacement of `captioned_element`
  // is not run for it.
  if (result.result.empty()) return element;
  return common::call_step<&ImageCaptionDataGenerator::captioned_element>(*this, result, element, image_format_func);
}

Element ImageCaptionDataGenerator::captioned_element(const mm::TextResult& result, const Element& element,
                                                     const ImageFormatFunc& image_format_func) const {
  if (image_format_func) return create_captioned_element(result, element, image_format_func);
  // `create_captioned_element` is static and has no object to ask, so left without a function it
  // would use `format_caption_text` directly. The lambda brings the object's own `caption_text_of`
  // step into play.
  return create_captioned_element(result, element, [this](const std::string& text, const Element& captioned) {
    return common::call_step<&ImageCaptionDataGenerator::caption_text_of>(*this, text, captioned);
  });
}

Element ImageCaptionDataGenerator::finish_image_element(mm::PendingCaption& pending, const Element& element,
                                                        const ImageFormatFunc& image_format_func) const {
  return caption_image_element(pending.result(), element, image_format_func);
}

std::vector<Element> ImageCaptionDataGenerator::process_all_images(const std::vector<Element>& image_elements,
                                                                   const PageTextMapping& page_text,
                                                                   const PageImageMapping& page_images,
                                                                   const ImageFormatFunc& image_format_func,
                                                                   long long element_processing_limit,
                                                                   bool use_image_text_as_context) const {
  // Returns before a session is opened, so a list without images does not touch the converter.
  if (image_elements.empty()) return {};
  // Repeats the lower bound of `resolve_processing_limit` because this method is public and can be
  // called with a raw value.
  const long long limit = element_processing_limit > 0 ? element_processing_limit : DEFAULT_ELEMENT_PROCESSING_LIMIT;
  // Both vectors get their full size up front and the callbacks for image i touch only slot i.
  // That keeps the results in input order, whichever image finishes first, without a lock.
  std::vector<std::optional<Element>> results(image_elements.size());
  std::vector<std::unique_ptr<mm::PendingCaption>> pending(image_elements.size());
  std::unique_ptr<mm::CaptionSession> session = image_to_caption_->open_session();
  // Each worker holds its slot from the image's start to its result; the converter calls
  // begin in list order, whichever worker thread gets to run first.
  try {
    // With a limit of 2 and five images, the third image starts only once one of the first two has
    // its result.
    platform::concurrency::parallel_for_in_order(
        image_elements.size(), static_cast<size_t>(limit),
        [&](size_t i) {
          pending[i] = start_image_element(*session, image_elements[i], page_text, page_images,
                                           use_image_text_as_context);
        },
        [&](size_t i) {
          results[i] = finish_image_element(*pending[i], image_elements[i], image_format_func);
          // Frees the finished call at once instead of holding it until the last image is done.
          pending[i].reset();
        });
  } catch (...) {
    // Calls begun but not awaited end with the session, before the error leaves.
    pending.clear();
    session.reset();
    throw;
  }
  // The pending calls came from the session, so they are destroyed before it, in the same order as
  // in the catch block.
  pending.clear();
  session.reset();
  std::vector<Element> out;
  out.reserve(results.size());
  // Each slot holds a value here, since a failed image would have left through the catch block;
  // the dereference relies on that.
  for (auto& result : results) out.push_back(std::move(*result));
  return out;
}

Element ImageCaptionDataGenerator::create_captioned_element(const mm::TextResult& result, const Element& element,
                                                            const ImageFormatFunc& image_format_func) {
  // Splits on each newline and keeps empty pieces: "a\nb" gives ["a", "b"], and "a\n" gives ["a",
  // ""].
  Json captions = Json::array();
  size_t start = 0;
  while (true) {
    const auto end = result.result.find('\n', start);
    captions.push_back(result.result.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Element captioned = element;
  const Json* stored = captioned.metadata.find("media");
  if (!stored) throw AttributeError("'ElementMetadata' object has no attribute 'media'");
  if (!stored->is_array() || stored->empty() || !(*stored)[0].is_object()) throw ValueError("Image source is required");
  // Only the first entry receives captions, replacing those it may already have; further entries
  // are carried over as they are.
  Json media = *stored;
  media[0]["captions"] = std::move(captions);
  captioned.metadata.set("media", std::move(media));

  // The converter's metadata is laid over the element's, so on an equal key the converter's value
  // wins, even for "media".
  Json merged = captioned.metadata.model_dump();
  if (result.metadata.is_object())
    for (auto it = result.metadata.begin(); it != result.metadata.end(); ++it) merged[it.key()] = it.value();

  // The format function sees the element with its captions but without the converter's metadata,
  // which exists only in `merged`.
  std::string text = image_format_func ? image_format_func(result.result, captioned)
                                       : format_caption_text(result.result, captioned);
  return Element(std::move(text), std::string(model::structure::IMAGE), model::ElementMetadata::from_json(std::move(merged)));
}

// For "A cat\nOn a mat" and the media id "m1" the text is "A cat\nOn a mat\n\n[m1](Caption: A
// cat)". An id that is not a string is written as its JSON text, so 7 gives [7].
std::string ImageCaptionDataGenerator::format_caption_text(const std::string& caption_text, const Element& element) {
  const std::string first_caption = caption_text.substr(0, caption_text.find('\n'));
  const Json* media = element.metadata.find("media");
  if (!media || !media->is_array() || media->empty() || !(*media)[0].is_object())
    throw ValueError("Image source is required");
  const auto found = (*media)[0].find("media_id");
  if (found == (*media)[0].end()) throw KeyError("media_id");
  const std::string media_id = found->is_string() ? found->get<std::string>() : found->dump();
  return caption_text + "\n\n[" + media_id + "](Caption: " + first_caption + ")";
}

Json ImageCaptionDataGenerator::generate(const Json& elements, const Json& options,
                                         const ImageFormatFunc& image_format_func) {
  std::vector<Element> records = Element::from_list_dict(elements);
  std::vector<size_t> image_positions;
  std::vector<Element> images;
  std::vector<std::pair<size_t, Element>> others;
  // The elements are moved out, so from here on only `records.size()` may be used; the saved
  // indexes lead each element back to its place.
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].structure == model::structure::IMAGE) {
      image_positions.push_back(i);
      images.push_back(std::move(records[i]));
    } else {
      others.emplace_back(i, std::move(records[i]));
    }
  }
  const auto [page_text, page_images] = common::call_step<&ImageCaptionDataGenerator::page_data_of>(*this, others);
  const Json* limit_option = option(options, "element_processing_limit");
  // Resolved even when there are no images, so a limit of a wrong type raises its TypeError for
  // any list, before a converter call is made.
  const long long limit = resolve_processing_limit(limit_option ? *limit_option : Json());
  const Json* context_option = option(options, "use_image_text_as_context");
  const bool use_context = context_option && is_truthy(*context_option);

  std::vector<Element> captioned = process_all_images(images, page_text, page_images, image_format_func, limit, use_context);
  // The step may be a host's: each image takes back the element at its own position.
  if (captioned.size() != images.size())
    throw ValueError(std::string(step_names(ImageCaptionStep{})[ImageCaptionStep::kProcessAllImages]) +
                     " returned " + std::to_string(captioned.size()) + " elements for " +
                     std::to_string(images.size()) + " image elements; one element per image element is expected");
  // For [text, image, text, image] the images return to 1 and 3 and the others to 0 and 2. Each
  // index was recorded in exactly one of the two groups, so with the count checked above no slot
  // stays empty.
  std::vector<std::optional<Element>> ordered(records.size());
  for (size_t n = 0; n < captioned.size(); ++n) ordered[image_positions[n]] = std::move(captioned[n]);
  for (auto& [position, element] : others) ordered[position] = std::move(element);
  std::vector<Element> out;
  out.reserve(ordered.size());
  for (auto& element : ordered) out.push_back(std::move(*element));
  return Element::to_list_dict(std::move(out));
}

// This override does not answer std::nullopt: a list without images also comes back as a newly
// converted list. The empty function selects the object's own caption text.
std::optional<Json> ImageCaptionDataGenerator::generate(const Json& elements, const Json& options) {
  return generate(elements, options, ImageFormatFunc());
}

}  // namespace sorvane::data_generator::image_data_generator
