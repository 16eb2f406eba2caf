/*
 * Splits a file's elements into parallel lists of texts and chunk ids, inserts them into the
 * LightRAG store and then links the file to those ids. Indexing and deletion turn exceptions
 * derived from std::exception into failed results, while initialize lets them through.
 */
#include "sorvane/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include <exception>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::indexer::graph {

void LightRAGGraphRAGIndexer::initialize() { store_.ensure_initialized(); }

Json LightRAGGraphRAGIndexer::index_file_chunks(const Json& elements, const Json& file_id) {
  try {
    // Only an empty list or object ends here; other values, null included, go on to the parser.
    if ((elements.is_array() || elements.is_object()) && elements.empty()) return indexing_result(true, "", 0);
    std::vector<std::string> texts;
    std::vector<Json> ids;
    for (auto& record : model::Element::from_list_dict(elements)) {
      const Json* chunk_id = record.metadata.find("chunk_id");
      // A chunk without an id stops the file before anything reaches the store.
      if (chunk_id == nullptr) throw AttributeError("'ElementMetadata' object has no attribute 'chunk_id'");
      // Id and text are added in the same pass, so position i of both lists belongs to one
      // element, as the store's insert requires.
      ids.push_back(*chunk_id);
      texts.push_back(std::move(record.text));
    }
    // The insert comes first, so a failure in it leaves the file unlinked. If the linking fails,
    // the insert is not undone and the result is a failure.
    store_.insert(texts, ids);
    store_.map_file_id_to_chunk_ids(file_id, ids);
    return indexing_result(true, "", elements.size());
  } catch (const std::exception&) {
    return indexing_result(false, failure_text(std::current_exception()), 0);
  }
}

Json LightRAGGraphRAGIndexer::delete_file_chunks(const Json& file_id) {
  try {
    store_.delete_by_document_id(file_id);
    return graph_result(true, "");
  } catch (const std::exception&) {
    return graph_result(false, failure_text(std::current_exception()));
  }
}

Json LightRAGGraphRAGIndexer::delete_chunk(const Json& chunk_id) {
  try {
    store_.delete_chunk(chunk_id);
    return graph_result(true, "");
  } catch (const std::exception&) {
    return graph_result(false, failure_text(std::current_exception()));
  }
}

}  // namespace sorvane::indexer::graph
