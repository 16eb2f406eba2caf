#include "sorvane/loader/google/google_docs_json_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <typeinfo>

#include "base/errors.hpp"
#include "sorvane/loader/google/google_docs_json_loader.hpp"
#include "sorvane/model/element.hpp"
#include "base/json_file.hpp"

namespace sorvane::loader::google {
namespace {

// What the full reader raises for `text`, or "" when it reads it.
std::string full_reader_error(const std::string& text) {
  try {
    base::parse_json_text(text);
    return "";
  } catch (const Error& error) {
    return std::string(typeid(error).name()) + " " + error.what();
  }
}

std::string trimmed_reader_error(const std::string& text) {
  try {
    parse_google_docs_json(text);
    return "";
  } catch (const Error& error) {
    return std::string(typeid(error).name()) + " " + error.what();
  }
}

TEST(GoogleDocsJSONReader, KeepsWhatTheLoaderReadsAndDropsTheRest) {
  const Json document = parse_google_docs_json(R"({
    "revisionId": "r", "title": "T",
    "body": {"content": [{"startIndex": 1, "paragraph": {
      "paragraphStyle": {"namedStyleType": "HEADING_1", "direction": "LEFT_TO_RIGHT"},
      "bullet": {"textStyle": {"bold": true}, "x": 1},
      "positionedObjectIds": [], "suggestedBulletChanges": {"bullet": {"a": 1}},
      "elements": [{"textRun": {"content": "x", "textStyle": {"bold": true, "link": {"linkColor": 1}}}}]}}]},
    "inlineObjects": {"kix.any-id": {"objectId": "kix.any-id"}},
    "lists": {"l1": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL", "indentStart": {}}]}}}
  })");
  const Json expected = Json::parse(R"({
    "title": "T",
    "body": {"content": [{"paragraph": {
      "paragraphStyle": {"namedStyleType": "HEADING_1"},
      "bullet": {"textStyle": {}},
      "positionedObjectIds": [],
      "elements": [{"textRun": {"content": "x", "textStyle": {"link": {"\u0001dropped": null}}}}]}}]},
    "inlineObjects": {"kix.any-id": {}},
    "lists": {"l1": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}]}}}
  })");
  EXPECT_EQ(document, expected) << document.dump(1);
}

TEST(GoogleDocsJSONReader, ValuesReadAsTheFullReaderReadsThem) {
  const std::string text =
      R"({"title": "a\"\\\/\b\f\n\r\tz \u00e9\ud83d\ude00 caf)" "\xc3\xa9" R"(", "rows": [0, -0, -7, 18446744073709551615,)"
      R"( 18446744073709551616, -9223372036854775809, 1.5e-3, 1E2, 1e-400, true, false, null, {}, []],)"
      R"( "id": 1, "id": 2})";
  EXPECT_EQ(parse_google_docs_json(text), base::parse_json_text(text));
  // Numbers beyond a double: infinities, and integers with all their digits.
  const std::string huge = "{\"x\": 1e400, \"dropped\": -1e999, \"n\": " + std::string(400, '9') + "}";
  EXPECT_EQ(parse_google_docs_json(huge), base::parse_json_text(huge));
}

TEST(GoogleDocsJSONReader, BadInputFailsExactlyAsTheFullReaderFails) {
  const std::string cases[] = {
      "", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "01", "-", "1.", "1e", "+1", ".5", "tru", "nul", "NaN",
      "Infinity", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]",
      "[\"\\x\"]", "[\"\\u12g4\"]", "[\"a\nb\"]", "[\"\xff\"]", "[\"\xed\xa0\x80\"]", "[\"\xc0\xaf\"]",
      "\xef\xbb\xbf{}", "{} x", "[1] [2]", "\xc3\xa9", "{\"a\":\"\xe2\x82\"}", "{\"a\":[}]",
      std::string(600, '[') + std::string(600, ']'),
      "{\"dropped\": " + std::string(600, '[') + std::string(600, ']') + "}",
  };
  for (const auto& text : cases) {
    const std::string expected = full_reader_error(text);
    EXPECT_FALSE(expected.empty()) << text;
    EXPECT_EQ(trimmed_reader_error(text), expected) << text;
  }
}

TEST(GoogleDocsJSONReader, TheLoaderGivesTheSameElementsFromBothReadings) {
  class NoNetwork : public platform::http::HttpClient {
   public:
    platform::http::Response send(const platform::http::Request& request) const override {
      platform::http::Response response;
      response.status = 200;
      response.url = request.url;
      response.body = "bytes of " + request.url;
      return response;
    }
  };
  const GoogleDocsJSONLoader loader(std::make_shared<NoNetwork>());
  const model::ElementMetadata base("doc.json", "google_docs", "2024-01-01 00:00:00");
  for (const char* name : {"acceptance.json", "legacy.json"}) {
    std::ifstream in(std::string(SORVANE_FIXTURES) + "/google_docs/" + name);
    std::stringstream text;
    text << in.rdbuf();
    const Json whole = model::Element::to_list_dict(loader.extract_document_elements(base::parse_json_text(text.str()), base));
    const Json trimmed = model::Element::to_list_dict(loader.extract_document_elements(parse_google_docs_json(text.str()), base));
    EXPECT_GT(whole.size(), 3u);
    EXPECT_EQ(trimmed, whole) << name;
  }
}

}  // namespace
}  // namespace sorvane::loader::google
