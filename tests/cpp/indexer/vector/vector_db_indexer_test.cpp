/*
 * Runs VectorDBIndexer against an in-memory store whose operations can be made to throw, and
 * compares its JSON answers, the stored records and the log lines. The re-index tests store an old
 * set, break or kill the run that replaces it at one chosen store call, and then require the old
 * set or the complete new one, also after a further run. The kill tests depend on a hook that runs
 * ahead of each store operation and on copying the store to try several continuations from one
 * state. Further tests pin retries, paging, deletion, single-chunk operations and the checks on
 * options. The fixture installs a capturing log sink around each of its tests.
 */
#include "sorvane/indexer/vector/vector_db_indexer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"

namespace sorvane::indexer::vector {
namespace {

using platform::datastore::QueryOptions;
using platform::datastore::StoreError;
using platform::logging::Level;

// A store keeping records in memory, honouring filters, order, limit and offset; each
// operation can be told to fail.
class FakeStore : public VectorDataStore {
 public:
  // The engine name decides whether a delete of chunks is asked to proceed past version conflicts;
  // with this default it is.
  explicit FakeStore(std::string engine = "elasticsearch") : engine_(std::move(engine)) {}

  std::string engine() const override { return engine_; }

  void create(const std::vector<ChunkRecord>& records) override {
    if (every_call) every_call();
    // Noted before a failure can be thrown, so batch_sizes lists attempts: a batch written at the
    // third try appears three times.
    batch_sizes.push_back(records.size());
    if (on_create) on_create(records);
    if (!create_failures.empty()) {
      // Taken off the queue before it runs, so an entry serves one create call. A function that
      // does nothing lets its call succeed, which is how a test places a failure at a later batch.
      auto fail = create_failures.front();
      create_failures.pop_front();
      fail();
    }
    // Reached when nothing above threw, so a batch is stored whole or not at all. A record whose
    // id is already present replaces the old one.
    for (const auto& record : records) this->records[record.id] = record;
  }

  // Copies kept without vectors are not batches of chunks.
  void create_unembedded(const std::vector<ChunkRecord>& records) override {
    if (every_call) every_call();
    // Neither create_failures nor on_create is consulted here, so a test that refuses writes of
    // chunks still lets these copies be stored.
    for (const auto& record : records) this->records[record.id] = record;
  }

  DeleteAnswer remove(const std::optional<Filter>& filter, bool proceed) override {
    if (every_call) every_call();
    // Noted ahead of the failure hook, so an empty list proves that no delete was even attempted.
    proceed_flags.push_back(proceed);
    if (remove_failure) remove_failure();
    std::int64_t deleted = 0;
    for (auto it = records.begin(); it != records.end();) {
      // Without a filter each record matches and the store is emptied. erase returns the following
      // iterator, so only the branch that keeps a record may advance it.
      if (!filter || filter->matches(fields(it->second))) {
        it = records.erase(it);
        ++deleted;
      } else {
        ++it;
      }
    }
    DeleteAnswer answer;
    answer.deleted = deleted;
    if (conflicts) answer.version_conflicts = conflicts;
    return answer;
  }

  void update_metadata(const Json& patch, const std::optional<Filter>& filter) override {
    if (every_call) every_call();
    if (update_failure) update_failure();
    // Merges key by key: a key in the patch overwrites or is added, the other metadata stays, and
    // id and content are left alone. Each record is matched before its own metadata changes, so a
    // patch may alter the very field the filter selects by.
    for (auto& [id, record] : records)
      if (!filter || filter->matches(fields(record)))
        for (const auto& [key, value] : patch.items()) record.metadata[key] = value;
  }

  std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) override {
    if (every_call) every_call();
    if (read_failure) read_failure();
    std::vector<ChunkRecord> out;
    for (const auto& [id, record] : records)
      if (!filter || filter->matches(fields(record))) out.push_back(record);
    // Each record that passed the filter needs an integer order at this point. With another
    // order_by, or none, the records come in the map's id order, where c10 precedes c2.
    if (options.order_by == "metadata.order")
      std::stable_sort(out.begin(), out.end(), [](const ChunkRecord& a, const ChunkRecord& b) {
        return a.metadata["order"].get<int>() < b.metadata["order"].get<int>();
      });
    // Clamped to the number of matches, so an offset past the end gives an empty answer instead of
    // an iterator beyond the vector.
    const auto skip = std::min<std::size_t>(out.size(), static_cast<std::size_t>(options.offset.value_or(0)));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
    if (options.limit && out.size() > static_cast<std::size_t>(*options.limit))
      out.resize(static_cast<std::size_t>(*options.limit));
    // Applied after the caller's own limit: a request for 100 under a cap of 3 gets 3 records, and
    // the caller must read again to see the rest.
    if (answer_cap && out.size() > *answer_cap) out.resize(*answer_cap);
    return out;
  }

  // By record id, as the native stores read, many ids at once.
  std::vector<ChunkRecord> retrieve_ids(const std::vector<std::string>& ids) override {
    if (every_call) every_call();
    if (read_failure) read_failure();
    std::vector<ChunkRecord> out;
    // An id without a record is skipped, so the answer can be shorter than the request. answer_cap
    // does not apply to this way of reading.
    for (const auto& id : ids)
      if (const auto found = records.find(id); found != records.end()) out.push_back(found->second);
    return out;
  }

  std::int64_t count(const std::optional<Filter>& filter) override {
    if (every_call) every_call();
    // Counts all matches regardless of answer_cap, so the total may exceed what one read returns.
    // read_failure does not affect it either.
    std::int64_t n = 0;
    for (const auto& [id, record] : records)
      if (!filter || filter->matches(fields(record))) ++n;
    return n;
  }

  std::vector<std::string> ids() const {
    // The map sorts ids as strings, so expected lists have c14 before c9 and c30 before c4.
    std::vector<std::string> out;
    for (const auto& [id, record] : records) out.push_back(id);
    return out;
  }

  // Copying a FakeStore copies these records together with its hooks, which lets a test try
  // several continuations from the same broken state.
  std::map<std::string, ChunkRecord> records;
  std::deque<std::function<void()>> create_failures;
  // Unlike the queue above, these stay in place and run at each matching call until replaced; a
  // failure meant to happen once must count its own calls, as fails_once does.
  std::function<void()> remove_failure, read_failure, update_failure;
  std::function<void()> every_call;  // before each operation, the others' own failures included
  // Receives the batch itself, so a test can fail on a certain text without knowing how many
  // create calls came before it.
  std::function<void(const std::vector<ChunkRecord>&)> on_create;
  std::vector<std::size_t> batch_sizes;
  std::vector<bool> proceed_flags;
  std::int64_t conflicts = 0;
  std::optional<std::size_t> answer_cap;  // the most records one read answers, as search engines cap

 private:
  // The shape a filter is matched against: metadata stays nested under its own key, and vectors
  // are not visible to filters.
  static Json fields(const ChunkRecord& record) {
    return Json{{"id", record.id}, {"content", record.content}, {"metadata", record.metadata}};
  }
  std::string engine_;
};

class CapturingSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string&, Level) const override { return true; }
  void write(const std::string& logger, Level level, const std::string& message) override {
    std::lock_guard lock(mutex_);
    // Lines of other loggers are dropped, so the exact counts of warnings and errors below concern
    // the indexer alone.
    if (logger == "VectorDBIndexer") lines.emplace_back(level, message);
  }
  std::vector<std::pair<Level, std::string>> lines;

 private:
  std::mutex mutex_;
};

class VectorDBIndexerTest : public ::testing::Test {
 protected:
  // set_sink hands back the sink it replaces; TearDown reinstates it, so later tests do not log
  // into this fixture's sink.
  void SetUp() override { previous_ = platform::logging::set_sink(sink_); }
  void TearDown() override { platform::logging::set_sink(previous_); }

  std::vector<std::string> messages(Level level) const {
    std::vector<std::string> out;
    for (const auto& [at, message] : sink_->lines)
      if (at == level) out.push_back(message);
    return out;
  }

  std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
  std::shared_ptr<platform::logging::Sink> previous_;
  VectorDBIndexer indexer_;
};

// The chunk id depends on i alone and becomes the record id, so chunks of two files with the same
// i would overwrite each other. That is why the tests give file "g" numbers that file "f" does not
// hold at the time.
Json chunk(int i, const std::string& file_id = "f") {
  return Json{{"text", "text " + std::to_string(i)},
              {"structure", "title"},
              {"metadata",
               {{"source", "s.txt"},
                {"source_type", "txt"},
                {"loaded_datetime", "2026-01-01"},
                {"chunk_id", "c" + std::to_string(i)},
                {"file_id", file_id},
                {"order", i}}}};
}

// The range is half open: chunks(0, 5) gives c0 to c4.
Json chunks(int from, int to, const std::string& file_id = "f") {
  Json out = Json::array();
  for (int i = from; i < to; ++i) out.push_back(chunk(i, file_id));
  return out;
}

// Builds the complete answer expected of an indexing call, so that comparing it also catches a
// surplus key. The payload is "total" for lists, 0 on failure, and "chunk_id" for a single chunk,
// null on failure.
Json result(bool success, const std::string& message, const char* key, Json value) {
  Json out = Json::object();
  out["success"] = success;
  out["error_message"] = message;
  out[key] = std::move(value);
  return out;
}

const Json kSuccess = Json{{"success", true}, {"error_message", ""}};

TEST_F(VectorDBIndexerTest, IndexFileChunksReplacesTheFilesChunksInBatches) {
  FakeStore store;
  ASSERT_EQ(indexer_.index_file_chunks(store, chunks(0, 5), "f"), result(true, "", "total", 5));
  ASSERT_EQ(indexer_.index_chunks(store, chunks(9, 10, "g")), result(true, "", "total", 1));
  // Forgets the batches of the preparation, so that only those of the replacing run are compared.
  store.batch_sizes.clear();

  // Batches of two with up to three attempts each: five chunks are written as 2, 2 and 1.
  EXPECT_EQ(indexer_.index_file_chunks(store, chunks(10, 15), "f", {2, 3}), result(true, "", "total", 5));
  EXPECT_EQ(store.batch_sizes, (std::vector<std::size_t>{2, 2, 1}));
  // c0 to c4 are gone although none of the new ids touched them, and c9 stays because it belongs
  // to file "g".
  EXPECT_EQ(store.ids(), (std::vector<std::string>{"c10", "c11", "c12", "c13", "c14", "c9"}));
  const auto info = messages(Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Split data into 3 batches."), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "Finished indexing data for file_id 'f'"), info.end());
  // The records keep the element's metadata as it came, in its order.
  EXPECT_EQ(store.records["c10"].metadata, chunk(10)["metadata"]);
  EXPECT_EQ(store.records["c10"].content, "text 10");
}

TEST_F(VectorDBIndexerTest, AListThatCannotBeStoredLeavesTheFileAsItWas) {
  FakeStore store;
  indexer_.index_file_chunks(store, chunks(0, 3), "f");
  store.proceed_flags.clear();
  // In the first two cases a storable chunk precedes the bad one, so the list has to be checked to
  // its end before the old chunks are touched.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({chunk(5), Json{{"text", "no metadata"}}}), "metadata"},
      {Json::array({chunk(5), Json{{"text", 1}, {"metadata", chunk(1)["metadata"]}}}), "text"},
      {Json::array({Json{{"text", "t"}, {"metadata", {{"source", "s"}, {"source_type", "txt"},
                                                      {"loaded_datetime", "d"}}}}}),
       "chunk_id"},
  };
  for (const auto& [elements, mentioned] : cases) {
    const Json answer = indexer_.index_file_chunks(store, elements, "f");
    EXPECT_FALSE(answer["success"].get<bool>()) << elements.dump();
    EXPECT_EQ(answer["total"], 0);
    EXPECT_NE(answer["error_message"].get<std::string>().find(mentioned), std::string::npos)
        << answer["error_message"];
  }
  EXPECT_TRUE(store.proceed_flags.empty());  // nothing was deleted
  EXPECT_EQ(store.ids(), (std::vector<std::string>{"c0", "c1", "c2"}));
}

// Changes the texts and keeps the ids: with "new " the chunk c3 gets the text "new c3". Indexing
// the result writes over the old records, whereas a range such as chunks(20, 30) adds records
// beside them.
Json renamed(Json elements, const std::string& text) {
  for (auto& element : elements) element["text"] = text + element["metadata"]["chunk_id"].get<std::string>();
  return elements;
}

// What the store holds: each record's text and metadata under its id.
Json contents(const FakeStore& store) {
  Json out = Json::object();
  // Metadata is part of the comparison, so a leftover lock record, a saved copy or a marker key on
  // a chunk makes two states unequal.
  for (const auto& [id, record] : store.records) out[id] = Json::array({record.content, record.metadata});
  return out;
}

// Ten old chunks of file "f" (the last without a chunk_id) and one of file "g"; the store
// answers a read with three records at most, as search engines cap what one read answers.
void store_old_chunks(const VectorDBIndexer& indexer, FakeStore& store) {
  // Under this cap the ten chunks need at least four reads, so a run that took one answer for the
  // whole file would lose sight of seven of them.
  store.answer_cap = 3;
  indexer.index_file_chunks(store, chunks(0, 10), "f");
  indexer.index_chunks(store, chunks(90, 91, "g"));
  // Removed in the store directly, because the indexer refuses a chunk without a chunk_id. The
  // record keeps its id c9, so restoring has to go by record id.
  store.records["c9"].metadata.erase("chunk_id");
  store.batch_sizes.clear();
  store.proceed_flags.clear();
}

// A step that fails once, the `at`-th time it is reached.
std::function<void()> fails_once(int at, const char* message) {
  // The count lives behind a shared pointer because std::function copies the closure; all copies
  // then advance one count, and the call after the failing one succeeds again.
  auto reached = std::make_shared<int>(0);
  return [=] {
    if (++*reached == at) throw std::runtime_error(message);
  };
}

TEST_F(VectorDBIndexerTest, AReindexThatFailsAnywhereLeavesExactlyTheOldChunks) {
  enum class Step { Batch, Read, SetAside, DropOld };
  struct Case {
    Step step;
    int at;
  };
  std::vector<Case> cases = {{Step::SetAside, 1}, {Step::DropOld, 1}};
  // Ten chunks in batches of two make five create calls, so the loop reaches the first batch, the
  // last one and those between.
  for (int at = 1; at <= 5; ++at) cases.push_back({Step::Batch, at});
  // Each batch reads the records under its ids first.
  for (int at = 1; at <= 5; ++at) cases.push_back({Step::Read, at});
  // Without reuse the new chunks c20 to c29 are stored beside the old ones; with reuse they
  // overwrite c0 to c9, so the old texts survive a failure only if they were saved beforehand.
  for (const bool reused : {false, true})
    for (const auto& c : cases) {
      FakeStore store;
      store_old_chunks(indexer_, store);
      const Json old = contents(store);
      // Queues one entry for each create call up to the failing one: for at = 3, two that do
      // nothing and then one that throws. The queue is empty afterwards, so writes that put old
      // chunks back succeed.
      if (c.step == Step::Batch)
        for (int i = 1; i <= c.at; ++i)
          store.create_failures.push_back(i == c.at ? fails_once(1, "disk full") : [] {});
      if (c.step == Step::Read) store.read_failure = fails_once(c.at, "disk full");
      if (c.step == Step::SetAside) store.update_failure = fails_once(c.at, "disk full");
      if (c.step == Step::DropOld) store.remove_failure = fails_once(c.at, "disk full");
      const Json elements = reused ? renamed(chunks(0, 10), "new ") : chunks(20, 30);
      EXPECT_EQ(indexer_.index_file_chunks(store, elements, "f", {2, 1}), result(false, "disk full", "total", 0))
          << reused << " " << static_cast<int>(c.step) << " " << c.at;
      // The old state includes the chunk of file "g" and the missing chunk_id of c9, so the
      // restore must neither touch other files nor fill in metadata.
      EXPECT_EQ(contents(store), old) << reused << " " << static_cast<int>(c.step) << " " << c.at;
    }
}

TEST_F(VectorDBIndexerTest, AStoreThatStaysDownLosesNoChunk) {
  // The store takes the first `written` batches, then refuses every write, the put-back's too.
  for (const int written : {1, 2, 3}) {
    FakeStore store;
    store_old_chunks(indexer_, store);
    const Json old = contents(store);
    const auto ok = [] {};
    const auto down = [] { throw std::runtime_error("disk full"); };
    // Five batches are due. With written = 2, the first two pass and three failures follow; the
    // five added below then refuse what the put-back tries to write.
    for (int batch = 0; batch < 5; ++batch) store.create_failures.push_back(batch < written ? ok : down);
    store.create_failures.insert(store.create_failures.end(), 5, down);
    const Json answer = indexer_.index_file_chunks(store, renamed(chunks(0, 10), "new "), "f", {2, 1});
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_EQ(answer["total"], 0);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. What follows "reindex-" differs from run to run and is left out of the comparison.
    EXPECT_EQ(answer["error_message"].get<std::string>().rfind(
                  "disk full; could not put back the old chunks: disk full; the file's old chunks are kept under "
                  "file_id 'reindex-",
                  0),
              0u)
        << answer["error_message"];
    // Every old text is still held: the copies of the records the new chunks replaced stay, and
    // a reader is shown the old chunks.
    std::multiset<std::string> texts;
    // A multiset with "at least one", because a text may be held twice, as an original record and
    // as its saved copy.
    for (const auto& [id, record] : store.records) texts.insert(record.content);
    for (int i = 0; i < 10; ++i) EXPECT_GE(texts.count("text " + std::to_string(i)), 1u) << written << " " << i;
    const Json page = indexer_.get_file_chunks(store, "f", 0, 100);
    EXPECT_EQ(page["pagination"]["total_chunks"], 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(page["chunks"][i]["text"], "text " + std::to_string(i)) << written << " " << i;

    // The store back, the next index puts the old chunks back before it writes; one that fails
    // again leaves exactly them.
    store.create_failures.clear();
    // c2 opens the second batch, so the run has already put the old chunks back and written one
    // new batch when it fails. Ending at the old state therefore requires both the recovery and
    // this run's own rollback.
    store.on_create = [](const std::vector<ChunkRecord>& records) {
      if (records.front().content == "next c2") throw std::runtime_error("disk full");
    };
    EXPECT_EQ(indexer_.index_file_chunks(store, renamed(chunks(0, 10), "next "), "f", {2, 1}),
              result(false, "disk full", "total", 0));
    EXPECT_EQ(contents(store), old) << written;
  }
}

// What a kill leaves: nothing in the indexer catches it, as nothing of the process outlives one.
struct Killed {};

// Takes away the re-index lock records a killed run left. The next run finds such a record stale
// as its process is gone; here that process is the test's own, which lives on.
void clear_locks_of_the_killed(FakeStore& store) {
  std::erase_if(store.records, [](const auto& entry) { return entry.second.metadata.contains("reindex_lock_token"); });
}

// Runs `run` against a store that is killed at its `at`-th call: that call and every later one
// never reach it, as nothing of the process runs on. Answers whether it was.
bool killed_at(FakeStore& store, int at, const std::function<void()>& run) {
  auto calls = std::make_shared<int>(0);
  store.every_call = [=] {
    // Comparing with >= also stops cleanup that calls the store while the exception travels up.
    // Killed has no base class, so a handler for std::exception does not take it for an ordinary
    // failure.
    if (++*calls >= at) throw Killed{};
  };
  bool killed = false;
  try {
    run();
  } catch (const Killed&) {
    killed = true;
  }
  // Disarmed before the store is used again, otherwise the following run would be stopped at its
  // first call. When the run ended before reaching the at-th call, the answer is false, which is
  // how the loops below know to end.
  store.every_call = nullptr;
  clear_locks_of_the_killed(store);
  return killed;
}

TEST_F(VectorDBIndexerTest, AReindexKilledAtAnyStepIsPutRightByTheNextOne) {
  for (const bool reused : {false, true}) {
    const Json killed_run = reused ? renamed(chunks(0, 10), "new ") : chunks(20, 30);
    // The next run writes fewer chunks, so what the killed run wrote beyond them must go.
    const Json next = renamed(chunks(reused ? 0 : 40, reused ? 6 : 46), "next ");
    // The text that opens the second batch of two: c0 and c1, or c40 and c41, go into the first.
    const std::string second_batch = reused ? "next c2" : "next c42";
    const auto index_next = [&](FakeStore& store) { return indexer_.index_file_chunks(store, next, "f", {2, 1}); };
    // A store whose first re-index was not interrupted gives the reference: after any kill, the
    // next run must arrive at these same contents.
    FakeStore never_killed;
    store_old_chunks(indexer_, never_killed);
    ASSERT_EQ(index_next(never_killed), result(true, "", "total", 6));
    const Json replaced = contents(never_killed);
    // Has no upper bound of its own: it ends at the first count the run finishes without reaching,
    // so the loop follows a change in the number of store calls.
    for (int at = 1;; ++at) {
      FakeStore store;
      store_old_chunks(indexer_, store);
      const Json old = contents(store);
      if (!killed_at(store, at, [&] { indexer_.index_file_chunks(store, killed_run, "f", {2, 1}); })) break;
      // A kill before the first lasting change leaves the old contents once its lock is cleared.
      // In that case there is nothing to recover, and the last check below requires that no
      // recovery is logged.
      const bool disturbed = contents(store) != old;

      // Works on a copy, because the same broken state is needed again for the second kill and for
      // the undisturbed run further down.
      FakeStore failing = store;
      failing.on_create = [&](const std::vector<ChunkRecord>& records) {
        if (records.front().content == second_batch) throw std::runtime_error("disk full");
      };
      EXPECT_EQ(index_next(failing), result(false, "disk full", "total", 0)) << reused << " " << at;
      // The run that fails here falls back to the set from before the first kill, not to the
      // partly replaced state it found.
      EXPECT_EQ(contents(failing), old) << reused << " " << at;

      // Killed again, while it puts the first kill right included: the run after still does.
      for (int again = 1;; ++again) {
        FakeStore twice = store;
        const bool killed = killed_at(twice, again, [&] { index_next(twice); });
        // If the second run was killed too, a third one must finish the work. If it was not,
        // `twice` already holds the result of a completed run, which the comparison below checks
        // before the loop ends.
        if (killed) EXPECT_EQ(index_next(twice), result(true, "", "total", 6)) << reused << " " << at << " " << again;
        EXPECT_EQ(contents(twice), replaced) << reused << " " << at << " " << again;
        if (!killed) break;
      }

      // Drops the warnings of the runs on the copies, so that the recovery line looked for below
      // can come only from the next call.
      sink_->lines.clear();
      EXPECT_EQ(index_next(store), result(true, "", "total", 6)) << reused << " " << at;
      EXPECT_EQ(contents(store), replaced) << reused << " " << at;
      const auto warnings = messages(Level::Warning);
      const bool recovered = std::any_of(warnings.begin(), warnings.end(), [](const std::string& line) {
        return line.rfind("Recovered an interrupted re-index of file_id 'f': ", 0) == 0;
      });
      EXPECT_EQ(recovered, disturbed) << reused << " " << at;
    }
  }
}

// The texts of the file's chunks as a reader pages through them.
std::vector<std::string> read_texts(const VectorDBIndexer& indexer, FakeStore& store) {
  const Json page = indexer.get_file_chunks(store, "f", 0, 100);
  std::vector<std::string> texts;
  for (const auto& chunk : page["chunks"]) texts.push_back(chunk["text"]);
  return texts;
}

std::vector<std::string> texts_of(const Json& elements) {
  std::vector<std::string> texts;
  for (const auto& element : elements) texts.push_back(element["text"]);
  return texts;
}

TEST_F(VectorDBIndexerTest, AfterAKillAReaderSeesTheOldSetOrTheWholeNewOne) {
  int kill_points = 0;
  std::vector<std::string> torn;
  for (const bool reused : {false, true}) {
    const Json killed_run = reused ? renamed(chunks(0, 10), "new ") : chunks(20, 30);
    const Json next = renamed(chunks(reused ? 0 : 40, reused ? 6 : 46), "next ");
    FakeStore pristine;
    store_old_chunks(indexer_, pristine);
    pristine.answer_cap.reset();  // a reader's page holds the whole file
    const std::vector<std::string> old_texts = read_texts(indexer_, pristine);
    ASSERT_EQ(old_texts.size(), 10u);
    // Compares texts in page order, so a mixture of both sets, a gap or a chunk shown twice equals
    // neither side.
    const auto whole = [&](FakeStore& store, const std::vector<std::string>& also) {
      const std::vector<std::string> seen = read_texts(indexer_, store);
      return seen == old_texts || seen == also;
    };
    for (int at = 1;; ++at) {
      FakeStore store = pristine;
      if (!killed_at(store, at, [&] { indexer_.index_file_chunks(store, killed_run, "f", {2, 1}); })) break;
      ++kill_points;
      // Collects the position instead of failing at once, so the final check lists all torn states
      // together. An entry "reused 7/3" means reused ids, the first run killed at call 7 and the
      // next one at call 3.
      if (!whole(store, texts_of(killed_run))) torn.push_back((reused ? "reused " : "new ") + std::to_string(at));
      // The next run killed too, while it puts the first kill right included.
      for (int again = 1;; ++again) {
        FakeStore twice = store;
        if (!killed_at(twice, again, [&] { indexer_.index_file_chunks(twice, next, "f", {2, 1}); })) break;
        ++kill_points;
        // Only the old set or that of `next` is accepted now; the texts of the first killed run
        // would count as torn.
        if (!whole(twice, texts_of(next)))
          torn.push_back((reused ? "reused " : "new ") + std::to_string(at) + "/" + std::to_string(again));
      }
    }
  }
  // If runs made hardly any store calls, the loops would end almost at once and an empty list of
  // torn states would prove nothing.
  EXPECT_GT(kill_points, 50);
  EXPECT_EQ(torn, std::vector<std::string>{}) << torn.size() << " of " << kill_points << " kill points";
}

TEST_F(VectorDBIndexerTest, ACopyThatNamesNoOriginalIsSetAsideAndTheFileIndexedAgain) {
  FakeStore store;
  store_old_chunks(indexer_, store);
  // Killed while writing its third batch of reused ids: the records of the first two are copies.
  ASSERT_TRUE(killed_at(store, 13, [&] { indexer_.index_file_chunks(store, renamed(chunks(0, 10), "new "), "f", {2, 1}); }));
  std::vector<std::string> copies;
  for (auto& [id, record] : store.records)
    if (record.metadata.contains("reindex_saved")) copies.push_back(id);
  ASSERT_GE(copies.size(), 2u);
  // One copy loses the key and the other gets a number where a string id belongs, so both an
  // absent and a mistyped reference have to be recognised.
  store.records[copies[0]].metadata.erase("reindex_saved_id");
  store.records[copies[1]].metadata["reindex_saved_id"] = 7;
  // Taken after the damage, as this is the state the set-aside records are later compared with.
  const Json damaged_first = store.records[copies[0]].metadata, damaged_second = store.records[copies[1]].metadata;

  EXPECT_EQ(indexer_.index_file_chunks(store, renamed(chunks(0, 6), "next "), "f", {2, 1}), result(true, "", "total", 6));
  store.answer_cap.reset();  // a reader's page holds the whole file
  EXPECT_EQ(read_texts(indexer_, store), texts_of(renamed(chunks(0, 6), "next ")));
  const auto warnings = messages(Level::Warning);
  for (const auto& id : {copies[0], copies[1]}) {
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& line) {
                              return line.find("(record '" + id + "') does not name its original: it is set aside") !=
                                     std::string::npos;
                            }),
              1)
        << id;
    // Kept as it was, under a file id of its own.
    const Json& kept = store.records.at(id).metadata;
    EXPECT_EQ(kept["file_id"].get<std::string>().rfind("reindex-damaged-", 0), 0u);
  }
  // Setting a copy aside may change its file_id and nothing else: with the damaged state's file_id
  // put back, the rest of the metadata must be equal.
  Json first = store.records.at(copies[0]).metadata, second = store.records.at(copies[1]).metadata;
  first["file_id"] = damaged_first["file_id"];
  second["file_id"] = damaged_second["file_id"];
  EXPECT_EQ(first, damaged_first);
  EXPECT_EQ(second, damaged_second);
  // And the file's next index does not meet them again.
  sink_->lines.clear();
  EXPECT_EQ(indexer_.index_file_chunks(store, chunks(0, 3), "f", {2, 1}), result(true, "", "total", 3));
  EXPECT_TRUE(messages(Level::Warning).empty());
}

// A lock record of another run of file "f", as a process `pid` of this host leaves it.
ChunkRecord lock_of(std::int64_t pid, const std::string& token) {
  char host[256] = {};
  // The buffer is zeroed and its last byte withheld, so the name ends in a null character even if
  // it was cut off.
  gethostname(host, sizeof host - 1);
  ChunkRecord record;
  record.id = "lock-" + token;
  // Stored under the file id that ReindexLock derives for "f", which is where the next run of that
  // file finds it.
  record.metadata = Json{{"chunk_id", record.id},
                         {"file_id", ReindexLock::lock_id_of("f")},
                         {"reindex_lock_token", token},
                         {"reindex_lock_host", std::string(host)},
                         {"reindex_lock_pid", pid},
                         {"reindex_lock_started", ""},
                         {"reindex_lock_renewed", 0}};
  return record;
}

TEST_F(VectorDBIndexerTest, AReindexWaitsForALiveRunOfTheFileAndRemovesADeadOnesLock) {
  // The sleep does nothing and the longest wait is zero, so a held lock is reported at once and
  // the test spends no time waiting.
  const VectorDBIndexer impatient("VectorDBIndexer", nullptr, nullptr, [](std::chrono::milliseconds) {},
                                  std::chrono::milliseconds(0));
  FakeStore store;
  store_old_chunks(indexer_, store);
  const Json old = contents(store);
  // The test's own process is certainly running on this host, so the lock cannot be taken for that
  // of a dead run.
  const ChunkRecord live = lock_of(getpid(), "live");
  store.records[live.id] = live;
  const Json answer = impatient.index_file_chunks(store, chunks(20, 30), "f", {2, 1});
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error_message"], "Another re-index of file_id 'f' is running (process " + std::to_string(getpid()) +
                                         " on host '" + live.metadata["reindex_lock_host"].get<std::string>() +
                                         "'); nothing was written. Index the file again once it has finished.");
  Json with_lock = old;
  // The other run's record must stay as it was, and the refused run must leave no lock record of
  // its own behind.
  with_lock[live.id] = Json::array({"", live.metadata});
  EXPECT_EQ(contents(store), with_lock);

  // A process id no process has: the run that wrote it was killed.
  store.records.erase(live.id);
  // 1 << 30 is 1073741824, the process number the expected warning prints.
  const ChunkRecord dead = lock_of(std::int64_t{1} << 30, "dead");
  store.records[dead.id] = dead;
  EXPECT_EQ(impatient.index_file_chunks(store, chunks(20, 30), "f", {2, 1}), result(true, "", "total", 10));
  EXPECT_EQ(store.records.count(dead.id), 0u);
  const auto warnings = messages(Level::Warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Removing the lock of a re-index of file_id 'f' that is no longer running (process 1073741824 on "
                      "host '" + dead.metadata["reindex_lock_host"].get<std::string>() + "')."),
            warnings.end());
}

TEST_F(VectorDBIndexerTest, ReplacingAFileDeletesItsOldChunksByOneFilter) {
  // The ten old chunks exceed the cap of three records a read, yet one delete that proceeds past
  // conflicts is all that is allowed for them. Removing them page by page would show up as several
  // such flags.
  for (const bool reused : {false, true}) {
    FakeStore store;
    store_old_chunks(indexer_, store);
    // Five consecutive chunks and c30 make six, hence three batches of two. With reuse c0 to c4
    // are overwritten and c5 to c9 must disappear; without it all ten old records go.
    Json elements = renamed(chunks(reused ? 0 : 20, reused ? 5 : 25), "new ");
    elements.push_back(chunk(30));
    EXPECT_EQ(indexer_.index_file_chunks(store, elements, "f", {2, 3}), result(true, "", "total", 6));
    const std::vector<std::string> ids = reused ? std::vector<std::string>{"c0", "c1", "c2", "c3", "c30", "c4", "c90"}
                                                : std::vector<std::string>{"c20", "c21", "c22", "c23", "c24", "c30", "c90"};
    EXPECT_EQ(store.ids(), ids);
    EXPECT_EQ(store.records[ids[0]].content, "new " + ids[0]);
    EXPECT_EQ(store.records["c30"].metadata, chunk(30)["metadata"]);
    EXPECT_EQ(store.batch_sizes, (std::vector<std::size_t>{2, 2, 2}));
    // The lock's own record is deleted without proceeding past conflicts.
    EXPECT_EQ(std::count(store.proceed_flags.begin(), store.proceed_flags.end(), true), 1) << reused;
  }
}

TEST_F(VectorDBIndexerTest, BatchWritesAreRetriedOnlyOnRetryableFailures) {
  const auto connection = [] { throw StoreError(StoreError::Kind::Connection, "elasticsearch", "dropped"); };
  const auto timeout = [] { throw StoreError(StoreError::Kind::Timeout, "elasticsearch", "slow"); };
  const auto not_found = [] { throw StoreError(StoreError::Kind::NotFound, "elasticsearch", "no index"); };
  struct Case {
    std::vector<std::function<void()>> failures;
    std::int64_t max_retries;
    std::size_t attempts;
    bool success;
    std::string message;
  };
  // max_retries is the total number of attempts: with 3, two failures are followed by a successful
  // third try, and with 2 the batch is given up after the second. NotFound and a plain
  // runtime_error end it after one attempt whatever the limit.
  const std::vector<Case> cases = {
      {{connection, timeout}, 3, 3, true, ""},
      {{connection, connection, connection}, 2, 2, false, "dropped"},
      {{not_found}, 3, 1, false, "no index"},
      {{[] { throw std::runtime_error("disk full"); }}, 3, 1, false, "disk full"},
  };
  for (const auto& c : cases) {
    FakeStore store;
    sink_->lines.clear();
    store.create_failures.assign(c.failures.begin(), c.failures.end());
    // Three chunks fit into one batch of 100, so the number of recorded batch sizes equals the
    // number of attempts.
    const Json answer = indexer_.index_chunks(store, chunks(0, 3), {100, c.max_retries});
    EXPECT_EQ(answer, result(c.success, c.message, "total", c.success ? 3 : 0));
    EXPECT_EQ(store.batch_sizes.size(), c.attempts);
    const auto warnings = messages(Level::Warning);
    // Each failed attempt logs one warning, so the smaller number counts: 3 attempts with 2
    // failures give 2, and 2 attempts with 3 queued failures give 2 as well.
    const std::size_t retried = std::min<std::size_t>(c.attempts, c.failures.size());
    if (c.message == "dropped" || c.success) {
      ASSERT_EQ(warnings.size(), retried);
      EXPECT_EQ(warnings[0].rfind("Attempt 1 for batch #1 (size: 3) failed with error: ", 0), 0u) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty());
      ASSERT_EQ(messages(Level::Error).size(), 1u);
      EXPECT_EQ(messages(Level::Error)[0].rfind("Exception during batch processing: ", 0), 0u);
    }
  }
}

TEST_F(VectorDBIndexerTest, PagesThroughAFileInOrder) {
  FakeStore store;
  Json reversed = Json::array();
  // Written backwards, while the fake store returns records by id string unless asked to sort;
  // ascending numbers on the page therefore show that the indexer requests the order.
  for (int i = 44; i >= 0; --i) reversed.push_back(chunk(i));
  indexer_.index_file_chunks(store, reversed, "f");
  indexer_.index_chunks(store, chunks(100, 101, "g"));

  const Json page = indexer_.get_file_chunks(store, "f", 2, 20);
  std::vector<int> orders;
  for (const auto& element : page["chunks"]) orders.push_back(element["metadata"]["order"].get<int>());
  // Page 2 at size 20 starts at offset 40, which leaves five of the 45 chunks.
  EXPECT_EQ(orders, (std::vector<int>{40, 41, 42, 43, 44}));
  // The chunk was written with "title", but a record keeps text and metadata only, so a read
  // cannot give the original structure back.
  EXPECT_EQ(page["chunks"][0]["structure"], "uncategorized");
  EXPECT_EQ(page["pagination"], (Json{{"page", 2}, {"size", 20}, {"total_chunks", 45}, {"total_pages", 3},
                                      {"has_next", false}, {"has_previous", true}}));
  const Json first = indexer_.get_file_chunks(store, "f")["pagination"];
  EXPECT_EQ(first["has_next"], true);
  EXPECT_EQ(first["has_previous"], false);
  EXPECT_EQ(indexer_.get_file_chunks(store, "none")["pagination"]["total_pages"], 0);

  // Size is checked before page, as the first case has both wrong and reports the size. In the
  // last, the maximum divided by 10 and multiplied by 20 is about twice what an int64 holds, so it
  // must be refused before the offset is computed.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> refused = {
      {-1, 0, "size must be greater than 0"},
      {-1, 20, "page must be greater than or equal to 0"},
      {std::numeric_limits<std::int64_t>::max() / 10, 20, "page is too large for this size"},
  };
  for (const auto& [page_number, size, message] : refused) {
    try {
      indexer_.get_file_chunks(store, "f", page_number, size);
      ADD_FAILURE() << "no error for " << message;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST_F(VectorDBIndexerTest, AMissingIndexIsNothingToDeleteButReadsRaise) {
  // Stores report a missing index in two ways, by a NotFound error or by a ValueError recognisable
  // only from its text. A delete must treat both as done.
  const std::vector<std::function<void()>> missing = {
      [] { throw StoreError(StoreError::Kind::NotFound, "elasticsearch", "index_not_found"); },
      [] { throw ValueError("Collection docs does not exist."); },
  };
  for (const auto& failure : missing) {
    FakeStore store;
    sink_->lines.clear();
    store.remove_failure = failure;
    store.read_failure = failure;
    EXPECT_EQ(indexer_.delete_file_chunks(store, "f"), kSuccess);
    EXPECT_EQ(indexer_.delete_chunk(store, "c", "f"), kSuccess);
    EXPECT_EQ(messages(Level::Info),
              (std::vector<std::string>{
                  "Index not found for file_id 'f', treating as successful deletion (nothing to delete)",
                  "Index not found for file_id 'f', treating as successful deletion for chunk_id 'c' (nothing to "
                  "delete)"}));
    EXPECT_ANY_THROW(indexer_.get_file_chunks(store, "f"));
    EXPECT_ANY_THROW(indexer_.get_chunk(store, "c", "f"));
  }
  // Any other failure of a delete is reported.
  FakeStore store;
  // The same exception type as in the second case above with another text, so the type alone must
  // not be read as a missing index.
  store.remove_failure = [] { throw ValueError("Collection docs is broken."); };
  EXPECT_EQ(indexer_.delete_file_chunks(store, "f"),
            (Json{{"success", false}, {"error_message", "Collection docs is broken."}}));
}

TEST_F(VectorDBIndexerTest, DeletesProceedPastConflictsOnTheSearchEnginesOnly) {
  for (const std::string engine : {"elasticsearch", "opensearch", "chroma"}) {
    FakeStore store(engine);
    sink_->lines.clear();
    indexer_.index_chunk(store, chunk(1));
    store.conflicts = 2;
    EXPECT_EQ(indexer_.delete_chunk(store, "c1", "f"), kSuccess);
    // Exactly one flag is expected, so index_chunk before it made no delete call at all.
    EXPECT_EQ(store.proceed_flags, std::vector<bool>{engine != "chroma"}) << engine;
    // The warning follows from the conflict count in the answer and not from the engine, so
    // chroma's round expects it too.
    ASSERT_EQ(messages(Level::Warning).size(), 1u);
    EXPECT_EQ(messages(Level::Warning)[0],
              "Delete-by-query completed for chunk 'c1' in file_id 'f' (deleted=1, version_conflicts=2); some "
              "matching documents may remain due to conflicts='proceed'.");
  }
}

TEST_F(VectorDBIndexerTest, SingleChunkOperations) {
  FakeStore store;
  EXPECT_EQ(indexer_.index_chunks(store, Json::array({chunk(1), chunk(2, "g")})), result(true, "", "total", 2));
  EXPECT_EQ(indexer_.index_chunk(store, chunk(3)), result(true, "", "chunk_id", "c3"));

  // The patch also carries a chunk_id. k is taken over while the identity stays c1, since the
  // chunk could not be found under its old id otherwise.
  const Json patch = {{"chunk_id", "z"}, {"k", 1}};
  EXPECT_EQ(indexer_.update_chunk_metadata(store, "c1", "f", patch), kSuccess);
  const Json stored = indexer_.get_chunk(store, "c1", "f");
  EXPECT_EQ(stored["metadata"]["chunk_id"], "c1");
  EXPECT_EQ(stored["metadata"]["k"], 1);
  // A null patch counts as success with nothing to change, while an array is refused through the
  // answer and does not throw.
  EXPECT_EQ(indexer_.update_chunk_metadata(store, "c1", "f", nullptr), kSuccess);
  EXPECT_EQ(indexer_.update_chunk_metadata(store, "c1", "f", Json::array({1}))["success"], false);
  // Both ids have to match: c1 exists, but in file "f", so asking for it under "g" finds nothing.
  EXPECT_TRUE(indexer_.get_chunk(store, "c1", "g").is_null());
  EXPECT_EQ(indexer_.update_chunk_metadata(store, "c1", "g", patch),
            (Json{{"success", false}, {"error_message", "Chunk not found for chunk_id 'c1' and file_id 'g'"}}));

  // Updating a chunk that is not stored is refused; it does not turn into an insert.
  Json missing = chunk(1);
  missing["metadata"]["chunk_id"] = "c";
  EXPECT_EQ(indexer_.update_chunk(store, missing),
            result(false, "Chunk not found for chunk_id 'c' and file_id 'f'", "chunk_id", nullptr));
  Json replaced = chunk(1);
  replaced["text"] = "new text";
  EXPECT_EQ(indexer_.update_chunk(store, replaced), result(true, "", "chunk_id", "c1"));
  const Json updated = indexer_.get_chunk(store, "c1", "f");
  EXPECT_EQ(updated["text"], "new text");
  // update_chunk replaces the metadata as a whole, so the key added by the earlier patch is gone,
  // whereas update_chunk_metadata merges.
  EXPECT_FALSE(updated["metadata"].contains("k"));

  EXPECT_EQ(indexer_.delete_chunk(store, "c1", "f"), kSuccess);
  EXPECT_TRUE(indexer_.get_chunk(store, "c1", "f").is_null());
  EXPECT_FALSE(indexer_.get_chunk(store, "c2", "g").is_null());
}

TEST_F(VectorDBIndexerTest, ChunksWithoutIdentityAreRefusedBeforeAnyWrite) {
  // An empty string, null and the number 0 are all reported as missing, in the same words.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"file_id", ""}, {"file_id", nullptr}, {"chunk_id", ""}, {"chunk_id", 0}};
  for (const auto& [key, value] : cases) {
    FakeStore store;
    Json bad = chunk(7);
    bad["metadata"][key] = value;
    const std::string message = "Missing required metadata field: '" + key + "'";
    // The good c5 comes first in the list; that the store is still empty at the end shows the
    // whole list is checked before the first write.
    EXPECT_EQ(indexer_.index_chunks(store, Json::array({chunk(5), bad})), result(false, message, "total", 0));
    EXPECT_EQ(indexer_.index_chunk(store, bad), result(false, message, "chunk_id", nullptr));
    EXPECT_EQ(indexer_.update_chunk(store, bad), result(false, message, "chunk_id", nullptr));
    EXPECT_TRUE(store.records.empty());
  }
}

TEST_F(VectorDBIndexerTest, AFailedUpdatePutsTheOldChunkBack) {
  FakeStore store;
  indexer_.index_chunk(store, chunk(1));
  // One queued failure hits the write of the new text; the write that puts the old chunk back
  // finds the queue empty and succeeds.
  store.create_failures.push_back([] { throw std::runtime_error("disk full"); });
  Json replaced = chunk(1);
  replaced["text"] = "new";
  EXPECT_EQ(indexer_.update_chunk(store, replaced), result(false, "disk full", "chunk_id", nullptr));
  EXPECT_EQ(store.records.at("c1").content, "text 1");

  // When putting it back fails too, the failure of the update is still the one reported.
  store.create_failures.push_back([] { throw std::runtime_error("disk full"); });
  // The first entry refuses the new chunk and this one the put-back. The answer still carries
  // "disk full", and the second failure goes to the error log.
  store.create_failures.push_back([] { throw std::runtime_error("still full"); });
  EXPECT_EQ(indexer_.update_chunk(store, replaced), result(false, "disk full", "chunk_id", nullptr));
  // The old record is removed before the new one is written, so with both writes refused nothing
  // remains under c1.
  EXPECT_TRUE(store.records.empty());
  ASSERT_EQ(messages(Level::Error).size(), 1u);
  EXPECT_EQ(messages(Level::Error)[0],
            "Could not restore chunk 'c1' of file_id 'f' after a failed update: still full");
}

TEST_F(VectorDBIndexerTest, InterruptionsOfTheHostAreNeverAbsorbed) {
  FakeStore store;
  // Where a runtime_error becomes an answer with success false, an Interruption has to reach the
  // caller. The single write, the file re-index with its rollback and the delete each have to let
  // it through.
  store.create_failures.push_back([] { throw Interruption(nullptr); });
  EXPECT_THROW(indexer_.index_chunk(store, chunk(1)), Interruption);
  store.create_failures.push_back([] { throw Interruption(nullptr); });
  EXPECT_THROW(indexer_.index_file_chunks(store, chunks(0, 2), "f"), Interruption);
  store.remove_failure = [] { throw Interruption(nullptr); };
  EXPECT_THROW(indexer_.delete_file_chunks(store, "f"), Interruption);
}

TEST(VectorDBIndexerOptions, ChoosingAStoreNamesTheFirstFault) {
  const std::vector<std::string> providers = {"openai", "local"};
  const std::vector<Json> engines = {"chroma", "elasticsearch"};
  const Json vectorizer = {{"model", "openai/m"}};
  const Json config = {{"collection_name", "c"}};
  // The part before the slash is looked up among the providers and the rest is the model's name:
  // "openai/m" gives "openai" and "m".
  const auto model = VectorDBIndexer::choose_store(vectorizer, "chroma", config, providers, engines);
  EXPECT_EQ(model.provider, "openai");
  EXPECT_EQ(model.name, "m");
  // The order of the checks is pinned by the case with "nope" as both provider and engine, which
  // reports the provider. "Chroma" is refused because engine names are compared with their case.
  const std::vector<std::tuple<Json, Json, Json, std::string>> cases = {
      {Json::object(), "chroma", config, "vectorizer_kwargs is required"},
      {vectorizer, "", config, "db_engine is required"},
      {vectorizer, "chroma", nullptr, "db_config is required"},
      {Json{{"model", ""}}, "chroma", config, "vectorizer_kwargs must contain 'model' key"},
      {Json{{"base_url", "u"}}, "chroma", config, "vectorizer_kwargs must contain 'model' key"},
      {Json{{"model", "nope/m"}}, "nope", config, "Unsupported embedding provider: nope"},
      {vectorizer, "Chroma", config, "Unsupported vector db engine: Chroma"},
  };
  for (const auto& [v, engine, c, message] : cases) {
    try {
      VectorDBIndexer::choose_store(v, engine, c, providers, engines);
      ADD_FAILURE() << "no error for " << message;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  // A model of the wrong type raises a TypeError, unlike an empty or absent one, which is a
  // ValueError.
  EXPECT_THROW(VectorDBIndexer::choose_store(Json{{"model", 5}}, "chroma", config, providers, engines), TypeError);
}

TEST(VectorDBIndexerOptions, BatchesAndParameters) {
  EXPECT_EQ(VectorDBIndexer::split_into_batches(std::vector<int>{1, 2, 3, 4, 5}, 2),
            (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
  EXPECT_TRUE(VectorDBIndexer::split_into_batches(std::vector<int>{}, 2).empty());
  // Adding the largest int64 to a start index would overflow, so this size checks that the end of
  // a batch is bounded by the items that remain.
  EXPECT_EQ(VectorDBIndexer::split_into_batches(std::vector<int>{1}, std::numeric_limits<std::int64_t>::max()).size(),
            1u);
  EXPECT_THROW(VectorDBIndexer::split_into_batches(std::vector<int>{1}, 0), ValueError);
  EXPECT_THROW(VectorDBIndexer::validate_index_params(0, 3), ValueError);
  EXPECT_THROW(VectorDBIndexer::validate_index_params(1, -1), ValueError);
  EXPECT_NO_THROW(VectorDBIndexer::validate_index_params(1, 1));
  FakeStore store;
  VectorDBIndexer indexer;
  // A wrong batch size raises to the caller, while failures of the store come back inside the
  // answer.
  EXPECT_THROW(indexer.index_chunks(store, chunks(0, 1), {0, 3}), ValueError);
  // The zero is refused even though the list of batches is empty and nothing would be written.
  EXPECT_THROW(indexer.process_batches({}, VectorStoreRef{&store, nullptr}, 0), ValueError);
}

}  // namespace
}  // namespace sorvane::indexer::vector
