/*
 * Turns the store's calls into JSON requests to a Chroma server and its answers back into chunk
 * records. Requests go out through send, which also turns transport failures and error statuses
 * into exceptions. The collection's paths are built on its id, which collection_id looks up or
 * creates once and keeps in collection_id_ for later calls. Removing, updating, counting and
 * filtered reading start from matching, which fetches the records a filter selects; the remaining
 * work is done on that list here or sent back to the server by record id.
 */
#include "platform/datastore/chroma_http_data_store.hpp"

#include <algorithm>

#include "platform/http/http_client.hpp"
#include "base/python_json.hpp"
#include "base/stored_json.hpp"

namespace sorvane::platform::datastore {

namespace {

// The server keeps metadata keys without a prefix, so "metadata.file_id" becomes "file_id"; a
// field without the prefix passes through unchanged.
std::string stored_key(const std::string& field) {
  const std::string prefix = "metadata.";
  return field.compare(0, prefix.size(), prefix) == 0 ? field.substr(prefix.size()) : field;
}

// Recurses through And nodes and writes each leaf as an equality: "metadata.lang" equal to "en"
// gives {"lang": {"$eq": "en"}}, and an And of two such leaves gives {"$and": [..., ...]}.
Json where_clause(const Filter& filter) {
  if (filter.op == Filter::Op::And) {
    Json parts = Json::array();
    for (const auto& child : filter.children) parts.push_back(where_clause(child));
    return Json{{"$and", parts}};
  }
  return Json{{stored_key(filter.field), {{"$eq", filter.value}}}};
}

// Follows a dotted path one object at a time: "metadata.a.b" steps into "metadata", then "a", then
// "b". Returns null as soon as a step is missing or the value reached is not an object. The
// pointer leads into `record`, so it is valid only while that record lives unchanged.
const Json* field_of(const Json& record, const std::string& path) {
  const Json* current = &record;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!current->is_object() || !current->contains(part)) return nullptr;
    current = &(*current)[part];
    if (dot == std::string::npos) return current;
    start = dot + 1;
  }
}

}  // namespace

std::string ChromaHttpSettings::server_url(const std::string& host, int port, bool ssl) {
  return std::string(ssl ? "https://" : "http://") + host + ":" + std::to_string(port);
}

ChromaHttpDataStore::ChromaHttpDataStore(ChromaHttpSettings settings, std::shared_ptr<const inference::EmInvoker> embedder)
    : settings_(std::move(settings)), embedder_(std::move(embedder)) {
  // The checks read settings_ because the parameter has already been moved from. Trailing slashes
  // are dropped afterwards since each path given to send starts with its own.
  if (settings_.url.empty()) throw ValueError("host is required");
  if (settings_.collection_name.empty()) throw ValueError("collection_name is required");
  while (settings_.url.back() == '/') settings_.url.pop_back();
}

Json ChromaHttpDataStore::where_of(const std::optional<Filter>& filter) {
  if (!filter) return Json();
  // A single condition is written as it is; the server wants $and to join two or more.
  return where_clause(*filter);
}

// A null body sends the request without one, as the lookup by GET does. Returns the parsed answer
// of any status below 400; otherwise it throws, so callers need to check only the answer's shape.
Json ChromaHttpDataStore::send(const std::string& method, const std::string& path, const Json& body) {
  if (closed_) throw ValueError("ChromaDataStore is closed");
  http::Request request;
  request.method = method;
  request.url = settings_.url + path;
  request.headers.push_back({"Content-Type", "application/json"});
  if (!body.is_null()) request.body = base::stored_json_text(body, "a request to the store");
  request.timeout_seconds = settings_.timeout_seconds;
  // 256u << 20 is 268435456 bytes, or 256 MiB.
  request.max_body_bytes = 256u << 20;
  http::Response response;
  try {
    response = http::default_client()->send(request);
  } catch (const http::RequestError& error) {
    using Kind = http::RequestError::Kind;
    throw StoreError(error.kind() == Kind::Connection ? StoreError::Kind::Connection
                     : error.kind() == Kind::Timeout  ? StoreError::Kind::Timeout
                                                      : StoreError::Kind::Other,
                     "chroma", error.what());
  }
  // Read as the host reads JSON: integers beyond 64 bits come back with all their digits.
  std::optional<Json> parsed = base::try_parse_json_exact(response.body);
  // Unparsable text is kept as a discarded value instead of being refused at once, so that an
  // error status with a plain-text body is still reported by its status.
  Json answer = parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
  if (response.status >= 400) {
    std::string text;
    for (const char* key : {"message", "error"})
      if (!answer.is_discarded() && !inference::text_member(answer, key).empty())
        text += inference::text_member(answer, key) + " ";
    // The server's wording, not the status, decides this case, which gives callers the same
    // ValueError as the local store. A 404 without that wording falls through to StoreError
    // NotFound.
    if (text.find("does not exist") != std::string::npos)
      throw ValueError("Collection " + settings_.collection_name + " does not exist.");
    throw StoreError(response.status == 404 ? StoreError::Kind::NotFound : StoreError::Kind::Other, "chroma",
                     "Chroma request failed with status " + std::to_string(response.status) +
                         (text.empty() ? "" : ": " + text.substr(0, text.size() - 1)));
  }
  if (answer.is_discarded()) throw ValueError("Chroma answered with malformed JSON");
  return answer;
}

// With `create` the server makes the collection if it is missing; without it a missing collection
// fails inside send. Once an id is held, `create` no longer matters and no request is sent.
std::string ChromaHttpDataStore::collection_id(bool create) {
  if (!collection_id_.empty()) return collection_id_;
  const std::string query =
      "?tenant=" + http::percent_encoded(settings_.tenant) + "&database=" + http::percent_encoded(settings_.database);
  Json answer = create ? send("POST", "/api/v1/collections" + query,
                              Json{{"name", settings_.collection_name}, {"get_or_create", true}})
                       : send("GET", "/api/v1/collections/" + http::percent_encoded(settings_.collection_name) + query, Json());
  if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string())
    throw ValueError("Chroma answered with malformed JSON");
  collection_id_ = answer["id"].get<std::string>();
  return collection_id_;
}

// Texts are embedded before the collection is looked up, so a failed embedding leaves no new
// collection behind. The upsert replaces a stored record that has the same id.
void ChromaHttpDataStore::create(const std::vector<ChunkRecord>& records) {
  if (closed_) throw ValueError("ChromaDataStore is closed");  // before the embedding is paid for
  if (records.empty()) return;
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(record.content);
  // The loop below reads vectors[i] for each record, so the embedder must return one vector per
  // text, in the same order.
  const auto vectors = embedder_ ? embedder_->embed(texts) : std::vector<inference::Embedding>(records.size());
  Json body = Json{{"ids", Json::array()}, {"documents", Json::array()}, {"metadatas", Json::array()},
                   {"embeddings", Json::array()}};
  // All four keys exist before these references are taken, so nothing is inserted into the object
  // later that could move what they refer to. The arrays are parallel: position i in each
  // describes record i.
  Json &ids = body["ids"], &documents = body["documents"];
  Json &metadatas = body["metadatas"], &embeddings = body["embeddings"];
  for (size_t i = 0; i < records.size(); ++i) {
    ids.push_back(records[i].id);
    documents.push_back(records[i].content);
    metadatas.push_back(records[i].metadata);
    embeddings.push_back(vectors[i]);
  }
  const std::string id = collection_id(true);
  send("POST", "/api/v1/collections/" + id + "/upsert", body);
}

// Without a filter no "where" is sent, which asks for the collection's records without a
// condition.
std::vector<ChunkRecord> ChromaHttpDataStore::matching(const std::optional<Filter>& filter) {
  Json body = {{"include", Json::array({"documents", "metadatas"})}};
  const Json where = where_of(filter);
  if (!where.is_null()) body["where"] = where;
  return records_of(body);
}

// Asks in batches: 2500 ids make requests of 1000, 1000 and 500, and an empty list makes none.
// Batches are appended in turn, but within a batch the order is the one the server answered in.
std::vector<ChunkRecord> ChromaHttpDataStore::retrieve_ids(const std::vector<std::string>& ids) {
  constexpr size_t kIdsPerRequest = 1000;
  std::vector<ChunkRecord> out;
  for (size_t start = 0; start < ids.size(); start += kIdsPerRequest) {
    const size_t end = std::min(ids.size(), start + kIdsPerRequest);
    Json body = {{"include", Json::array({"documents", "metadatas"})},
                 {"ids", Json(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end)))}};
    for (auto& record : records_of(body)) out.push_back(std::move(record));
  }
  return out;
}

std::vector<ChunkRecord> ChromaHttpDataStore::records_of(const Json& body) {
  const Json answer = send("POST", "/api/v1/collections/" + collection_id(false) + "/get", body);
  std::vector<ChunkRecord> records;
  if (!answer.is_object()) throw ValueError("Chroma answered with malformed JSON");
  // An absent key counts as an empty array, while a key holding anything other than an array, null
  // included, is refused just below.
  const Json ids = answer.value("ids", Json::array());
  const Json documents = answer.value("documents", Json::array());
  const Json metadatas = answer.value("metadatas", Json::array());
  if (!ids.is_array() || !documents.is_array() || !metadatas.is_array()) throw ValueError("Chroma answered with malformed JSON");
  for (size_t i = 0; i < ids.size(); ++i) {
    ChunkRecord record;
    // An id that is not a string is kept as its JSON text, so 7 becomes "7". Documents and
    // metadata are matched by position, and a missing or null entry leaves that part of the record
    // at its default.
    record.id = ids[i].is_string() ? ids[i].get<std::string>() : ids[i].dump();
    if (i < documents.size() && documents[i].is_string()) record.content = documents[i].get<std::string>();
    if (i < metadatas.size() && metadatas[i].is_object()) record.metadata = metadatas[i];
    records.push_back(std::move(record));
  }
  return records;
}

// Finds the matching ids first and then deletes by id, so the count returned is the number of
// records matched, not one reported by the server. The conflicts flag has no effect here.
DeleteAnswer ChromaHttpDataStore::remove(const std::optional<Filter>& filter, bool) {
  const auto records = matching(filter);
  // Returning here keeps a delete request with an empty id list from being sent.
  if (records.empty()) return DeleteAnswer{0, std::nullopt};
  Json body = Json::object();
  Json& ids = body["ids"] = Json::array();
  for (const auto& record : records) ids.push_back(record.id);
  send("POST", "/api/v1/collections/" + collection_id(false) + "/delete", body);
  return DeleteAnswer{static_cast<std::int64_t>(records.size()), std::nullopt};
}

// Merges here and sends each record's whole metadata back: {"a": 1, "b": 2} patched with {"b": 3}
// is written as {"a": 1, "b": 3}. A nested object in the patch replaces the old value instead of
// being merged into it.
void ChromaHttpDataStore::update_metadata(const Json& patch, const std::optional<Filter>& filter) {
  auto records = matching(filter);
  if (records.empty()) return;
  Json body = Json{{"ids", Json::array()}, {"metadatas", Json::array()}};
  Json &ids = body["ids"], &metadatas = body["metadatas"];
  for (auto& record : records) {
    for (const auto& [key, value] : patch.items()) record.metadata[key] = value;
    ids.push_back(record.id);
    metadatas.push_back(record.metadata);
  }
  send("POST", "/api/v1/collections/" + collection_id(false) + "/update", body);
}

std::vector<ChunkRecord> ChromaHttpDataStore::retrieve(const std::optional<Filter>& filter, const QueryOptions& options) {
  auto records = matching(filter);
  if (options.order_by) {
    const std::string field = *options.order_by;
    // Only metadata is wrapped for the lookup, so the path has to start with "metadata.". Records
    // with equal values keep the order in which the server returned them.
    std::stable_sort(records.begin(), records.end(), [&](const ChunkRecord& a, const ChunkRecord& b) {
      const Json fa = {{"metadata", a.metadata}}, fb = {{"metadata", b.metadata}};
      const Json* va = field_of(fa, field);
      const Json* vb = field_of(fb, field);
      // Records that have the field come before those without it, and two without it count as
      // equal; the sort needs such a consistent order.
      if (!va || !vb) return va != nullptr && vb == nullptr;
      return *va < *vb;
    });
  }
  const auto offset = static_cast<size_t>(std::max<std::int64_t>(0, options.offset.value_or(0)));
  // Must come before the erase, which would otherwise run past the end. With 10 records, offset 4
  // and limit 3, the records at positions 4 to 6 remain; a negative offset or limit counts as 0.
  if (offset >= records.size()) return {};
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(offset));
  if (options.limit && static_cast<size_t>(std::max<std::int64_t>(0, *options.limit)) < records.size())
    records.resize(static_cast<size_t>(std::max<std::int64_t>(0, *options.limit)));
  return records;
}

// Fetches the matching records in full and counts them, so it costs as much as reading them.
std::int64_t ChromaHttpDataStore::count(const std::optional<Filter>& filter) {
  return static_cast<std::int64_t>(matching(filter).size());
}

}  // namespace sorvane::platform::datastore
