/*
 * Gives a new chunk what it takes from its source elements: media first, then positions for PDF or
 * transcripts for audio and video, chosen by the chunk's own source type. Positions have two
 * forms, a list of objects or one packed binary value; the packed path falls back to the list when
 * a value does not fit. `unpack_positions` followed by `positions_value` leads from the packed
 * form back to the list.
 */
#include "sorvane/chunker/structured_element/chunk_enricher.hpp"

#include <algorithm>
#include <cstring>

#include "base/errors.hpp"

namespace sorvane::chunker::structured_element {

using model::Element;

// Looks only at the declared signature; the function itself is neither called nor tested for being
// empty.
void validate_chunk_enricher(const EnricherSignature& signature) {
  if (!signature.callable) throw ValueError("enrich_chunk must be a callable function.");
  if (signature.parameter_count != 2) throw ValueError("enrich_chunk must have 2 parameters (chunk, elements).");
  if (!signature.first_is_element) throw ValueError("The first parameter of enrich_chunk must be Element.");
  if (!signature.second_is_element_list)
    throw ValueError("The second parameter of enrich_chunk must be list[Element].");
  if (!signature.returns_element) throw ValueError("The return type of enrich_chunk must be Element.");
}

namespace {

// Merges the source elements' media into the chunk: each item once, in order of first appearance.
void add_media(Element& chunk, const std::vector<Element*>& elements) {
  // Made only when a source has media: an empty array is a block of its own, and most chunks
  // have none.
  Json media;
  for (const Element* element : elements) {
    const Json* items = element->metadata.find("media");
    if (!items || !items->is_array()) continue;
    for (const Json& item : *items) {
      if (media.is_null()) media = Json::array();
      // Items are compared by value, so equal media from two elements, or twice in one, is kept
      // once.
      if (std::find(media.begin(), media.end(), item) == media.end()) media.push_back(item);
    }
  }
  if (!media.is_null()) chunk.metadata.set("media", std::move(media));
}

// A signed integer as the packed form keeps it (an unsigned one keeps its own form).
bool packable(const Json& value) { return value.is_number_integer() && !value.is_number_unsigned(); }

void put(std::vector<std::uint8_t>& bytes, std::int64_t value) {
  const size_t at = bytes.size();
  bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Sets the chunk's positions packed; false, with nothing set, when one is of another form.
bool pack_positions(Element& chunk, const std::vector<Element*>& elements) {
  std::vector<std::uint8_t> bytes;
  // Room for the leading count and six integers per source, enough for four coordinates (1 + 4 +
  // 1); longer lists make the vector grow.
  bytes.reserve((1 + elements.size() * 6) * sizeof(std::int64_t));
  // Holds the place of the count, which is known only after the loop because elements lacking
  // either key are skipped.
  put(bytes, 0);
  std::int64_t count = 0;
  for (const Element* element : elements) {
    const Json* coordinates = element->metadata.find("coordinates");
    const Json* page_number = element->metadata.find("page_number");
    if (!coordinates || !page_number) continue;
    if (!coordinates->is_array() || !packable(*page_number)) return false;
    put(bytes, static_cast<std::int64_t>(coordinates->size()));
    for (const Json& number : *coordinates) {
      if (!packable(number)) return false;
      put(bytes, number.get<std::int64_t>());
    }
    put(bytes, page_number->get<std::int64_t>());
    ++count;
  }
  if (count == 0) return true;  // no position, as enrich_pdf_chunk leaves it
  // One source with coordinates 10, 20, 30, 40 on page 7 is now 1, 4, 10, 20, 30, 40, 7.
  std::memcpy(bytes.data(), &count, sizeof count);
  chunk.metadata.set("position", Json::binary(std::move(bytes), PACKED_POSITIONS_SUBTYPE));
  return true;
}

}  // namespace

Element& enrich_chunk(Element& chunk, const std::vector<Element*>& elements) {
  add_media(chunk, elements);
  // Read from the chunk, not its sources, so it must be set before this call; a chunk of another
  // type gets media only.
  const std::string& source_type = chunk.metadata.source_type();
  if (source_type == model::PDF) return enrich_pdf_chunk(chunk, elements);
  if (source_type == model::AUDIO || source_type == model::VIDEO) return enrich_audio_chunk(chunk, elements);
  return chunk;
}

Element& enrich_chunk_packed(Element& chunk, const std::vector<Element*>& elements) {
  if (chunk.metadata.source_type() != model::PDF) return enrich_chunk(chunk, elements);
  add_media(chunk, elements);
  // Falls back to `enrich_pdf_chunk` rather than `enrich_chunk`, since the media is already
  // merged. A failed packing has set nothing, so the list form starts clean.
  if (!pack_positions(chunk, elements)) enrich_pdf_chunk(chunk, elements);
  return chunk;
}

bool unpack_positions(const Json& value, std::vector<std::int64_t>& out) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != PACKED_POSITIONS_SUBTYPE) return false;
  // Replaces whatever `out` held; when the value is refused above, `out` stays as it was.
  out.resize(bytes.size() / sizeof(std::int64_t));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(std::int64_t));
  return true;
}

Json positions_value(const std::vector<std::int64_t>& packed) {
  Json positions = Json::array();
  auto& items = positions.get_ref<Json::array_t&>();
  // Index 0 is the count of positions. For 1, 4, 10, 20, 30, 40, 7 the cursor reads 4, then the
  // four coordinates, then page 7, and ends at 7, the length.
  size_t at = 1;
  for (std::int64_t i = 0; i < packed[0]; ++i) {
    const auto count = static_cast<size_t>(packed[at++]);
    // This reference holds only until the next `emplace_back`, so it is not used beyond this
    // round.
    Json& position = items.emplace_back(Json::object());
    auto& members = position.get_ref<Json::object_t&>();
    members.reserve(2);
    Json coordinates = Json::array();
    for (size_t c = 0; c < count; ++c) coordinates.push_back(packed[at++]);
    members.emplace_back("coordinates", std::move(coordinates));
    // The coordinates must be consumed first: only then does the cursor stand on the page number.
    members.emplace_back("page_number", packed[at++]);
  }
  return positions;
}

Element& enrich_pdf_chunk(Element& chunk, const std::vector<Element*>& elements) {
  Json positions = Json::array();
  auto& items = positions.get_ref<Json::array_t&>();
  items.reserve(elements.size());
  for (const Element* element : elements) {
    const Json* coordinates = element->metadata.find("coordinates");
    const Json* page_number = element->metadata.find("page_number");
    // An element with just one of the two keys gives no position, so the list can be shorter than
    // `elements`.
    if (!coordinates || !page_number) continue;
    // Built in place: this runs for every source of every chunk of a PDF.
    Json& position = items.emplace_back(Json::object());
    auto& members = position.get_ref<Json::object_t&>();
    members.reserve(2);
    members.emplace_back("coordinates", *coordinates);
    members.emplace_back("page_number", *page_number);
  }
  if (!positions.empty()) chunk.metadata.set("position", std::move(positions));
  return chunk;
}

Element& enrich_audio_chunk(Element& chunk, const std::vector<Element*>& elements) {
  std::string text;
  text.reserve(chunk.text.size());
  for (size_t pos = 0; pos < chunk.text.size();) {
    // Pairs are taken left to right and the result is not scanned again: three newlines become
    // two, four become two. At the last character `compare` sees only one, so a single newline is
    // copied.
    if (chunk.text.compare(pos, 2, "\n\n") == 0) {
      text += '\n';
      pos += 2;
    } else {
      text += chunk.text[pos++];
    }
  }
  chunk.text = std::move(text);
  Json transcripts = Json::array();
  for (const Element* element : elements) {
    const Json* start = element->metadata.find("start_time");
    if (!start) throw KeyError("start_time");
    const Json* end = element->metadata.find("end_time");
    if (!end) throw KeyError("end_time");
    // Unlike the two times, the language is optional and becomes null when absent.
    const Json* lang = element->metadata.find("lang_id");
    transcripts.push_back(
        Json{{"text", element->text}, {"start_time", *start}, {"end_time", *end}, {"lang_id", lang ? *lang : Json()}});
  }
  // Set even when there are no sources, as an empty list, whereas `position` is left out when
  // empty.
  chunk.metadata.set("transcripts", std::move(transcripts));
  return chunk;
}

}  // namespace sorvane::chunker::structured_element
