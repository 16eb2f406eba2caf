#pragma once
// A data store of the host (a native store or one written in Python, whose operations may be
// coroutines) seen through the core's store interface, and the host's reading of the failures
// such a store raises.

#include <pybind11/pybind11.h>

#include "platform/datastore/vector_data_store.hpp"
#include "sorvane/indexer/vector/store_failures.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A record as the host's Chunk and back (the host's chunk_id value is the Chunk's id).
py::object host_chunk(const platform::datastore::ChunkRecord& record);
platform::datastore::ChunkRecord host_record(py::handle chunk);

// Calls go through the store's `vector` and `fulltext` capabilities and its `get_size`, as the
// host reaches them (an operation replaced on the instance is the one called). Records and
// filters cross as the host's Chunk and filter objects; values the core holds as handles come
// back as the very objects. The caller holds the GIL and a HeldObjects scope for the values.
// A capability not given is None; using it is an AttributeError.
class HostVectorStore : public platform::datastore::VectorDataStore {
 public:
  HostVectorStore(py::object store, py::object vector, py::object fulltext);

  // The vector capability the store writes through (None when not in use).
  const py::object& vector() const { return vector_; }

  std::string engine() const override;
  void create(const std::vector<platform::datastore::ChunkRecord>& records) override;
  // A native store writes the records without vectors; a store of the host is handed them by
  // its create, as every record.
  void create_unembedded(const std::vector<platform::datastore::ChunkRecord>& records) override;
  platform::datastore::DeleteAnswer remove(const std::optional<platform::datastore::Filter>& filter,
                                           bool proceed_on_conflicts) override;
  void update_metadata(const Json& patch, const std::optional<platform::datastore::Filter>& filter) override;
  std::vector<platform::datastore::ChunkRecord> retrieve(const std::optional<platform::datastore::Filter>& filter,
                                                         const platform::datastore::QueryOptions& options) override;
  std::int64_t count(const std::optional<platform::datastore::Filter>& filter) override;
  std::vector<platform::datastore::ChunkRecord> retrieve_ids(const std::vector<std::string>& ids) override;

 private:
  py::object store_, vector_, fulltext_;
};

// Failures as the host sees them: their str(), their class name, the indexer's tuple of
// retryable exception classes, and the clients' not-found errors.
class HostStoreFailures : public indexer::vector::StoreFailures {
 public:
  explicit HostStoreFailures(py::object retryable);

  std::string text(const std::exception_ptr& error) const override;
  std::string kind(const std::exception_ptr& error) const override;
  bool retryable(const std::exception_ptr& error) const override;
  bool missing_index(const std::exception_ptr& error) const override;

 private:
  py::object retryable_;
};

}  // namespace sorvane::bindings
