/*
 * Checks how a file with a `data` list of records becomes one table element per record. The
 * columns come from `_resolve_columns`, each value is turned into text by `_normalize_value`, and
 * `load` uses both for the element's text and its `raw_table`. The first tests call these two
 * steps alone. The fixture tests run `load` on stored or freshly written files, with a capturing
 * sink installed around each test so that the log lines can be compared as well.
 */
#include "sorvane/loader/json/vantiro_json_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/exception/unsupported_file_extension_error.hpp"

namespace sorvane::loader::json {
namespace {

using platform::logging::Level;

const std::string kRecords = SORVANE_FIXTURES "/json/crawl_records.json";

// Stands in for the process-wide log sink and keeps what the loader writes. Other loggers are
// filtered out so that tests can rely on the positions in `lines`.
class CapturingSink : public platform::logging::Sink {
 public:
  // Accepts all levels, since the lines under test are Info and must not be dropped before they
  // reach `write`.
  bool enabled(const std::string&, Level) const override { return true; }
  void write(const std::string& logger, Level level, const std::string& message) override {
    if (logger == "VantiroJSONLoader") lines.push_back({level, message});
  }
  std::vector<std::pair<Level, std::string>> lines;
};

// Each test runs in a new fixture object, so `sink_` starts empty; a test that loads several times
// sees the lines of all its loads unless it clears them.
class VantiroJSONLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    previous_ = platform::logging::set_sink(sink_);
  }
  void TearDown() override {
    // The sink is global state. Without putting the previous one back, later tests in the same
    // process would keep logging into this one.
    platform::logging::set_sink(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // Binary mode keeps the bytes as given, which the encoding tests need. The temporary stream
    // closes at the end of the statement, so the content is on file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / "sorvane_vantiro_test";
  std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
  std::shared_ptr<platform::logging::Sink> previous_;
};

// The same value renders differently at the top and inside a container: null is empty text at the
// top but "null" in a list, and true is "True" at the top but "true" in a list. Text at the top is
// kept verbatim, without quotes or escapes.
TEST(NormalizeValue, RendersEachKindByItsRule) {
  // Whole floats keep ".0", and exponents have at least two digits. The largest unsigned 64-bit
  // number must come out exactly, which a detour through double would not allow. In nested text,
  // non-ASCII letters and the byte 0x7F stay raw while 0x01 is escaped; the expected value leaves
  // the raw string literal for 0x7F, because escapes do not work inside one.
  const std::pair<Json, std::string> cases[] = {
      {nullptr, ""},
      {"  kept \n as is \"", "  kept \n as is \""},
      {true, "True"},
      {false, "False"},
      {0, "0"},
      {-42, "-42"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {0.00001, "1e-05"},
      {100.0, "100.0"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789012345.6, "123456789012345.6"},
      {Json::array({"x", "y"}), R"(["x", "y"])"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json::array({true, nullptr, 1, 1.0, 1e-7}), "[true, null, 1, 1.0, 1e-07]"},
      {Json::parse(R"({"city": "Zürich", "q": "a\"b\\c\n\t\u0001\u007f"})"),
       R"({"city": "Zürich", "q": "a\"b\\c\n\t\u0001)" "\x7f\"}"},
      {Json::parse(R"({"b": {"z": [], "a": [{"k": false}]}, "a": 1})"), R"({"b": {"z": [], "a": [{"k": false}]}, "a": 1})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(VantiroJSONLoader()._normalize_value(value), text) << value.dump();
}

TEST(NormalizeValue, DeepNestingNeedsNoDeepStack) {
  Json value = Json::array();
  for (int i = 0; i < 5000; ++i) value = Json::array({std::move(value)});
  // The loop wraps the first empty list 5000 times, so there are 5001 lists with two brackets
  // each: 10002 characters.
  EXPECT_EQ(VantiroJSONLoader()._normalize_value(value).size(), 2u * 5001);
  // Free the nest level by level rather than through the recursive destructor of old versions.
  while (!value.empty()) value = Json(std::move(value[0]));
}

// Without a schema the columns are the keys of all rows in the order they first appear, so "b" in
// the second row adds nothing. A schema is taken as it stands: duplicates, unknown keys and a lone
// blank are kept.
TEST(ResolveColumns, SchemaRuleAndFirstSeenKeys) {
  const Json rows = Json::parse(R"([{"a": 1, "b": 2}, {"b": 3, "c": 4}, {}])");
  EXPECT_EQ(VantiroJSONLoader()._resolve_columns(rows, nullptr), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(VantiroJSONLoader()._resolve_columns(Json::parse("[{}, {}]"), nullptr), std::vector<std::string>{});
  EXPECT_EQ(VantiroJSONLoader()._resolve_columns(rows, {"c", "c", "zz", " "}),
            (std::vector<std::string>{"c", "c", "zz", " "}));

  // Turns the outcome into text, so that an accepted schema shows up as a mismatch instead of
  // passing unnoticed.
  const auto message_of = [&](const Json& schema) -> std::string {
    try {
      VantiroJSONLoader()._resolve_columns(rows, schema);
    } catch (const ValueError& error) {
      return error.what();
    }
    return "<accepted>";
  };
  // The shape is judged first: anything but a non-empty list gives this message, and the keys are
  // looked at after that. A list with one bad key therefore gets the second message.
  for (const Json& schema : {Json::array(), Json("a"), Json(1), Json::object({{"a", 1}})})
    EXPECT_EQ(message_of(schema), "Invalid schema: must be a non-empty list of strings") << schema.dump();
  for (const Json& schema : {Json::array({"a", 1}), Json::array({"a", ""}), Json::array({nullptr})})
    EXPECT_EQ(message_of(schema), "Invalid schema: all keys must be non-empty strings") << schema.dump();
}

TEST_F(VantiroJSONLoaderTest, OneTableElementPerRecord) {
  const Json result = VantiroJSONLoader().load(kRecords, Json::array({"ignored"}), {{"ttl", 30}});
  ASSERT_EQ(result.size(), 2u);
  // The columns are shared by both records. A record without a value for one still gets its line,
  // such as "extra: " in the first, so that the tables have equal width.
  const std::vector<std::string> columns = {"source_url", "title", "score", "views",  "reach", "ratio",
                                            "count",      "active", "tags", "meta", "missing", "extra"};
  const Json& first = result[0];
  EXPECT_EQ(first["structure"], "table");
  EXPECT_EQ(first["text"],
            "source_url: https://example.org/a\ntitle: Zürich office\nscore: 1e-05\nviews: 100.0\nreach: 1e+16\n"
            "ratio: 0.1\ncount: 3\nactive: True\ntags: [\"x\", \"y\"]\n"
            "meta: {\"lang\": \"de\", \"ok\": false, \"note\": null, \"city\": \"Zürich\", \"q\": \"say \\\"hi\\\"\\n\"}\n"
            "missing: \nextra: ");
  std::vector<std::string> keys;
  for (auto it = first["metadata"].begin(); it != first["metadata"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "source_url", "raw_table"}));
  EXPECT_EQ(first["metadata"]["source"], "crawl_records.json");
  EXPECT_EQ(first["metadata"]["source_type"], "vantiro");
  EXPECT_EQ(first["metadata"]["raw_table"][0], Json(columns));
  // Index 6 is "count". The cell is the text "3", not a number, because `raw_table` holds the
  // rendered values.
  EXPECT_EQ(first["metadata"]["raw_table"][1][6], "3");

  const Json& second = result[1];
  EXPECT_EQ(second["text"],
            "source_url: \ntitle: Second\nline\nscore: \nviews: \nreach: \nratio: \ncount: \nactive: \ntags: \n"
            "meta: \nmissing: \nextra: -7");
  // In the metadata a missing address stays null, while the text and the table show it as empty.
  EXPECT_EQ(second["metadata"]["source_url"], nullptr);
  // Both elements carry the same load time, so records from one load can be recognised as
  // belonging together.
  EXPECT_EQ(second["metadata"]["loaded_datetime"], first["metadata"]["loaded_datetime"]);

  ASSERT_EQ(sink_->lines.size(), 2u);
  EXPECT_EQ(sink_->lines[0], std::make_pair(Level::Info, "Loading Vantiro JSON from source: " + kRecords));
  EXPECT_EQ(sink_->lines[1], std::make_pair(Level::Info, "Loaded 2 elements from source: " + kRecords));
}

TEST_F(VantiroJSONLoaderTest, SchemaAndOriginalSource) {
  const Json result = VantiroJSONLoader().load(
      kRecords, nullptr, {{"schema", {"title", "title", "nowhere"}}, {"original_source", "https://crawl/x"}});
  EXPECT_EQ(result[0]["text"], "title: Zürich office\ntitle: Zürich office\nnowhere: ");
  EXPECT_EQ(result[0]["metadata"]["source"], "https://crawl/x");
  // The address is read from the record itself, so it is filled in although the schema does not
  // list that column.
  EXPECT_EQ(result[0]["metadata"]["source_url"], "https://example.org/a");
  EXPECT_EQ(result[0]["metadata"]["raw_table"], Json::parse(R"([["title", "title", "nowhere"],
                                                                ["Zürich office", "Zürich office", ""]])"));
  // An empty `original_source` and a null schema count as not given. An empty list as schema does
  // not: it is refused further down.
  const Json fallback = VantiroJSONLoader().load(kRecords, nullptr, {{"original_source", ""}, {"schema", nullptr}});
  EXPECT_EQ(fallback[0]["metadata"]["source"], "crawl_records.json");
  // This line belongs to the first load: the log names the real path even when `original_source`
  // replaces it in the metadata.
  EXPECT_EQ(sink_->lines[1].second, "Loaded 2 elements from source: " + kRecords);

  try {
    VantiroJSONLoader().load(kRecords, nullptr, {{"schema", Json::array()}});
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid schema: must be a non-empty list of strings");
  }
}

TEST_F(VantiroJSONLoaderTest, FilesWithoutRecordsGiveNothing) {
  // Entries that are not objects are passed over, including the object hidden in an inner list.
  // Text or an object under `data` also yields no records and no error.
  for (const std::string content : {R"({"data": []})", R"({"other": 1})", R"({"data": ["a", 1, null, [{}]]})",
                                    R"({"data": "text"})", R"({"data": {"a": {}}})"}) {
    sink_->lines.clear();
    const std::string path = write("empty.json", content);
    // An invalid schema is not examined when there is nothing to load.
    EXPECT_EQ(VantiroJSONLoader().load(path, nullptr, {{"schema", Json::array({""})}}), Json::array()) << content;
    ASSERT_EQ(sink_->lines.size(), 2u);
    EXPECT_EQ(sink_->lines[1].second, "No valid rows found in source: " + path);
  }
  // Records that are all empty objects still give one element each.
  const Json empties = VantiroJSONLoader().load(write("empties.json", R"({"data": [{}, {}]})"), nullptr, {});
  ASSERT_EQ(empties.size(), 2u);
  EXPECT_EQ(empties[0]["text"], "");
  // No keys means no columns, which leaves an empty heading row and an empty value row.
  EXPECT_EQ(empties[0]["metadata"]["raw_table"], Json::parse("[[], []]"));
}

TEST_F(VantiroJSONLoaderTest, BadFilesRaiseWithoutPartialResults) {
  EXPECT_THROW(VantiroJSONLoader().load(write("list.json", "[]"), nullptr, {}), AttributeError);
  EXPECT_THROW(VantiroJSONLoader().load(write("text.json", "\"data\""), nullptr, {}), AttributeError);
  // Unlike text or an object, a null, a number or a boolean under `data` is an error and not an
  // empty result.
  for (const std::string data : {"null", "3", "true", "1.5"})
    EXPECT_THROW(VantiroJSONLoader().load(write("data.json", "{\"data\": " + data + "}"), nullptr, {}), TypeError);
  EXPECT_THROW(VantiroJSONLoader().load(write("broken.json", "{\"data\": [}"), nullptr, {}), ValueError);
  EXPECT_THROW(VantiroJSONLoader().load(write("latin.json", "{\"data\": [{\"a\": \"\xe9\"}]}"), nullptr, {}), DecodeError);
  EXPECT_THROW(VantiroJSONLoader().load((dir_ / "missing.json").string(), nullptr, {}), OSError);

  // The loads above may have logged, and the check below needs to see this one alone.
  sink_->lines.clear();
  try {
    VantiroJSONLoader().load((dir_ / "records.csv").string(), nullptr, {});
    FAIL();
  } catch (const exception::UnsupportedFileExtensionError& error) {
    EXPECT_STREQ(error.what(), "File extension 'csv' is not supported for 'Vantiro JSON Loader'");
  }
  EXPECT_TRUE(sink_->lines.empty());  // refused before the first log line
  EXPECT_EQ(VantiroJSONLoader().load(write("upper.JSON", R"({"data": [{"a": 1}]})"), nullptr, {}).size(), 1u);
}

}  // namespace
}  // namespace sorvane::loader::json
