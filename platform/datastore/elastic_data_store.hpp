#pragma once
// A vector data store in an Elasticsearch or OpenSearch index, spoken to over its REST API:
// _bulk to write, _search with term filters, sort, from and size to read, _count,
// _delete_by_query and _update_by_query. Requests are built as JSON documents, never by
// splicing values into query text. A missing index raises StoreError NotFound.

#include <memory>
#include <string>

#include "platform/datastore/vector_data_store.hpp"

namespace sorvane::platform::datastore {

struct ElasticSettings {
  std::string engine = "elasticsearch";  // or "opensearch": the error kinds differ by engine
  std::string url;
  std::string index_name;
  std::string api_key;   // "Authorization: ApiKey <key>" when set
  std::string username;  // basic authentication when set
  std::string password;
  double timeout_seconds = 30;
  std::size_t max_body_bytes = 256u << 20;
};

class ElasticDataStore : public VectorDataStore {
 public:
  ElasticDataStore(ElasticSettings settings, std::shared_ptr<const inference::EmInvoker> embedder);
  std::string engine() const override { return settings_.engine; }
  void create(const std::vector<ChunkRecord>& records) override;
  void create_unembedded(const std::vector<ChunkRecord>& records) override;
  DeleteAnswer remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) override;
  void update_metadata(const Json& patch, const std::optional<Filter>& filter) override;
  std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) override;
  std::int64_t count(const std::optional<Filter>& filter) override;
  std::vector<ChunkRecord> retrieve_ids(const std::vector<std::string>& ids) override;

  // The records of a _search answer; ValueError for an answer of another shape.
  static std::vector<ChunkRecord> read_search_hits(const Json& answer, const std::string& engine);

  // The query document of a filter: term conditions under a bool filter.
  static Json query_of(const std::optional<Filter>& filter);

 private:
  Json send(const std::string& method, const std::string& path, const std::string& body,
            const std::string& content_type = "application/json");
  void ensure_index();
  // `vectors` holds one vector per record; an empty one is left out of the document.
  void write(const std::vector<ChunkRecord>& records, const std::vector<inference::Embedding>& vectors);

  ElasticSettings settings_;
  std::shared_ptr<const inference::EmInvoker> embedder_;
  bool index_ready_ = false;
};

}  // namespace sorvane::platform::datastore
