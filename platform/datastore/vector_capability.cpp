#include "platform/datastore/vector_capability.hpp"

#include <algorithm>

#include "base/errors.hpp"

namespace sorvane::platform::datastore {

void VectorCapability::create(const std::vector<ChunkRecord>& records) const { store_->create(records); }

DeleteAnswer VectorCapability::remove(const std::optional<Filter>& filter,
                                      const std::optional<std::string>& conflicts) const {
  return store_->remove(filter, conflicts == "proceed");
}

void VectorCapability::update(const std::vector<std::string>& fields, const std::function<Json()>& metadata,
                              const std::optional<Filter>& filter) const {
  // A record's id and text are what it was embedded and found by; changing them in place
  // would leave its vector describing other content.
  for (const auto& field : fields)
    if (field != "metadata") throw ValueError("Only the metadata of stored chunks can be updated");
  if (std::find(fields.begin(), fields.end(), "metadata") == fields.end()) return;
  const Json patch = metadata();
  if (!patch.is_object()) throw TypeError("The metadata update must be a dict");
  store_->update_metadata(patch, filter);
}

}  // namespace sorvane::platform::datastore
