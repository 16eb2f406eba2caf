/*
 * Fills in chunk relation metadata for element lists that lack it. `generate` first answers
 * std::nullopt for a list with nothing to do, then settles a single file id for the whole list and
 * runs `assign_metadata` on its own converted records. That step goes through `call_step`, so a
 * replacement takes effect there, and whatever it leaves in the records is converted back and
 * returned.
 */
#include "sorvane/data_generator/chunk_relation_metadata_data_generator.hpp"

#include "sorvane/chunker/chunk_relations.hpp"
#include "base/json_values.hpp"
#include "base/uuid4.hpp"

namespace sorvane::data_generator {

namespace {

// Only null and "" count as missing: 0, false or an empty array is still used as a file id.
bool given(const Json& value) { return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty()); }

}  // namespace

ChunkRelationMetadataDataGenerator::ChunkRelationMetadataDataGenerator(std::string logger_name)
    : logger_(platform::logging::LoggerManager().get_logger(logger_name)) {}

std::optional<Json> ChunkRelationMetadataDataGenerator::generate(const Json& elements, const Json& options) {
  logger_.info("Starting chunk relation metadata data generator.");
  if (elements.is_null() || (elements.is_array() && elements.empty())) {
    logger_.info("Input elements are empty. Skipping chunk relation metadata assignment.");
    return std::nullopt;
  }
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  if (records.empty()) return std::nullopt;
  // Only the first record decides. One missing key there means that every element is written,
  // including later ones that already carry relation keys.
  bool has_relations = true;
  for (std::string_view field : CHUNK_RELATION_FIELDS)
    if (!records.front().metadata.contains(std::string(field))) has_relations = false;
  if (has_relations) {
    logger_.info("Chunk relation metadata already exists. Skipping assignment.");
    return std::nullopt;
  }

  // The option wins over the id stored on the first element; a stored null still leads to a
  // generated id.
  Json file_id = nullptr;
  if (options.is_object() && options.contains("file_id") && given(options["file_id"])) {
    file_id = options["file_id"];
  } else if (const Json* stored = records.front().metadata.find("file_id")) {
    file_id = *stored;
  }
  if (file_id.is_null()) {
    std::string generated = base::uuid4();
    std::erase(generated, '-');
    file_id = generated;
    logger_.info("No file_id provided. Generated UUID: %s", generated);
  }

  common::call_step<&ChunkRelationMetadataDataGenerator::assign_metadata>(*this, records, file_id);
  logger_.info("Successfully assigned chunk relation metadata to %d elements.", records.size());
  return model::Element::to_list_dict(std::move(records));
}

void ChunkRelationMetadataDataGenerator::assign_metadata(std::vector<model::Element>& elements,
                                                         const Json& file_id) const {
  // The file id as the host's str() shows it, as the structured chunker names its chunks: the
  // same value gives the same ids on every call.
  const chunker::ChunkRelations relations(file_id, host_str(file_id) + "-ChunkRelationMetadataDataGenerator",
                                          elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    relations.apply(i, elements[i].metadata);
    // The cast stores `order` as a floating-point JSON number, so 3 becomes 3.0.
    elements[i].metadata.set("order", static_cast<double>(relations.links(i).number));
  }
}

}  // namespace sorvane::data_generator
