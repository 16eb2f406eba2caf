#pragma once
// A Chroma data store as a caller describes it: kept locally (in memory, or in SQLite under
// persist_directory) unless the host of a Chroma server is named, in which case the records
// live on that server and the local settings are not used.

#include <memory>
#include <optional>
#include <string>

#include "platform/datastore/vector_data_store.hpp"
#include "platform/inference/em_invoker.hpp"

namespace sorvane::platform::datastore {

struct ChromaStoreOptions {
  std::string collection_name;
  std::string persist_directory;  // empty: in memory for the life of the store
  std::optional<std::string> host;
  int port = 8000;
  bool ssl = false;
  std::string tenant = "default_tenant";
  std::string database = "default_database";

  // The store the options describe, embedding with `embedder`.
  std::shared_ptr<VectorDataStore> open(std::shared_ptr<const inference::EmInvoker> embedder) const;
};

}  // namespace sorvane::platform::datastore
