/*
 * Picks the store by whether a host is set, even an empty one, and copies across just the settings
 * that kind uses. The HTTP branch sends no request here, but its constructor throws ValueError for
 * an empty collection name.
 */
#include "platform/datastore/chroma_store_options.hpp"

#include "platform/datastore/chroma_data_store.hpp"
#include "platform/datastore/chroma_http_data_store.hpp"

namespace sorvane::platform::datastore {

std::shared_ptr<VectorDataStore> ChromaStoreOptions::open(std::shared_ptr<const inference::EmInvoker> embedder) const {
  if (host) {
    ChromaHttpSettings remote;
    remote.url = ChromaHttpSettings::server_url(*host, port, ssl);
    remote.collection_name = collection_name;
    remote.tenant = tenant;
    remote.database = database;
    return std::make_shared<ChromaHttpDataStore>(remote, std::move(embedder));
  }
  ChromaSettings local;
  local.collection_name = collection_name;
  local.persist_directory = persist_directory;
  return std::make_shared<ChromaDataStore>(local, std::move(embedder));
}

}  // namespace sorvane::platform::datastore
