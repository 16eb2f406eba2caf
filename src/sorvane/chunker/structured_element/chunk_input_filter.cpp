#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

namespace sorvane::chunker::structured_element {

namespace {

// The metadata keys the default enrichers read of source elements.
constexpr std::array<std::string_view, 6> kEnricherKeys = {"media",      "coordinates", "page_number",
                                                           "start_time", "end_time",    "lang_id"};

bool is_declared(std::string_view key) { return key == "source" || key == "source_type" || key == "loaded_datetime"; }

}  // namespace

ChunkInputFilter::ChunkInputFilter(const Json& options, const ChunkEnricher& enricher) {
  std::optional<std::vector<std::string>> excluded = excluded_structures_of(options);
  whole_ = static_cast<bool>(enricher.function) || !enricher.signature.callable || !excluded;
  excluded_ = excluded ? std::move(*excluded)
                       : std::vector<std::string>(DEFAULT_EXCLUDED_STRUCTURES.begin(), DEFAULT_EXCLUDED_STRUCTURES.end());
}

const ChunkInputFilter::Kind& ChunkInputFilter::kind_of(std::string_view structure) const {
  // Most records share a structure with the one before them.
  if (!last_kind_ || last_kind_->structure != structure) {
    last_kind_ = Kind{std::string(structure),
                      std::find(excluded_.begin(), excluded_.end(), structure) != excluded_.end(),
                      std::find(NON_TEXT_STRUCTURE.begin(), NON_TEXT_STRUCTURE.end(), structure) ==
                          NON_TEXT_STRUCTURE.end()};
  }
  return *last_kind_;
}

bool ChunkInputFilter::keeps_whole(std::string_view structure) const {
  const Kind& kind = kind_of(structure);
  return whole_ || (!kind.excluded && !kind.text);
}

bool ChunkInputFilter::keeps_declared(std::string_view structure) const {
  return keeps_whole(structure) || (!kind_of(structure).excluded && !seen_first_);
}

bool ChunkInputFilter::reads_metadata(std::string_view structure) const {
  return whole_ || !kind_of(structure).excluded;
}

// Whether a record's metadata is already what `keep` makes of a later text element: empty
// declared fields, then only keys the call reads (a caller that read just those built it so).
bool ChunkInputFilter::in_kept_form(const model::ElementMetadata& metadata) {
  if (!metadata.source().empty() || !metadata.source_type().empty() || !metadata.loaded_datetime().empty())
    return false;
  for (const auto& [key, value] : metadata.model_dump().items())
    if (!is_declared(key) && !reads_key(key)) return false;
  return true;
}

bool ChunkInputFilter::reads_key(std::string_view key) {
  return std::find(kEnricherKeys.begin(), kEnricherKeys.end(), key) != kEnricherKeys.end();
}

const std::array<std::string_view, 6>& ChunkInputFilter::read_keys() { return kEnricherKeys; }

model::Element ChunkInputFilter::keep_as_read(model::Element element) {
  seen_first_ = seen_first_ || !kind_of(element.structure).excluded;
  return element;
}

model::Element ChunkInputFilter::keep(model::Element element) {
  const Kind& kind = kind_of(element.structure);
  const bool excluded = kind.excluded;
  const bool text = kind.text;
  const bool first = !excluded && !seen_first_;
  seen_first_ = seen_first_ || !excluded;
  if (whole_ || (!excluded && !text)) return element;
  if (!first && !excluded && in_kept_form(element.metadata)) return element;
  Json all = std::move(element.metadata).model_dump();
  // The first element the call works on gives every chunk its source, type and date; no other
  // text element's are read. (The record is built at its final size: records of a large input
  // add up.)
  Json kept = Json::object();
  auto& members = kept.get_ref<Json::object_t&>();
  for (const char* field : {"source", "source_type", "loaded_datetime"})
    members.emplace_back(field, first ? std::move(all[field]) : Json(std::string()));
  if (!excluded) {
    for (auto& [key, value] : all.items())
      if (!is_declared(key) && std::find(kEnricherKeys.begin(), kEnricherKeys.end(), key) != kEnricherKeys.end())
        members.emplace_back(key, std::move(value));
  }
  element.metadata = model::ElementMetadata::from_json(std::move(kept));
  return element;
}

}  // namespace sorvane::chunker::structured_element
