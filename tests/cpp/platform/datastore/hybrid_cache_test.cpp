/*
 * Stores JSON values under string keys and reads them back, from memory alone or with a SQLite
 * file behind it. Expiry is driven by a clock the test advances, so nothing has to sleep. Where
 * the file itself matters, a test opens a second cache on it or goes to it directly through
 * sqlite3, since a read from the first cache could be answered from memory.
 */
#include "platform/datastore/hybrid_cache.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/datastore/cache_key.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::datastore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock the test moves by hand, shared by the caches that read it.
struct ManualClock {
  // Held through a shared pointer so that every function made by clock() sees the same count, and
  // so that such a function stays valid after this object is gone.
  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  HybridCache::Clock clock() const {
    return [s = seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(s->load())); };
  }
  void advance(std::int64_t by) { *seconds += by; }
};

// A directory per process and test, so tests run side by side do not share files. It must be
// created inside a running test, because current_test_info() is null outside one. Declare it
// before the caches that use it: locals are destroyed in reverse order, so the caches go before
// their directory does.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("sorvane_cache_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Files left by an earlier run under the same process id would otherwise add rows to the
    // counts.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path file(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Counts over a connection of its own, past the cache's memory tier and expiry check, so the
// number is that of the rows actually in the file.
int row_count(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM cache_entries", -1, &statement, nullptr);
  sqlite3_step(statement);
  const int count = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

const Json kElements = Json::parse(R"([{"text": "a", "structure": "title", "metadata": {"page": 1, "x": 1.5}}])");

TEST(GenerateCacheKey, SeparatesSourceFromPrefix) {
  // Both pairs join to "abc", so the key has to depend on where the source ends. The next pair
  // does the same with a text that itself looks like a length and a separator.
  EXPECT_NE(generate_cache_key("ab", "c"), generate_cache_key("a", "bc"));
  EXPECT_NE(generate_cache_key("", "1:a"), generate_cache_key("1:a", ""));
  EXPECT_EQ(generate_cache_key("a.txt", "_{}"), generate_cache_key("a.txt", "_{}"));
  const std::string key = generate_cache_key("a.txt", "_{}");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HybridCache, EntriesExpireAfterTheirTimeToLive) {
  TempDir dir;
  for (bool with_file : {false, true}) {
    ManualClock clock;
    HybridCache cache(with_file ? std::optional(dir.file("ttl.db")) : std::nullopt, 16, clock.clock());
    cache.store("short", kElements, 10);
    cache.store("forever", kElements, std::nullopt);
    // With a life of 10 seconds the entry is still there at 9 and gone at exactly 10, so the limit
    // itself counts as expired.
    clock.advance(9);
    EXPECT_EQ(cache.retrieve("short"), kElements) << with_file;
    clock.advance(1);
    EXPECT_EQ(cache.retrieve("short"), std::nullopt) << with_file;
    clock.advance(1'000'000);
    EXPECT_EQ(cache.retrieve("forever"), kElements) << with_file;
    // A time to live of zero or less removes the entry.
    cache.store("forever", kElements, 0);
    EXPECT_EQ(cache.retrieve("forever"), std::nullopt) << with_file;
    EXPECT_EQ(cache.retrieve("never stored"), std::nullopt) << with_file;
  }
}

TEST(HybridCache, EntriesOutliveTheInstanceInTheFileAndExpireThereToo) {
  TempDir dir;
  ManualClock clock;
  const auto file = dir.file("shared.db");
  {
    HybridCache writer(file, 4, clock.clock());
    writer.store("kept", kElements, 3600);
    writer.store("brief", kElements, 5);
    writer.store("replaced", Json::array({1}), std::nullopt);
    writer.store("replaced", Json::array({2}), std::nullopt);
  }
  HybridCache reader(file, 4, clock.clock());
  EXPECT_EQ(reader.retrieve("kept"), kElements);
  EXPECT_EQ(reader.retrieve("replaced"), Json::array({2}));
  // Four stores leave three rows, since the second store of "replaced" overwrites the first.
  EXPECT_EQ(row_count(file), 3);

  clock.advance(10);
  HybridCache reopened(file, 4, clock.clock());  // opening sweeps expired rows
  // Ten seconds outlast the 5 of "brief" but leave "kept" 3590. The count comes before any
  // retrieve on the new instance, so a lookup cannot be what removed the row.
  EXPECT_EQ(row_count(file), 2);
  EXPECT_EQ(reopened.retrieve("brief"), std::nullopt);

  // Two open instances on one file see each other's writes.
  HybridCache other(file, 0, clock.clock());
  // This instance has a memory capacity of 0, which is accepted when there is a file, so the file
  // is the one place its entry can be.
  other.store("from other", kElements, std::nullopt);
  EXPECT_EQ(reopened.retrieve("from other"), kElements);
}

TEST(HybridCache, HandsOutCopies) {
  TempDir dir;
  for (bool with_file : {false, true}) {
    HybridCache cache(with_file ? std::optional(dir.file("copies.db")) : std::nullopt);
    Json value = kElements;
    cache.store("k", value, std::nullopt);
    // Neither this change to the caller's value nor the later ones to a returned value may reach
    // the stored entry.
    value[0]["text"] = "changed after storing";
    auto first = cache.retrieve("k");
    ASSERT_TRUE(first);
    (*first)[0]["metadata"]["page"] = 99;
    first->push_back("extra");
    EXPECT_EQ(cache.retrieve("k"), kElements) << with_file;
  }
}

TEST(HybridCache, MemoryTierDropsTheLeastRecentlyUsed) {
  HybridCache cache(std::nullopt, 2);
  cache.store("a", 1, std::nullopt);
  cache.store("b", 2, std::nullopt);
  EXPECT_EQ(cache.retrieve("a"), Json(1));  // "b" is now the least recently used
  // A third entry exceeds the capacity of 2, and with no file behind the cache the dropped one is
  // lost.
  cache.store("c", 3, std::nullopt);
  EXPECT_EQ(cache.retrieve("b"), std::nullopt);
  EXPECT_EQ(cache.retrieve("a"), Json(1));
  EXPECT_EQ(cache.retrieve("c"), Json(3));

  // With a file behind it, an entry dropped from memory is read back from the file.
  TempDir dir;
  HybridCache backed(dir.file("lru.db"), 1);
  // Memory holds one entry, so at least one of the two reads below has to come from the file.
  backed.store("a", 1, std::nullopt);
  backed.store("b", 2, std::nullopt);
  EXPECT_EQ(backed.retrieve("a"), Json(1));
  EXPECT_EQ(backed.retrieve("b"), Json(2));
}

TEST(HybridCache, RefusesBadSettingsAndReportsBadFiles) {
  // Without a file, a capacity of 0 would leave nowhere to keep an entry.
  EXPECT_THROW(HybridCache(std::nullopt, 0), ValueError);
  TempDir dir;
  // The parent directory does not exist, and the cache reports that instead of creating it.
  EXPECT_THROW(HybridCache(dir.file("missing") / "cache.db"), OSError);

  const auto not_a_database = dir.file("text.db");
  // The temporary stream is destroyed at the end of the statement, so the bytes are written before
  // the cache opens the file.
  std::ofstream(not_a_database) << std::string(4096, 'x');
  // Braces are needed: with parentheses the statement would declare a variable named
  // not_a_database.
  EXPECT_THROW(HybridCache{not_a_database}, Error);

  // A row whose text is no JSON fails the retrieval instead of returning garbage.
  const auto file = dir.file("corrupt.db");
  { HybridCache(file).store("k", 1, std::nullopt); }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "UPDATE cache_entries SET value = '[1,'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // A new instance has nothing in memory and must read the damaged row.
  HybridCache reader(file);
  EXPECT_THROW(reader.retrieve("k"), ValueError);
  reader.store("k", 2, std::nullopt);  // a later store mends the entry
  // Another new instance shows that the mended value reached the file and not just the reader's
  // memory.
  EXPECT_EQ(HybridCache(file).retrieve("k"), Json(2));
}

TEST(HybridCache, IsSafeToShareBetweenThreads) {
  TempDir dir;
  // The capacity of 8 is well below the 40 keys in use, so entries are pushed out of memory while
  // other threads read and write.
  HybridCache cache(dir.file("threads.db"), 8);
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The thread number in the key keeps threads off each other's entries, so each must read
        // back exactly what it has just stored.
        const std::string key = std::to_string(t) + ":" + std::to_string(i % 10);
        const Json value = Json::array({t, i});
        cache.store(key, value, 60);
        if (cache.retrieve(key) != value) ++mismatches;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  // Four threads with ten keys each give 40 rows, although every key was stored ten times.
  EXPECT_EQ(row_count(dir.file("threads.db")), 40);
}

}  // namespace
}  // namespace sorvane::platform::datastore
