#pragma once
// The Chroma vector store in client mode: the same records as the local store, kept by a
// Chroma server and spoken to over its REST API (/api/v1/collections...). Metadata filters on
// "metadata.<key>" become "where" conditions on <key>; ordering, which the server lacks, is
// done here over the matching records. A missing collection raises
// ValueError("Collection <name> does not exist.").

#include <atomic>
#include <memory>
#include <string>

#include "platform/datastore/vector_data_store.hpp"

namespace sorvane::platform::datastore {

struct ChromaHttpSettings {
  std::string url;  // "http://host:port"
  std::string collection_name;
  std::string tenant = "default_tenant";
  std::string database = "default_database";
  double timeout_seconds = 30;

  // The address of a Chroma server: "http://<host>:<port>", "https://" when `ssl`.
  static std::string server_url(const std::string& host, int port, bool ssl);
};

class ChromaHttpDataStore : public VectorDataStore {
 public:
  ChromaHttpDataStore(ChromaHttpSettings settings, std::shared_ptr<const inference::EmInvoker> embedder);
  std::string engine() const override { return "chroma"; }
  void create(const std::vector<ChunkRecord>& records) override;
  DeleteAnswer remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) override;
  void update_metadata(const Json& patch, const std::optional<Filter>& filter) override;
  std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) override;
  std::int64_t count(const std::optional<Filter>& filter) override;
  std::vector<ChunkRecord> retrieve_ids(const std::vector<std::string>& ids) override;
  // Holds no connection open between calls: only refuses the calls that follow.
  void close() override { closed_ = true; }

  // The "where" document of a filter, or null for none.
  static Json where_of(const std::optional<Filter>& filter);

 private:
  Json send(const std::string& method, const std::string& path, const Json& body);
  std::string collection_id(bool create);
  std::vector<ChunkRecord> matching(const std::optional<Filter>& filter);
  // The records the collection's get answers for a request body.
  std::vector<ChunkRecord> records_of(const Json& body);

  ChromaHttpSettings settings_;
  std::shared_ptr<const inference::EmInvoker> embedder_;
  std::string collection_id_;
  std::atomic<bool> closed_ = false;
};

}  // namespace sorvane::platform::datastore
