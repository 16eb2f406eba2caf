#pragma once
// The full-text capability of a data store: reads its chunk records by filter.

#include <memory>
#include <optional>
#include <vector>

#include "platform/datastore/vector_data_store.hpp"

namespace sorvane::platform::datastore {

class FulltextCapability {
 public:
  explicit FulltextCapability(std::shared_ptr<VectorDataStore> store) : store_(std::move(store)) {}

  // The matching records, honouring the options.
  std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) const {
    return store_->retrieve(filter, options);
  }

 private:
  std::shared_ptr<VectorDataStore> store_;
};

}  // namespace sorvane::platform::datastore
