#pragma once
// A result cache in two tiers: a bounded in-memory tier (least recently used entries leave
// first) over an optional SQLite file that keeps entries across runs and processes.

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/datastore/base_hybrid_cache.hpp"

namespace sorvane::platform::datastore {

class HybridCache : public BaseHybridCache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `path`: the SQLite file (created when missing; its folder must exist); nullopt keeps
  // entries in memory only. `memory_entries`: how many entries the memory tier holds (0: none,
  // which needs a file). `clock` defaults to the system clock.
  explicit HybridCache(std::optional<std::filesystem::path> path = std::nullopt, std::size_t memory_entries = 1024,
                       Clock clock = {});
  ~HybridCache() override;
  HybridCache(const HybridCache&) = delete;
  HybridCache& operator=(const HybridCache&) = delete;

  // A copy of the live value under `key`; an expired entry is removed and never returned.
  // After close(): ValueError, as for store().
  std::optional<Json> retrieve(const std::string& key) override;

  // `ttl_seconds` of zero or less removes the entry (it would be expired at once).
  void store(const std::string& key, const Json& value, std::optional<std::int64_t> ttl_seconds) override;

  // Releases the file and the memory tier at once rather than when the last owner lets go;
  // closing again does nothing. Entries already written stay in the file.
  void close();
  bool closed() const;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  std::size_t memory_entries() const { return capacity_; }

 private:
  struct Entry {
    Json value;
    std::optional<std::int64_t> expires_ms;  // since the epoch; nullopt: never
    std::list<std::string>::iterator recency;
  };

  // The SQLite connection with its prepared statements, released together.
  struct Database {
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* purge = nullptr;
    std::size_t stores_since_purge = 0;

    explicit Database(std::string file) : path(std::move(file)) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    void open();
    void delete_row(const std::string& key);
    void purge_expired(std::int64_t now);
    [[noreturn]] void fail(const char* operation) const;
  };

  std::int64_t now_ms() const;
  // ValueError once closed; called with `mutex_` held.
  void require_open() const;
  void remember(const std::string& key, const Json& value, std::optional<std::int64_t> expires_ms);
  void forget(const std::string& key);

  std::optional<std::filesystem::path> path_;
  std::size_t capacity_;
  Clock clock_;

  mutable std::mutex mutex_;
  std::list<std::string> recency_;  // most recently used first
  std::unordered_map<std::string, Entry> memory_;

  std::unique_ptr<Database> db_;
  bool closed_ = false;
};

}  // namespace sorvane::platform::datastore
