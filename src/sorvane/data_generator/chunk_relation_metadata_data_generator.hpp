#pragma once
// Treats every element of a list as one self-contained chunk and writes the chunk relation
// keys the indexers key on (file id, chunk id, neighbours, parent, children) plus `order`.
// A list whose first element already carries the six relation keys (a chunker's output) is
// passed through untouched.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/chunker/chunk_relations.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::data_generator {

// The relation keys, as every chunker names them.
inline constexpr const auto& CHUNK_RELATION_FIELDS = chunker::ChunkRelations::KEYS;

class ChunkRelationMetadataDataGenerator : public BaseDataGenerator {
 public:
  // `logger_name`: the name of the instance's class (a subclass's own name when derived).
  explicit ChunkRelationMetadataDataGenerator(std::string logger_name = "ChunkRelationMetadataDataGenerator");

  // Reads the option "file_id"; every other option is ignored.
  std::optional<Json> generate(const Json& elements, const Json& options) override;

  // Writes the relation keys and `order` into each element's metadata, in place; `file_id`
  // is used in its text form. `generate` returns what this step leaves in `elements`.
  void assign_metadata(std::vector<model::Element>& elements, const Json& file_id) const;

  const platform::logging::Logger& logger() const { return logger_; }

 private:
  platform::logging::Logger logger_;
};

}  // namespace sorvane::data_generator

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<data_generator::ChunkRelationMetadataDataGenerator> =
    step_table(step<&data_generator::ChunkRelationMetadataDataGenerator::assign_metadata>("_assign_metadata",
                                                                                         {"elements", "file_id"}));

}  // namespace sorvane::common
