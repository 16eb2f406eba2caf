#pragma once
// The vector capability of a data store: writes, deletes and patches the chunk records of the
// store it is opened on, checking what a caller asks for before the store is touched.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/datastore/vector_data_store.hpp"

namespace sorvane::platform::datastore {

class VectorCapability {
 public:
  explicit VectorCapability(std::shared_ptr<VectorDataStore> store) : store_(std::move(store)) {}
  virtual ~VectorCapability() = default;

  const std::shared_ptr<VectorDataStore>& store() const { return store_; }

  // Writes each record under its id (overwriting), embedding its content.
  void create(const std::vector<ChunkRecord>& records) const;

  // Removes every matching record. `conflicts` "proceed" carries on past records changed
  // meanwhile (a search engine's version conflicts); any other word or none stops at them.
  DeleteAnswer remove(const std::optional<Filter>& filter, const std::optional<std::string>& conflicts) const;

  // `fields`: the names of the stored fields the caller wants to change; only "metadata" can
  // be (ValueError naming the rule for any other). When it is among them, `metadata` is called
  // once for the patch, which must be an object (TypeError otherwise), and each of its keys is
  // set in the metadata of every matching record. Without it nothing is changed and `metadata`
  // is not called.
  void update(const std::vector<std::string>& fields, const std::function<Json()>& metadata,
              const std::optional<Filter>& filter) const;

 private:
  std::shared_ptr<VectorDataStore> store_;
};

}  // namespace sorvane::platform::datastore
