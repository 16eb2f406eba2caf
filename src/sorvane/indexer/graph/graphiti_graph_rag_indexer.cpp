/*
 * Turns element dictionaries into chunks, hands them to the Graphiti store and answers with result
 * objects. The indexing entry points end in index_file_chunks, which parses the elements, builds
 * the chunks through the replaceable create_chunks step and makes one insert per call. Exceptions
 * derived from std::exception become failed results there and in the delete methods, while other
 * exceptions pass through. Checks of identifiers in index, index_chunk and remove run outside such
 * a handler, so their errors reach the caller.
 */
#include "sorvane/indexer/graph/graphiti_graph_rag_indexer.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::indexer::graph {

namespace {

// The member of a dictionary, or `fallback` when it lacks it; AttributeError for a value that is
// no dictionary, as a lookup with get() would give.
Json member(const Json& object, const char* key, Json fallback = nullptr) {
  if (!object.is_object()) throw AttributeError("'" + host_type_name(object) + "' object has no attribute 'get'");
  const auto it = object.find(key);
  // A key that is present with a null value gives null, not the fallback.
  return it == object.end() ? fallback : *it;
}

}  // namespace

GraphitiGraphRAGIndexer::GraphitiGraphRAGIndexer(GraphitiGraphStore& store) : store_(store), logger_(LOGGER_NAME) {}

void GraphitiGraphRAGIndexer::check_index_name(const Json& index_name) {
  if (index_name.is_null() || (index_name.is_string() && index_name.get_ref<const std::string&>().empty()))
    throw ValueError(
        "GraphitiGraphRAGIndexer requires graph_store.index_name to be a non-empty string. It maps to Graphiti's "
        "group_id for namespace isolation. Without it, similarity search runs against all entities in the database, "
        "which causes embedding dimension mismatch errors when multiple embedding models have been used.");
}

Json GraphitiGraphRAGIndexer::index(const Json& elements, Json options) {
  // The options are a copy of the caller's, so the erasing below does not reach the caller. A
  // value that is no object becomes an empty one, which then fails the identifier check.
  if (!options.is_object()) options = Json::object();
  Json file_id = member(options, "file_id"), document_id = member(options, "document_id");
  // Both identifiers are taken out after being read; otherwise index_file_chunks would pass them
  // on to the store as keyword options.
  options.erase("file_id");
  options.erase("document_id");
  logger_.info("Indexing elements with file_id: %s, document_id: %s", display_text(file_id), display_text(document_id));
  if (!is_truthy(file_id) && !is_truthy(document_id))
    throw ValueError("Missing required keyword argument: 'file_id' or 'document_id'");
  // file_id wins when both are given; an empty file_id with document_id "d1" indexes under "d1".
  return index_file_chunks(elements, is_truthy(file_id) ? file_id : document_id, options);
}

// Keeps the order of the elements and gives one chunk for each, which index_file_chunks checks.
// One element without a usable chunk_id throws, so no partial list is returned.
std::vector<GraphChunk> GraphitiGraphRAGIndexer::create_chunks(const std::vector<model::Element>& elements,
                                                               const Json& file_id) const {
  std::vector<GraphChunk> chunks;
  for (const auto& record : elements) {
    const Json* chunk_id = record.metadata.find("chunk_id");
    if (chunk_id == nullptr || !is_truthy(*chunk_id))
      throw ValueError("Element must have metadata with 'chunk_id' field");
    GraphChunk chunk;
    chunk.id = *chunk_id;
    chunk.content = record.text;
    chunk.metadata["document_id"] = file_id;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The elements are parsed, and the chunks built and counted, before the single insert, so a
// failure in those steps leaves the store untouched. A failed result carries total 0.
Json GraphitiGraphRAGIndexer::index_file_chunks(const Json& elements, const Json& file_id, const Json& options) {
  try {
    if (!is_truthy(elements)) return indexing_result(true, "", 0);
    const std::vector<model::Element> records = model::Element::from_list_dict(elements);
    // Called through the step table rather than directly, so that a subclass's replacement of the
    // step takes effect.
    const std::vector<GraphChunk> chunks = common::call_step<&GraphitiGraphRAGIndexer::create_chunks>(*this, records, file_id);
    // The result counts the elements: a replacement must give one chunk for each.
    if (chunks.size() != records.size())
      throw ValueError("_create_chunks returned " + std::to_string(chunks.size()) + " chunks for " +
                       std::to_string(records.size()) + " elements");
    // The chunks are this method's own argument to insert, so an option of the same name is
    // refused before the store is called.
    refuse_given_twice(options, "insert", "chunks");
    store_.insert(chunks, options.is_object() ? options : Json::object());
    return indexing_result(true, "", elements.size());
  } catch (const std::exception&) {
    return indexing_result(false, failure_text(std::current_exception()), 0);
  }
}

Json GraphitiGraphRAGIndexer::index_chunks(const Json& elements, const Json& options) {
  try {
    if (!is_truthy(elements)) return indexing_result(true, "", 0);
    if (!elements.is_array()) throw TypeError("elements must be a list, not " + host_type_name(elements));
    // A vector of pairs keeps the first-seen order that a sorted map would lose. Elements with
    // file ids b, a, b give the group b with two elements, then a with one.
    std::vector<std::pair<Json, Json>> groups;  // file id -> its elements, in first-seen order
    for (const auto& element : elements) {
      // Missing metadata counts as an empty object and so ends in the ValueError below; metadata
      // that is no dictionary gives an AttributeError. Either becomes a failed result. Grouping is
      // finished before the first insert, so one bad element keeps the whole call out of the
      // store.
      const Json file_id = member(member(element, "metadata", Json::object()), "file_id");
      if (!is_truthy(file_id)) throw ValueError("Each element must have metadata with 'file_id' field");
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == file_id; });
      if (group == groups.end()) {
        groups.emplace_back(file_id, Json::array());
        group = std::prev(groups.end());
      }
      group->second.push_back(element);
    }
    std::int64_t total = 0;
    for (const auto& [file_id, group] : groups) {
      Json answer = index_file_chunks(group, file_id, options);
      // index_file_chunks reports ordinary failures in its answer instead of throwing, so success
      // has to be tested here. Groups inserted earlier are not undone, and the answer returned is
      // that of the failing group.
      if (!answer["success"].get<bool>()) return answer;
      total += answer["total"].get<std::int64_t>();
    }
    return indexing_result(true, "", total);
  } catch (const std::exception&) {
    return indexing_result(false, failure_text(std::current_exception()), 0);
  }
}

Json GraphitiGraphRAGIndexer::index_chunk(const Json& element, const Json& options) {
  const Json metadata = member(element, "metadata", Json::object());
  const Json file_id = member(metadata, "file_id");
  // Thrown to the caller, whereas index_chunks reports the same condition in its result.
  if (!is_truthy(file_id)) throw ValueError("Element must have metadata with 'file_id' field");
  // Wrapped in a list of one because index_file_chunks takes a list; the total in its answer is
  // replaced by the chunk_id below.
  Json answer = index_file_chunks(Json::array({element}), file_id, options);
  Json out = graph_result(answer["success"].get<bool>(), answer["error_message"].get<std::string>());
  // The id is given back only on success; a failed result holds null under this key.
  out["chunk_id"] = answer["success"].get<bool>() ? member(metadata, "chunk_id") : Json();
  return out;
}

Json GraphitiGraphRAGIndexer::delete_file_chunks(const Json& file_id, const Json& options) {
  try {
    // The file id is passed to the store as document_id, so an option of that name would collide
    // with it.
    refuse_given_twice(options, "delete_by_document_id", "document_id");
    store_.delete_by_document_id(file_id, options.is_object() ? options : Json::object());
    return graph_result(true, "");
  } catch (const std::exception&) {
    return graph_result(false, failure_text(std::current_exception()));
  }
}

Json GraphitiGraphRAGIndexer::delete_chunk(const Json& chunk_id) {
  try {
    store_.delete_by_chunk_id(chunk_id);
    return graph_result(true, "");
  } catch (const std::exception&) {
    return graph_result(false, failure_text(std::current_exception()));
  }
}

Json GraphitiGraphRAGIndexer::remove(const Json& file_id, const Json& chunk_id, const Json& entity_id) {
  // Counts the values that are not null, so an empty string counts as given: file_id "" with
  // chunk_id "c1" makes 2 and is refused.
  const int given = !file_id.is_null() + !chunk_id.is_null() + !entity_id.is_null();
  if (given == 0) throw ValueError("Must provide exactly one of: file_id, chunk_id, entity_id");
  if (given > 1) throw ValueError("Cannot provide multiple deletion parameters simultaneously");
  if (is_truthy(file_id)) return delete_file_chunks(file_id, Json::object());
  if (is_truthy(chunk_id)) return delete_chunk(chunk_id);
  if (is_truthy(entity_id)) {
    logger_.warning("Entity deletion not supported for entity_id=" + display_text(entity_id) +
                    ". Use chunk_id or file_id instead.");
    return graph_result(false, "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
  }
  // Reached when the one identifier given is empty, such as "": the store is not called and the
  // answer is a success.
  return graph_result(true, "");
}

}  // namespace sorvane::indexer::graph
