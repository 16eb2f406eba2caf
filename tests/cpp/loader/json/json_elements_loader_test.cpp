/*
 * Checks the loader that reads a stored JSON list of elements back in and, when given a `file_id`
 * option, re-keys their chunk links to that identifier. The UpdateElementsFileId tests call the
 * re-keying step alone, on elements built by `chunk` and changed in place. The JSONElementsLoader
 * tests run `load` on a stored fixture and so cover reading, normalising and re-keying together.
 * Tests on the file fixture write their own input, for the error kinds and for a very long list.
 */
#include "sorvane/loader/json/json_elements_loader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/errors.hpp"
#include "loader/loader_files.hpp"
#include "sorvane/loader/exception/unsupported_file_extension_error.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::json {
namespace {

using model::Element;
using model::ElementMetadata;

const std::string kChunked = SORVANE_FIXTURES "/json/chunked_elements.json";

// The keys of `extra` are set after the three constructor fields and in their own order. Tests
// that look at key positions depend on this: the first extra key has index 3.
Element chunk(const Json& extra) {
  ElementMetadata metadata("a.pdf", "pdf", "2024-01-01 00:00:00");
  for (auto it = extra.begin(); it != extra.end(); ++it) metadata.set(it.key(), it.value());
  return Element("t", metadata);
}

// The old identifier is taken off the front once, if it is there, and the new one is put in its
// place: "doc1doc1-2" loses one "doc1" and becomes "doc2doc1-2". A value without the prefix still
// gains the new one, while null and empty text mean no link and stay as they are.
TEST(UpdateElementsFileId, ReplacesOneLeadingCopyOfTheOldIdentifier) {
  const std::pair<Json, Json> cases[] = {
      {"doc1-7", "doc2-7"},
      {nullptr, nullptr},
      {"abc-1", "doc2abc-1"},
      {"doc1doc1-2", "doc2doc1-2"},
      {"", ""},
      {"DOC1-3", "doc2DOC1-3"},  // case-sensitive
      {"doc1", "doc2"},
  };
  for (const auto& [stored, rekeyed] : cases) {
    // A fresh element for each field, because the call rewrites `file_id` as well and a second run
    // would start from "doc2".
    for (const auto field : JSONElementsLoader::RELATION_FIELDS) {
      std::vector<Element> elements{chunk({{"file_id", "doc1"}, {std::string(field), stored}})};
      JSONElementsLoader::_update_elements_file_id(elements, "doc2");
      EXPECT_EQ(*elements[0].metadata.find(std::string(field)), rekeyed) << field << " " << stored;
      EXPECT_EQ(*elements[0].metadata.find("file_id"), "doc2");
    }
  }
}

// Null, empty text, false and 0 all count as no old identifier. The links are then left alone,
// even where they happen to start with "doc1", and `file_id` is still set.
TEST(UpdateElementsFileId, ElementsWithoutAnOldIdentifierOnlyGainTheNewOne) {
  for (const Json& old_id : {Json(), Json(""), Json(false), Json(0)}) {
    std::vector<Element> elements{chunk({{"chunk_id", "doc1-1"}, {"file_id", old_id}, {"next_chunk", "doc1-2"}})};
    JSONElementsLoader::_update_elements_file_id(elements, "doc2");
    EXPECT_EQ(elements[0].metadata.model_dump()["chunk_id"], "doc1-1");
    EXPECT_EQ(elements[0].metadata.model_dump()["next_chunk"], "doc1-2");
    EXPECT_EQ(elements[0].metadata.model_dump()["file_id"], "doc2");
  }
  // An absent file_id is added after every other key; a present one keeps its place.
  std::vector<Element> elements{chunk({{"chunk_id", "x"}, {"order", 3}}), chunk({{"file_id", "doc1"}, {"order", 4}})};
  JSONElementsLoader::_update_elements_file_id(elements, "doc2");
  EXPECT_EQ(elements[0].metadata.model_dump().back(), "doc2");
  EXPECT_EQ(std::prev(elements[0].metadata.model_dump().end()).key(), "file_id");
  // Source, source type and load time take positions 0 to 2, so a `file_id` that was set first
  // sits at 3 and must still be there after its value is replaced.
  EXPECT_EQ(std::next(elements[1].metadata.model_dump().begin(), 3).key(), "file_id");
}

// Taking "doc1" off and putting it back leaves "doc1-1" unchanged, but "x-2" has nothing to take
// off and becomes "doc1x-2".
TEST(UpdateElementsFileId, SameIdentifierKeepsPrefixedValuesAndPrefixesOthers) {
  std::vector<Element> elements{chunk({{"file_id", "doc1"}, {"chunk_id", "doc1-1"}, {"next_chunk", "x-2"}})};
  JSONElementsLoader::_update_elements_file_id(elements, "doc1");
  EXPECT_EQ(elements[0].metadata.model_dump()["chunk_id"], "doc1-1");
  EXPECT_EQ(elements[0].metadata.model_dump()["next_chunk"], "doc1x-2");
}

// The two error kinds tell the cause apart: a link that is a list gives AttributeError, a text
// link with a numeric old identifier gives TypeError. Unlike 0, the number 7 counts as an
// identifier.
TEST(UpdateElementsFileId, NonTextValuesAreRefused) {
  std::vector<Element> list_child{chunk({{"file_id", "doc1"}, {"children_chunk", {"doc1-2"}}})};
  EXPECT_THROW(JSONElementsLoader::_update_elements_file_id(list_child, "doc2"), AttributeError);
  std::vector<Element> number_id{chunk({{"file_id", 7}, {"chunk_id", "7-1"}})};
  EXPECT_THROW(JSONElementsLoader::_update_elements_file_id(number_id, "doc2"), TypeError);
  // A non-text old identifier with nothing to re-key is no error.
  std::vector<Element> number_id_alone{chunk({{"file_id", 7}, {"chunk_id", nullptr}})};
  EXPECT_NO_THROW(JSONElementsLoader::_update_elements_file_id(number_id_alone, "doc2"));
}

TEST(JSONElementsLoader, LoadsTheStoredListNormalised) {
  // The list passed as second argument leaves no trace: the result holds the four stored elements
  // and not the "earlier" one.
  const Json result = JSONElementsLoader().load(kChunked, Json::array({{{"text", "earlier"}}}), Json::object());
  ASSERT_EQ(result.size(), 4u);
  const Json& first = result[0];
  EXPECT_EQ(first.begin().key(), "text");
  EXPECT_EQ(first["structure"], "title");
  std::vector<std::string> keys;
  for (auto it = first["metadata"].begin(); it != first["metadata"].end(); ++it) keys.push_back(it.key());
  // The order of the keys is compared too, so a change in the order in which metadata is written
  // shows up here.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "order", "file_id", "chunk_id",
                                            "next_chunk", "previous_chunk", "parent_chunk", "children_chunk",
                                            "page_number"}));
  EXPECT_EQ(result[1]["structure"], "uncategorized");
  EXPECT_FALSE(result[1].contains("score"));
  EXPECT_EQ(result[1]["metadata"]["file_id"], "doc1");
  EXPECT_FALSE(result[2]["metadata"].contains("file_id"));
}

TEST(JSONElementsLoader, FileIdOptionReKeys) {
  const Json result = JSONElementsLoader().load(kChunked, nullptr, {{"file_id", "doc2"}, {"ttl", 60}});
  const Json& first = result[0]["metadata"];
  EXPECT_EQ(first["file_id"], "doc2");
  EXPECT_EQ(first["chunk_id"], "doc2-7");
  EXPECT_EQ(first["next_chunk"], "doc2abc-1");
  EXPECT_EQ(first["previous_chunk"], nullptr);
  EXPECT_EQ(first["parent_chunk"], "doc2doc1-2");
  EXPECT_EQ(first["order"], 0);
  EXPECT_EQ(result[1]["metadata"]["parent_chunk"], "");
  // This equals the re-keyed `chunk_id` of the first element: all links go through the same rule,
  // so references between elements still match afterwards.
  EXPECT_EQ(result[1]["metadata"]["previous_chunk"], "doc2-7");
  // No old identifier: links stay, the new identifier is appended last.
  EXPECT_EQ(result[2]["metadata"]["chunk_id"], "old-3");
  EXPECT_EQ(std::prev(result[2]["metadata"].end()).key(), "file_id");
  EXPECT_EQ(result[3]["metadata"]["chunk_id"], "doc1-9");
  EXPECT_EQ(result[3]["metadata"]["file_id"], "doc2");

  // A null or empty `file_id` option counts as not given, so no element gains the key and the
  // stored links stay. A number is refused instead of being turned into text.
  for (const Json& absent : {Json(), Json("")}) {
    const Json same = JSONElementsLoader().load(kChunked, nullptr, {{"file_id", absent}});
    EXPECT_FALSE(same[2]["metadata"].contains("file_id"));
    EXPECT_EQ(same[0]["metadata"]["chunk_id"], "doc1-7");
  }
  EXPECT_THROW(JSONElementsLoader().load(kChunked, nullptr, {{"file_id", 5}}), TypeError);
}

// GoogleTest does not let TEST and TEST_F share a suite name, hence a name of its own. It also
// names the temporary folder, which LoaderFiles derives from the suite.
class JSONElementsLoaderFiles : public LoaderFiles {};

TEST_F(JSONElementsLoaderFiles, ExtensionIsCheckedBeforeTheFileIsOpened) {
  EXPECT_EQ(JSONElementsLoader().load(write("empty.JSON", "[]"), nullptr, {{"file_id", "x"}}), Json::array());
  try {
    // The file does not exist, so an extension error instead of a missing-file error proves which
    // check runs first.
    JSONElementsLoader().load((dir_ / "missing.jsonl").string(), nullptr, Json::object());
    FAIL();
  } catch (const exception::UnsupportedFileExtensionError& error) {
    EXPECT_STREQ(error.what(), "File extension 'jsonl' is not supported for 'JSON Elements Loader'");
  }
}

TEST_F(JSONElementsLoaderFiles, BadFilesRaiseTheirOwnErrorKinds) {
  // Metadata with the three fields an element needs, so that the cases using it fail for the
  // missing text or the null structure and not for their metadata.
  const std::string meta = R"({"source": "s", "source_type": "txt", "loaded_datetime": "d"})";
  try {
    JSONElementsLoader().load((dir_ / "missing.json").string(), nullptr, Json::object());
    FAIL();
  } catch (const OSError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
  // Byte 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text cannot be
  // decoded. This is reported before the JSON type matters.
  EXPECT_THROW(JSONElementsLoader().load(write("latin1.json", "[\"caf\xe9\"]"), nullptr, {}), DecodeError);
  EXPECT_THROW(JSONElementsLoader().load(write("object.json", "{}"), nullptr, {}), TypeError);
  EXPECT_THROW(JSONElementsLoader().load(write("item.json", "[1]"), nullptr, {}), TypeError);
  EXPECT_THROW(JSONElementsLoader().load(write("no_text.json", "[{\"metadata\": " + meta + "}]"), nullptr, {}), KeyError);
  EXPECT_THROW(JSONElementsLoader().load(write("no_meta.json", "[{\"text\": \"t\"}]"), nullptr, {}), KeyError);
  EXPECT_THROW(JSONElementsLoader().load(write("bad_meta.json", R"([{"text": "t", "metadata": {"source": 1}}])"),
                                         nullptr, {}),
               ValidationError);
  EXPECT_THROW(JSONElementsLoader().load(write("null_structure.json",
                                               "[{\"text\": \"t\", \"structure\": null, \"metadata\": " + meta + "}]"),
                                         nullptr, {}),
               ValidationError);
}

// Commas count at the level of the outer list and outside strings. The nested case has one such
// comma and gives 2, despite the commas and the bracket in its strings and inner lists. In the
// case after it, an escaped quote must not end a string and an escaped backslash must not hide the
// closing quote. A top level that is no list gives 0.
TEST(JSONElementsLoader, CountsTheItemsOfAListBeforeParsingIt) {
  const std::pair<std::string, size_t> cases[] = {
      {"[]", 0},
      {" \n[ \t]", 0},
      {"[1]", 1},
      {"[1, 2,3]", 3},
      {"[[], []]", 2},
      {R"([{"text": "a, b", "metadata": {"k": [1, 2, {"x": "]"}]}}, {}])", 2},
      {R"(["\"", "\\", ","])", 3},
      {"{\"a\": [1, 2]}", 0},
      {"", 0},
      {"3", 0},
      {"[1, 2", 2},  // no valid JSON: counted all the same, the parser refuses it
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(JSONElementsLoader::count_list_items(text), items) << text;
}

TEST_F(JSONElementsLoaderFiles, AListOfOverAMillionShortElementsLoads) {
  std::string text = "[";
  const std::string item =
      R"({"text": "", "metadata": {"source": "s", "source_type": "json", "loaded_datetime": "2026-01-01 00:00:00"}},)";
  for (size_t i = 0; i < 1'000'001; ++i) text += item;
  // The last item also ends in a comma, which the closing bracket overwrites; a trailing comma
  // would make the list invalid JSON.
  text.back() = ']';
  const std::string path = write("many.json", text);
  EXPECT_EQ(JSONElementsLoader().load(path, nullptr, {}).size(), 1'000'001u);
}

}  // namespace
}  // namespace sorvane::loader::json
