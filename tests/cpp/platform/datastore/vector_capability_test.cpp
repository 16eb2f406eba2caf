// What the vector capability lets through to its store: only metadata patches, and the
// conflict word of a delete.

#include "platform/datastore/vector_capability.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "platform/datastore/chroma_http_data_store.hpp"

namespace sorvane::platform::datastore {
namespace {

// Records the calls that reach the store.
class RecordingStore : public VectorDataStore {
 public:
  // Call names in order of arrival, with the record count added for create. retrieve and count
  // leave no entry.
  std::vector<std::string> calls;
  Json last_patch;
  std::optional<Filter> last_filter;
  bool last_proceed = false;

  std::string engine() const override { return "recording"; }
  void create(const std::vector<ChunkRecord>& records) override {
    calls.push_back("create " + std::to_string(records.size()));
  }
  DeleteAnswer remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) override {
    calls.push_back("remove");
    last_filter = filter;
    last_proceed = proceed_on_conflicts;
    // A fixed count, so the tests can tell that the capability hands back the store's own answer.
    return {3, std::nullopt};
  }
  void update_metadata(const Json& patch, const std::optional<Filter>& filter) override {
    calls.push_back("update_metadata");
    last_patch = patch;
    last_filter = filter;
  }
  std::vector<ChunkRecord> retrieve(const std::optional<Filter>&, const QueryOptions&) override { return {}; }
  std::int64_t count(const std::optional<Filter>&) override { return 0; }
};

// The test framework builds a new fixture for each test, so the log and the counter start empty.
// store is declared before capability because members are initialised in that order and capability
// is built from it.
struct CapabilityTest : testing::Test {
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  VectorCapability capability{store};
  int metadata_reads = 0;
  // Wraps a patch in a callback that counts its calls, which shows whether and how often the
  // capability asked for it. The callback holds this, so it must not outlive the fixture.
  std::function<Json()> metadata_of(Json patch) {
    return [this, patch] {
      ++metadata_reads;
      return patch;
    };
  }
};

TEST_F(CapabilityTest, UpdatePatchesTheMetadataOfTheMatchingRecords) {
  const auto filter = Filter::eq("metadata.file_id", "f");
  capability.update({"metadata"}, metadata_of(Json{{"k", 1}}), filter);
  EXPECT_EQ(store->calls, std::vector<std::string>{"update_metadata"});
  EXPECT_EQ(store->last_patch, (Json{{"k", 1}}));
  EXPECT_EQ(store->last_filter, filter);
  EXPECT_EQ(metadata_reads, 1);
}

TEST_F(CapabilityTest, UpdateRefusesOtherFieldsBeforeReadingThePatch) {
  // "metadata" is tried both before and after a refused name, so one permitted field must not let
  // the others through. "Metadata" shows that the match is case-sensitive.
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{"content"}, {"metadata", "id"}, {"id", "metadata"}, {"Metadata"}}) {
    try {
      capability.update(fields, metadata_of(Json{{"k", 1}}), std::nullopt);
      ADD_FAILURE() << "no error for " << fields[0];
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "Only the metadata of stored chunks can be updated");
    }
  }
  // The fields are checked first: a refused update never asks for the patch, let alone reaches the
  // store.
  EXPECT_EQ(metadata_reads, 0);
  EXPECT_TRUE(store->calls.empty());
}

TEST_F(CapabilityTest, UpdateWithoutMetadataChangesNothingAndAPatchMustBeAnObject) {
  // An empty field list is no error. The call returns without reading the patch.
  capability.update({}, metadata_of(Json{{"k", 1}}), std::nullopt);
  EXPECT_EQ(metadata_reads, 0);
  // Json() is null; the others are an array, a string and a number. In these cases the callback
  // does run, since the type is known only once the patch is read.
  for (const Json& patch : {Json(), Json::array({1}), Json("k"), Json(1)}) {
    try {
      capability.update({"metadata"}, metadata_of(patch), std::nullopt);
      ADD_FAILURE() << "no error for " << patch.dump();
    } catch (const TypeError& error) {
      EXPECT_STREQ(error.what(), "The metadata update must be a dict");
    }
  }
  EXPECT_TRUE(store->calls.empty());
  // An empty object is still an object and is passed on. The log is shared by all the calls above,
  // so its single entry also shows that none of them got through.
  capability.update({"metadata"}, metadata_of(Json::object()), std::nullopt);
  EXPECT_EQ(store->calls, std::vector<std::string>{"update_metadata"});
}

TEST_F(CapabilityTest, DeleteProceedsPastConflictsOnlyWhenAskedTo) {
  const struct {
    std::optional<std::string> conflicts;
    bool proceed;
  } cases[] = {{std::nullopt, false}, {"proceed", true}, {"abort", false}, {"Proceed", false}, {"", false}};
  // Just the exact word "proceed" sets the flag. A missing word, another word or another spelling
  // counts as false and is not refused, so the delete still goes to the store.
  for (const auto& c : cases) {
    const auto answer = capability.remove(std::nullopt, c.conflicts);
    EXPECT_EQ(store->last_proceed, c.proceed) << c.conflicts.value_or("(none)");
    EXPECT_EQ(answer.deleted, 3);
  }
  capability.create({ChunkRecord{"a", "text", Json::object()}});
  // Five removes are already logged, hence back() and not a comparison of the whole list.
  EXPECT_EQ(store->calls.back(), "create 1");
}

TEST(ChromaHttpSettings, ServerUrlFromHostPortAndSsl) {
  // The port is written out each time, even 443, which https would imply.
  EXPECT_EQ(ChromaHttpSettings::server_url("localhost", 8000, false), "http://localhost:8000");
  EXPECT_EQ(ChromaHttpSettings::server_url("chroma.internal", 443, true), "https://chroma.internal:443");
}

}  // namespace
}  // namespace sorvane::platform::datastore
