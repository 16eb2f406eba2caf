#pragma once
// A vector data store kept locally in SQLite, in named collections: each record holds its id,
// text, metadata and embedding. Reading, counting, updating or deleting in a collection that
// was never written raises ValueError("Collection <name> does not exist.").

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/datastore/vector_data_store.hpp"

namespace sorvane::platform::datastore {

struct ChromaSettings {
  std::string collection_name;
  std::string persist_directory;  // empty: in memory for the life of the store
};

class ChromaDataStore : public VectorDataStore {
 public:
  ChromaDataStore(ChromaSettings settings, std::shared_ptr<const inference::EmInvoker> embedder);
  ~ChromaDataStore() override;
  ChromaDataStore(const ChromaDataStore&) = delete;
  ChromaDataStore& operator=(const ChromaDataStore&) = delete;

  std::string engine() const override { return "chroma"; }
  void create(const std::vector<ChunkRecord>& records) override;
  void create_unembedded(const std::vector<ChunkRecord>& records) override;
  DeleteAnswer remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) override;
  void update_metadata(const Json& patch, const std::optional<Filter>& filter) override;
  std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) override;
  std::int64_t count(const std::optional<Filter>& filter) override;
  std::vector<ChunkRecord> retrieve_ids(const std::vector<std::string>& ids) override;
  // Closes the database: an in-memory store's records are gone with it.
  void close() override;

 private:
  // ValueError once closed; called with `mutex_` held.
  void require_open() const;
  void require_collection();
  // The collection's records in stored order, each as the object a filter reads ("id",
  // "content", "metadata"), without those the filter leaves out.
  std::vector<Json> matching(const std::optional<Filter>& filter);
  void exec(const std::string& sql);
  // `vectors` holds one vector per record; an empty one is stored as no embedding.
  void write(const std::vector<ChunkRecord>& records, const std::vector<inference::Embedding>& vectors);
  // Runs `write` in one transaction: all of it is stored, or none of it.
  template <class Write>
  void in_transaction(Write&& write);

  ChromaSettings settings_;
  std::shared_ptr<const inference::EmInvoker> embedder_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace sorvane::platform::datastore
