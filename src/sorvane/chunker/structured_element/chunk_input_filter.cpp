#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"

#include <algorithm>
#include <array>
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
  excluded_ = std::vector<std::string>(DEFAULT_EXCLUDED_STRUCTURES.begin(), DEFAULT_EXCLUDED_STRUCTURES.end());
  whole_ = static_cast<bool>(enricher.function) || !enricher.signature.callable;
  if (!options.is_object()) return;
  const auto it = options.find("excluded_structures");
  if (it == options.end() || it->is_null()) return;
  if (!it->is_array() || !std::all_of(it->begin(), it->end(), [](const Json& name) { return name.is_string(); })) {
    whole_ = true;
    return;
  }
  excluded_.clear();
  for (const Json& name : *it) excluded_.push_back(name.get<std::string>());
}

model::Element ChunkInputFilter::keep(model::Element element) const {
  const bool excluded = std::find(excluded_.begin(), excluded_.end(), element.structure) != excluded_.end();
  const bool text = std::find(NON_TEXT_STRUCTURE.begin(), NON_TEXT_STRUCTURE.end(), element.structure) ==
                    NON_TEXT_STRUCTURE.end();
  if (whole_ || (!excluded && !text)) return element;
  Json all = std::move(element.metadata).model_dump();
  model::ElementMetadata kept(std::move(all["source"].get_ref<std::string&>()),
                              std::move(all["source_type"].get_ref<std::string&>()),
                              std::move(all["loaded_datetime"].get_ref<std::string&>()));
  if (!excluded) {
    for (auto& [key, value] : all.items())
      if (!is_declared(key) && std::find(kEnricherKeys.begin(), kEnricherKeys.end(), key) != kEnricherKeys.end())
        kept.set(key, std::move(value));
  }
  element.metadata = std::move(kept);
  return element;
}

}  // namespace sorvane::chunker::structured_element
