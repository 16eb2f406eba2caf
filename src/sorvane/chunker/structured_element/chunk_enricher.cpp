#include "sorvane/chunker/structured_element/chunk_enricher.hpp"

#include <algorithm>

#include "base/errors.hpp"

namespace sorvane::chunker::structured_element {

using model::Element;

void validate_chunk_enricher(const EnricherSignature& signature) {
  if (!signature.callable) throw ValueError("enrich_chunk must be a callable function.");
  if (signature.parameter_count != 2) throw ValueError("enrich_chunk must have 2 parameters (chunk, elements).");
  if (!signature.first_is_element) throw ValueError("The first parameter of enrich_chunk must be Element.");
  if (!signature.second_is_element_list)
    throw ValueError("The second parameter of enrich_chunk must be list[Element].");
  if (!signature.returns_element) throw ValueError("The return type of enrich_chunk must be Element.");
}

Element& enrich_chunk(Element& chunk, const std::vector<Element*>& elements) {
  Json media = Json::array();
  for (const Element* element : elements) {
    const Json* items = element->metadata.find("media");
    if (!items || !items->is_array()) continue;
    for (const Json& item : *items)
      if (std::find(media.begin(), media.end(), item) == media.end()) media.push_back(item);
  }
  if (!media.empty()) chunk.metadata.set("media", std::move(media));
  const std::string& source_type = chunk.metadata.source_type();
  if (source_type == model::PDF) return enrich_pdf_chunk(chunk, elements);
  if (source_type == model::AUDIO || source_type == model::VIDEO) return enrich_audio_chunk(chunk, elements);
  return chunk;
}

Element& enrich_pdf_chunk(Element& chunk, const std::vector<Element*>& elements) {
  Json positions = Json::array();
  auto& items = positions.get_ref<Json::array_t&>();
  items.reserve(elements.size());
  for (const Element* element : elements) {
    const Json* coordinates = element->metadata.find("coordinates");
    const Json* page_number = element->metadata.find("page_number");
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
    const Json* lang = element->metadata.find("lang_id");
    transcripts.push_back(
        Json{{"text", element->text}, {"start_time", *start}, {"end_time", *end}, {"lang_id", lang ? *lang : Json()}});
  }
  chunk.metadata.set("transcripts", std::move(transcripts));
  return chunk;
}

}  // namespace sorvane::chunker::structured_element
