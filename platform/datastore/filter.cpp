/*
 * Builds conditions on chunk records, evaluates them against a record's JSON and prints them as
 * text. An Eq filter works on its field and value, an And filter only on its children, and both
 * evaluation and printing recurse through those children. The default lookup by record ids uses an
 * Eq filter too, handed to the store's own retrieve.
 */
#include "platform/datastore/vector_data_store.hpp"

#include <algorithm>
#include <cstdio>

#include "base/json_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::platform::datastore {

Filter Filter::eq(std::string field, Json value) {
  Filter filter;
  filter.op = Op::Eq;
  filter.field = std::move(field);
  filter.value = std::move(value);
  return filter;
}

Filter Filter::and_(Filter left, Filter right) {
  Filter filter;
  filter.op = Op::And;
  filter.children.push_back(std::move(left));
  filter.children.push_back(std::move(right));
  return filter;
}

namespace {

// Follows the path one dotted part at a time: "metadata.file_id" finds "metadata" in the record,
// then "file_id" inside it. The result points into `record`, so it must not outlive it.
const Json* lookup(const Json& record, const std::string& path) {
  const Json* current = &record;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!current->is_object()) return nullptr;
    const auto found = current->find(part);
    if (found == current->end()) return nullptr;
    current = &*found;
    if (dot == std::string::npos) return current;
    start = dot + 1;
  }
}

}  // namespace

bool Filter::matches(const Json& record) const {
  if (op == Op::And) {
    // With no children this holds for every record.
    for (const auto& child : children)
      if (!child.matches(record)) return false;
    return true;
  }
  const Json* stored = lookup(record, field);
  // A missing field matches nothing, not even a null `value`; a stored null does equal null.
  return stored && *stored == value;
}

namespace {

// A value as the host writes it as a literal (its repr).
std::string literal(const Json& value) { return host_repr(value); }

}  // namespace

std::string Filter::to_text() const {
  if (op == Op::Eq) return "eq(" + base::quoted_literal(field) + ", " + literal(value) + ")";
  std::string out = "and_(";
  for (size_t i = 0; i < children.size(); ++i) out += (i ? ", " : "") + children[i].to_text();
  return out + ")";
}

std::vector<ChunkRecord> VectorDataStore::retrieve_ids(const std::vector<std::string>& ids) {
  std::vector<ChunkRecord> out;
  // The filter goes by chunk_id, so the comparison of ids drops other records that share it. An id
  // listed twice is returned twice.
  for (const auto& id : ids)
    for (auto& record : retrieve(Filter::eq("metadata.chunk_id", id), {}))
      if (record.id == id) out.push_back(std::move(record));
  return out;
}

}  // namespace sorvane::platform::datastore
