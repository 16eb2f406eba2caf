#include "platform/datastore/elastic_data_store.hpp"

#include "platform/http/http_client.hpp"
#include "sorvane/utils/base64.hpp"

namespace sorvane::platform::datastore {

namespace {

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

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
  if (settings_.url.empty()) throw ValueError("url is required");
  if (settings_.index_name.empty()) throw ValueError("index_name is required");
  while (settings_.url.back() == '/') settings_.url.pop_back();
}

Json ElasticDataStore::query_of(const std::optional<Filter>& filter) {
  if (!filter) return Json{{"match_all", Json::object()}};
  return term_query(*filter);
}

Json ElasticDataStore::send(const std::string& method, const std::string& path, const std::string& body,
                            const std::string& content_type) {
  http::Request request;
  request.method = method;
  request.url = settings_.url + path;
  request.body = body;
  request.headers.push_back({"Content-Type", content_type});
  if (!settings_.api_key.empty()) request.headers.push_back({"Authorization", "ApiKey " + settings_.api_key});
  else if (!settings_.username.empty())
    request.headers.push_back(
        {"Authorization", "Basic " + utils::base64_encode(settings_.username + ":" + settings_.password)});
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
  Json answer = Json::parse(response.body, nullptr, false);
  if (response.status >= 400) {
    std::string type, reason;
    if (!answer.is_discarded() && answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
      type = answer["error"].value("type", "");
      reason = answer["error"].value("reason", "");
    }
    const std::string message = std::to_string(response.status) + (type.empty() ? "" : " " + type) +
                                (reason.empty() ? "" : ": " + reason);
    throw StoreError(response.status == 404 ? StoreError::Kind::NotFound : StoreError::Kind::Other, settings_.engine,
                     message);
  }
  if (answer.is_discarded() || !answer.is_object())
    throw ValueError(settings_.engine + " answered with malformed JSON");
  return answer;
}

void ElasticDataStore::ensure_index() {
  if (index_ready_) return;
  // Strings are exact-match keywords so that term filters on identifiers find them; the text
  // itself stays searchable.
  Json mapping = {{"mappings",
                   {{"dynamic_templates",
                     Json::array({{{"strings", {{"match_mapping_type", "string"}, {"mapping", {{"type", "keyword"}}}}}}})},
                    {"properties", {{"text", {{"type", "text"}}}}}}}};
  try {
    send("PUT", "/" + percent_encode(settings_.index_name), mapping.dump());
  } catch (const StoreError& error) {
    if (std::string(error.what()).find("resource_already_exists_exception") == std::string::npos) throw;
  }
  index_ready_ = true;
}

void ElasticDataStore::create(const std::vector<ChunkRecord>& records) {
  if (records.empty()) return;
  std::vector<std::string> texts;
  texts.reserve(records.size());
  for (const auto& record : records) texts.push_back(record.content);
  const auto vectors = embedder_ ? embedder_->embed(texts) : std::vector<inference::Embedding>(records.size());
  ensure_index();
  std::string body;
  for (size_t i = 0; i < records.size(); ++i) {
    body += Json{{"index", {{"_index", settings_.index_name}, {"_id", records[i].id}}}}.dump() + "\n";
    Json document = {{"text", records[i].content}, {"metadata", records[i].metadata}};
    if (!vectors[i].empty()) document["vector"] = vectors[i];
    body += document.dump() + "\n";
  }
  const Json answer = send("POST", "/_bulk?refresh=true", body, "application/x-ndjson");
  if (answer.value("errors", false)) {
    std::string reason = "bulk write failed";
    for (const auto& item : answer.value("items", Json::array())) {
      const Json& action = item.contains("index") ? item["index"] : item;
      if (action.contains("error")) {
        const Json& error = action["error"];
        reason = error.is_object() ? error.value("type", "") + ": " + error.value("reason", "") : error.dump();
        break;
      }
    }
    throw StoreError(StoreError::Kind::Other, settings_.engine, reason);
  }
}

DeleteAnswer ElasticDataStore::remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) {
  std::string path = "/" + percent_encode(settings_.index_name) + "/_delete_by_query?refresh=true";
  if (proceed_on_conflicts) path += "&conflicts=proceed";
  const Json answer = send("POST", path, Json{{"query", query_of(filter)}}.dump());
  DeleteAnswer result;
  if (answer.contains("deleted") && answer["deleted"].is_number_integer()) result.deleted = answer["deleted"].get<std::int64_t>();
  if (answer.contains("version_conflicts") && answer["version_conflicts"].is_number_integer())
    result.version_conflicts = answer["version_conflicts"].get<std::int64_t>();
  return result;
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
  send("POST", "/" + percent_encode(settings_.index_name) + "/_update_by_query?refresh=true&conflicts=proceed",
       body.dump());
}

std::vector<ChunkRecord> ElasticDataStore::retrieve(const std::optional<Filter>& filter, const QueryOptions& options) {
  Json body = {{"query", query_of(filter)}, {"size", options.limit.value_or(10000)}};
  if (options.offset) body["from"] = *options.offset;
  if (options.order_by) body["sort"] = Json::array({{{*options.order_by, {{"order", "asc"}}}}});
  const Json answer = send("POST", "/" + percent_encode(settings_.index_name) + "/_search", body.dump());
  std::vector<ChunkRecord> records;
  if (!answer.contains("hits") || !answer["hits"].is_object()) throw ValueError(settings_.engine + " answered with malformed JSON");
  for (const auto& hit : answer["hits"].value("hits", Json::array())) {
    ChunkRecord record;
    record.id = hit.value("_id", "");
    const Json source = hit.value("_source", Json::object());
    record.content = source.contains("text") && source["text"].is_string() ? source["text"].get<std::string>() : "";
    record.metadata = source.value("metadata", Json::object());
    records.push_back(std::move(record));
  }
  return records;
}

std::int64_t ElasticDataStore::count(const std::optional<Filter>& filter) {
  const Json answer =
      send("POST", "/" + percent_encode(settings_.index_name) + "/_count", Json{{"query", query_of(filter)}}.dump());
  if (!answer.contains("count") || !answer["count"].is_number_integer())
    throw ValueError(settings_.engine + " answered with malformed JSON");
  return answer["count"].get<std::int64_t>();
}

}  // namespace sorvane::platform::datastore
