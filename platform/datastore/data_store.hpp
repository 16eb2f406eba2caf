#pragma once
// A data store as its callers hold it: the store of chunk records and the capabilities
// switched on for it. A capability is reached only once it is switched on.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/datastore/fulltext_capability.hpp"
#include "platform/datastore/vector_capability.hpp"
#include "platform/datastore/vector_data_store.hpp"

namespace sorvane::platform::datastore {

class DataStore {
 public:
  explicit DataStore(std::shared_ptr<VectorDataStore> store) : store_(std::move(store)) {}
  virtual ~DataStore() = default;

  const std::shared_ptr<VectorDataStore>& store() const { return store_; }
  // The engine the records live in ("elasticsearch", "opensearch", "chroma").
  std::string engine() const { return store_->engine(); }

  void with_vector() { vector_on_ = true; }
  void with_fulltext() { fulltext_on_ = true; }
  // AttributeError naming the call that switches the capability on, until it was made.
  VectorCapability vector() const;
  FulltextCapability fulltext() const;

  // The number of records that match.
  std::int64_t get_size(const std::optional<Filter>& filter) const { return store_->count(filter); }

 private:
  std::shared_ptr<VectorDataStore> store_;
  bool vector_on_ = false;
  bool fulltext_on_ = false;
};

}  // namespace sorvane::platform::datastore
