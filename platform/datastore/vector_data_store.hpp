#pragma once
// Chunk records kept in a vector data store: the record, filters over stored fields, query
// options, the store's error kinds and the operations every store offers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/inference/em_invoker.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

namespace sorvane::platform::datastore {

struct ChunkRecord {
  std::string id;
  std::string content;
  Json metadata = Json::object();
};

// A condition on stored fields named by dotted path ("metadata.file_id").
struct Filter {
  enum class Op { Eq, And };
  Op op = Op::Eq;
  std::string field;
  Json value;
  std::vector<Filter> children;

  static Filter eq(std::string field, Json value);
  static Filter and_(Filter left, Filter right);
  // Whether a record's fields ({"id", "content", "metadata"}) satisfy the condition.
  bool matches(const Json& record) const;
  // The condition as the calls that make it read: eq('metadata.file_id', 'f'),
  // and_(eq(...), eq(...)), the field and the values written as the host writes literals.
  std::string to_text() const;

  // Conditions are equal when they are made of the same parts.
  friend bool operator==(const Filter&, const Filter&) = default;
};

struct QueryOptions {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> order_by;  // ascending
};

// A failure of a store's service. NotFound: the index or collection does not exist.
class StoreError : public Error {
 public:
  enum class Kind { NotFound, Connection, Timeout, Other };
  StoreError(Kind kind, std::string engine, std::string message)
      : Error(std::move(message)), kind_(kind), engine_(std::move(engine)) {}
  Kind kind() const { return kind_; }
  const std::string& engine() const { return engine_; }

 private:
  Kind kind_;
  std::string engine_;
};

// The counts a store reports for a delete.
struct DeleteAnswer {
  // The number of records deleted as the store gave it (a store of the host may give any value);
  // null when it gave none.
  Json deleted;
  std::optional<std::int64_t> version_conflicts;
  // Whether the store answered with counts at all: a store of the host may answer anything.
  bool counted = true;
};

class VectorDataStore {
 public:
  virtual ~VectorDataStore() = default;
  virtual std::string engine() const = 0;
  // Writes each record under its id (overwriting), embedding its content.
  virtual void create(const std::vector<ChunkRecord>& records) = 0;
  // Writes each record under its id (overwriting) without a vector, for a copy that is only
  // ever read back by its metadata: no embedding is paid for it and no similarity search finds
  // it. A store that needs a vector for every record embeds, as this default does.
  virtual void create_unembedded(const std::vector<ChunkRecord>& records) { create(records); }
  virtual DeleteAnswer remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) = 0;
  // Sets each key of `patch` in the metadata of every matching record.
  virtual void update_metadata(const Json& patch, const std::optional<Filter>& filter) = 0;
  virtual std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) = 0;
  virtual std::int64_t count(const std::optional<Filter>& filter) = 0;
  // The records stored under these record ids, those that exist, in no particular order. This
  // default reads one id at a time, by the chunk_id a record's id is made from; the native
  // stores read many ids per request.
  virtual std::vector<ChunkRecord> retrieve_ids(const std::vector<std::string>& ids);
  // Lets go of what the store holds open (a database file, a connection) now rather than when
  // its last owner lets go of it; every later call raises ValueError("<store> is closed").
  // Closing again does nothing. A store that holds nothing open keeps working (this default).
  virtual void close() {}
};

}  // namespace sorvane::platform::datastore
