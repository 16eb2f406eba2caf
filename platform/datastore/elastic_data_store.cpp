/*
 * Maps the store's calls onto an Elasticsearch-style REST API, leaving filtering, sorting and
 * counting to the server. Filters become query documents through query_of, and requests go out
 * through send, which adds the credentials and turns failures into exceptions. Both ways of
 * creating records meet in write, which makes sure the index exists before its bulk request. The
 * reading calls pass search answers through read_search_hits, which checks their shape while
 * building the records. Writes, deletions and updates ask for a refresh, so searches that follow
 * can see them.
 */
#include "platform/datastore/elastic_data_store.hpp"

#include <algorithm>

#include "platform/http/http_client.hpp"
#include "base/base64.hpp"
#include "base/python_json.hpp"
#include "base/stored_json.hpp"

namespace sorvane::platform::datastore {

namespace {

// A request body; a filter's text that is not UTF-8 is refused here, as the answer could not
// give it back.
std::string request_text(const Json& body) { return base::stored_json_text(body, "a request to the store"); }

// Field names are used whole, "metadata." included, since metadata is stored as an object inside
// the document. An And of two leaves becomes {"bool": {"filter": [{"term": ...}, {"term": ...}]}},
// where both must hold and no relevance score is computed.
Json term_query(const Filter& filter) {
  if (filter.op == Filter::Op::And) {
    Json conditions = Json::array();
    for (const auto& child : filter.children) conditions.push_back(term_query(child));
    return Json{{"bool", {{"filter", conditions}}}};
  }
  return Json{{"term", {{filter.field, filter.value}}}};
}

}  // namespace

ElasticDataStore::ElasticDataStore(ElasticSettings settings, std::shared_ptr<const inference::EmInvoker> embedder)
    : settings_(std::move(settings)), embedder_(std::move(embedder)) {
  // Read from settings_, as the parameter has been moved from. The URL must be non-empty before
  // its last character is looked at to strip trailing slashes.
  if (settings_.url.empty()) throw ValueError("url is required");
  if (settings_.index_name.empty()) throw ValueError("index_name is required");
  while (settings_.url.back() == '/') settings_.url.pop_back();
}

// No filter means match_all, so a remove without a filter deletes every document in the index.
Json ElasticDataStore::query_of(const std::optional<Filter>& filter) {
  if (!filter) return Json{{"match_all", Json::object()}};
  return term_query(*filter);
}

// Takes the body as finished text rather than JSON because a bulk request is a series of JSON
// lines, not one document. A returned answer is guaranteed to be an object, so callers can look up
// keys directly.
Json ElasticDataStore::send(const std::string& method, const std::string& path, const std::string& body,
                            const std::string& content_type) {
  http::Request request;
  request.method = method;
  request.url = settings_.url + path;
  request.body = body;
  request.headers.push_back({"Content-Type", content_type});
  // An API key takes precedence: when both are set, the username and password are not sent. With
  // neither, the request carries no Authorization header.
  if (!settings_.api_key.empty()) request.headers.push_back({"Authorization", "ApiKey " + settings_.api_key});
  else if (!settings_.username.empty())
    request.headers.push_back(
        {"Authorization", "Basic " + base::base64_encode(settings_.username + ":" + settings_.password)});
  request.timeout_seconds = settings_.timeout_seconds;
  request.max_body_bytes = settings_.max_body_bytes;
  http::Response response;
  try {
    response = http::default_client()->send(request);
  } catch (const http::RequestError& error) {
    using Kind = http::RequestError::Kind;
    const auto kind = error.kind() == Kind::Connection ? StoreError::Kind::Connection
                      : error.kind() == Kind::Timeout  ? StoreError::Kind::Timeout
                                                       : StoreError::Kind::Other;
    // The client's messages already leave out the address's user-info.
    throw StoreError(kind, settings_.engine, error.what());
  }
  // Read as the host reads JSON: integers beyond 64 bits come back with all their digits.
  std::optional<Json> parsed = base::try_parse_json_exact(response.body);
  // A body that does not parse is held as a discarded value, so an error page that is not JSON
  // still yields a StoreError with its status.
  Json answer = parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
  if (response.status >= 400) {
    std::string type, reason;
    if (!answer.is_discarded() && answer.is_object() && answer.contains("error")) {
      type = inference::text_member(answer["error"], "type");
      reason = inference::text_member(answer["error"], "reason");
    }
    // Builds, for example, "404 index_not_found_exception: no such index". The error type has to
    // stay in this text, as ensure_index searches it to recognise an existing index.
    const std::string message = std::to_string(response.status) + (type.empty() ? "" : " " + type) +
                                (reason.empty() ? "" : ": " + reason);
    throw StoreError(response.status == 404 ? StoreError::Kind::NotFound : StoreError::Kind::Other, settings_.engine,
                     message);
  }
  if (answer.is_discarded() || !answer.is_object())
    throw ValueError(settings_.engine + " answered with malformed JSON");
  return answer;
}

// Sends the index and its mapping once per store object; later writes skip the request because of
// index_ready_.
void ElasticDataStore::ensure_index() {
  if (index_ready_) return;
  // Strings are exact-match keywords so that term filters on identifiers find them; the text
  // itself stays searchable.
  Json mapping = {{"mappings",
                   {{"dynamic_templates",
                     Json::array({{{"strings", {{"match_mapping_type", "string"}, {"mapping", {{"type", "keyword"}}}}}}})},
                    {"properties", {{"text", {{"type", "text"}}}}}}}};
  try {
    send("PUT", "/" + http::percent_encoded(settings_.index_name), request_text(mapping));
  } catch (const StoreError& error) {
    // An index that is already there is as good as a newly made one, and its existing mapping is
    // left as it is. Any other failure is passed on.
    if (std::string(error.what()).find("resource_already_exists_exception") == std::string::npos) throw;
  }
  // Set only after success, so a failed attempt is repeated at the next write.
  index_ready_ = true;
}

// Embedding finishes before write is called, so if it fails, neither the index nor any record has
// been touched.
void ElasticDataStore::create(const std::vector<ChunkRecord>& records) {
  if (records.empty()) return;
  std::vector<std::string> texts;
  texts.reserve(records.size());
  for (const auto& record : records) texts.push_back(record.content);
  // One vector per record, in record order, is what write relies on; without an embedder the empty
  // vectors keep the lengths equal.
  write(records, embedder_ ? embedder_->embed(texts) : std::vector<inference::Embedding>(records.size()));
}

void ElasticDataStore::create_unembedded(const std::vector<ChunkRecord>& records) {
  if (records.empty()) return;
  write(records, std::vector<inference::Embedding>(records.size()));
}

// Each record adds two lines, an action naming the index and id, then the document. The newline
// after the last line is required by the bulk format. The "index" action overwrites a document
// that has the same id.
void ElasticDataStore::write(const std::vector<ChunkRecord>& records, const std::vector<inference::Embedding>& vectors) {
  ensure_index();
  std::string body;
  for (size_t i = 0; i < records.size(); ++i) {
    const Json action = {{"index", {{"_index", settings_.index_name}, {"_id", records[i].id}}}};
    body += base::stored_json_text(action, "a chunk") + "\n";
    Json document = {{"text", records[i].content}, {"metadata", records[i].metadata}};
    if (!vectors[i].empty()) document["vector"] = vectors[i];
    body += base::stored_json_text(document, "a chunk") + "\n";
  }
  const Json answer = send("POST", "/_bulk?refresh=true", body, "application/x-ndjson");
  // A bulk request can succeed as a whole while single items fail, so the status checked in send
  // is not enough. The first failed item supplies the message; other items of the same request may
  // already be stored.
  if (answer.contains("errors") && answer["errors"] != false) {
    std::string reason = "bulk write failed";
    const Json items = answer.contains("items") && answer["items"].is_array() ? answer["items"] : Json::array();
    for (const auto& item : items) {
      // Each item normally wraps its result under the name of its action, "index" here; an item
      // without that key is examined directly.
      const Json& action = item.is_object() && item.contains("index") ? item["index"] : item;
      if (action.is_object() && action.contains("error")) {
        const Json& error = action["error"];
        reason = error.is_object() ? inference::text_member(error, "type") + ": " + inference::text_member(error, "reason")
                                   : base::python_json_dumps_compact(error, false);
        break;
      }
    }
    throw StoreError(StoreError::Kind::Other, settings_.engine, reason);
  }
}

// With conflicts=proceed, documents that changed while the deletion ran are counted and passed
// over; without it, the first such conflict stops the deletion.
DeleteAnswer ElasticDataStore::remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) {
  std::string path = "/" + http::percent_encoded(settings_.index_name) + "/_delete_by_query?refresh=true";
  if (proceed_on_conflicts) path += "&conflicts=proceed";
  const Json answer = send("POST", path, request_text(Json{{"query", query_of(filter)}}));
  DeleteAnswer result;
  if (!answer.is_object()) {
    result.counted = false;
    return result;
  }
  if (answer.contains("deleted")) result.deleted = answer["deleted"];
  if (answer.contains("version_conflicts") && answer["version_conflicts"].is_number_integer())
    result.version_conflicts = answer["version_conflicts"].get<std::int64_t>();
  return result;
}

// A hit must have a string "_id", while "_source", "text" and "metadata" may be absent and then
// leave the record's defaults. A part that is present with the wrong type makes the whole answer
// fail instead of dropping that one hit.
std::vector<ChunkRecord> ElasticDataStore::read_search_hits(const Json& answer, const std::string& engine) {
  const auto malformed = [&] { return ValueError(engine + " answered with malformed JSON"); };
  if (!answer.is_object() || !answer.contains("hits") || !answer["hits"].is_object()) throw malformed();
  const Json& hits = answer["hits"];
  // An answer without the inner list is read as no results, unlike one without the outer "hits"
  // object, which is refused.
  if (!hits.contains("hits")) return {};
  if (!hits["hits"].is_array()) throw malformed();
  std::vector<ChunkRecord> records;
  for (const auto& hit : hits["hits"]) {
    if (!hit.is_object() || !hit.contains("_id") || !hit["_id"].is_string()) throw malformed();
    ChunkRecord record;
    record.id = hit["_id"].get<std::string>();
    if (hit.contains("_source")) {
      const Json& source = hit["_source"];
      if (!source.is_object()) throw malformed();
      if (source.contains("text")) {
        if (!source["text"].is_string()) throw malformed();
        record.content = source["text"].get<std::string>();
      }
      if (source.contains("metadata")) {
        if (!source["metadata"].is_object()) throw malformed();
        record.metadata = source["metadata"];
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

void ElasticDataStore::update_metadata(const Json& patch, const std::optional<Filter>& filter) {
  // The patch travels as a script parameter, never as script text.
  const Json body = {
      {"query", query_of(filter)},
      {"script",
       {{"lang", "painless"},
        {"source",
         "if (ctx._source.metadata == null) { ctx._source.metadata = new HashMap(); } "
         "for (entry in params.patch.entrySet()) { ctx._source.metadata[entry.getKey()] = entry.getValue(); }"},
        {"params", {{"patch", patch}}}}}};
  // The script sets each patch key and leaves the others alone, so {"a": 1, "b": 2} patched with
  // {"b": 3} ends as {"a": 1, "b": 3}. conflicts=proceed lets the update continue past a document
  // that changed in the meantime.
  send("POST", "/" + http::percent_encoded(settings_.index_name) + "/_update_by_query?refresh=true&conflicts=proceed",
       request_text(body));
}

std::vector<ChunkRecord> ElasticDataStore::retrieve(const std::optional<Filter>& filter, const QueryOptions& options) {
  // The size is always given because a search without one returns only ten hits; 10000 is the
  // largest result window an index allows by default.
  Json body = {{"query", query_of(filter)}, {"size", options.limit.value_or(10000)}};
  if (options.offset) body["from"] = *options.offset;
  // Sorting on metadata strings works because ensure_index maps them as keywords; analysed text
  // cannot be sorted on by default.
  if (options.order_by) body["sort"] = Json::array({{{*options.order_by, {{"order", "asc"}}}}});
  const Json answer =
      send("POST", "/" + http::percent_encoded(settings_.index_name) + "/_search", request_text(body));
  return read_search_hits(answer, settings_.engine);
}

// Splits the ids into batches, so 2500 ids take three searches and an empty list takes none.
// Records come in the order of the hits within each batch, not in the order of `ids`, and an
// unknown id yields no record.
std::vector<ChunkRecord> ElasticDataStore::retrieve_ids(const std::vector<std::string>& ids) {
  // Far below the most hits one search answers.
  constexpr size_t kIdsPerRequest = 1000;
  std::vector<ChunkRecord> out;
  for (size_t start = 0; start < ids.size(); start += kIdsPerRequest) {
    const size_t end = std::min(ids.size(), start + kIdsPerRequest);
    const Json values(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end)));
    // The size equals the number of ids in the batch, 500 for the last of 2500, so the default of
    // ten hits cannot cut the answer short.
    const Json body = {{"query", {{"ids", {{"values", values}}}}}, {"size", end - start}};
    const Json answer =
        send("POST", "/" + http::percent_encoded(settings_.index_name) + "/_search", request_text(body));
    for (auto& record : read_search_hits(answer, settings_.engine)) out.push_back(std::move(record));
  }
  return out;
}

// The server does the counting, so no documents are transferred; a missing or non-integer count is
// refused rather than read as zero.
std::int64_t ElasticDataStore::count(const std::optional<Filter>& filter) {
  const Json answer =
      send("POST", "/" + http::percent_encoded(settings_.index_name) + "/_count",
           request_text(Json{{"query", query_of(filter)}}));
  if (!answer.contains("count") || !answer["count"].is_number_integer())
    throw ValueError(settings_.engine + " answered with malformed JSON");
  return answer["count"].get<std::int64_t>();
}

}  // namespace sorvane::platform::datastore
