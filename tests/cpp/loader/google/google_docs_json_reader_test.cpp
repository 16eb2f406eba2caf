/*
 * Checks parse_google_docs_json, which keeps only part of a document, against
 * base::parse_json_text, which reads the whole. Two helpers turn the error of either reader into
 * one string, the type first and then the message, so that failures can be compared as well as
 * values. Further tests pin the wording and position of errors and the handling of surrogate
 * escapes. The last one shows that the loader gives the same elements from both readings.
 */
#include "sorvane/loader/google/google_docs_json_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <typeinfo>
#include <utility>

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
    // Caught by reference, the error keeps its thrown type, and typeid reports that type and not
    // the base. The space after the name is where kind_of cuts.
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
  // A link that loses its members gets a marker member and so does not become empty, whereas the
  // bullet's textStyle and the inline object simply become {}. Names under inlineObjects and lists
  // are free ids, so they stay whatever they are.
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
  // The integers stand at and just past the 64-bit limits: 18446744073709551615 still fits
  // unsigned, the next one does not, and -9223372036854775809 is one below the signed minimum.
  // "id" comes twice, so both readers must also settle a repeated name in the same way.
  const std::string text =
      R"({"title": "a\"\\\/\b\f\n\r\tz \u00e9\ud83d\ude00 caf)" "\xc3\xa9" R"(", "rows": [0, -0, -7, 18446744073709551615,)"
      R"( 18446744073709551616, -9223372036854775809, 1.5e-3, 1E2, 1e-400, true, false, null, {}, []],)"
      R"( "id": 1, "id": 2})";
  EXPECT_EQ(parse_google_docs_json(text), base::parse_json_text(text));
  // Numbers beyond a double: infinities, and integers with all their digits.
  const std::string huge = "{\"rows\": [1e400, -1e999, " + std::string(400, '9') + "]}";
  EXPECT_EQ(parse_google_docs_json(huge), base::parse_json_text(huge));
  // In a dropped member such numbers are merely passed over, so nothing of them is left in the
  // result.
  EXPECT_EQ(parse_google_docs_json("{\"dropped\": [1e400, -" + std::string(400, '9') + "]}"), Json::object());
}

// The error kind of a message made by full_reader_error or trimmed_reader_error.
std::string kind_of(const std::string& error) { return error.substr(0, error.find(' ')); }

TEST(GoogleDocsJSONReader, BadInputFailsAsTheFullReaderFailsInOurWords) {
  // Some faults sit inside a member that is dropped, such as the list with a missing comma or the
  // 600 nested brackets. They must still fail, because skipping a value does not excuse it from
  // being valid.
  const std::string cases[] = {
      "", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "01", "-", "1.", "1e", "+1", ".5", "tru", "nul", "NaN",
      "Infinity", "[\"\\ud800\\u12\"]", "[\"\\x\"]", "[\"\\u12g4\"]", "[\"a\nb\"]", "[\"\xff\"]", "[\"\xed\xa0\x80\"]",
      "[\"\xc0\xaf\"]", "\xef\xbb\xbf{}", "{} x", "[1] [2]", "\xc3\xa9", "{\"a\":\"\xe2\x82\"}", "{\"a\":[}]",
      "{\"a\":\"abc", "{\"dropped\": [1 2]}", std::string(600, '[') + std::string(600, ']'),
      "{\"dropped\": " + std::string(600, '[') + std::string(600, ']') + "}", "{\"x\": \"\xed\xa0\x80\", \"y\": }",
  };
  for (const auto& text : cases) {
    const std::string expected = full_reader_error(text);
    const std::string error = trimmed_reader_error(text);
    // Without this check, an input that both readers accept would pass as two equal empty strings.
    EXPECT_FALSE(expected.empty()) << text;
    EXPECT_EQ(kind_of(error), kind_of(expected)) << text << "\n" << error;
    // Bytes that are not UTF-8 fail as the decoder fails; everything else in our words.
    if (expected.find("DecodeError") != std::string::npos) {
      EXPECT_EQ(error, expected) << text;
    } else {
      // '<text>' is the name shown when the caller gives none; the next test passes "doc.json" and
      // finds that instead.
      EXPECT_NE(error.find(" Google Docs JSON '<text>' is not valid JSON: "), std::string::npos) << error;
      EXPECT_NE(error.find(" at line "), std::string::npos) << error;
      // The JSON library's own wording must not show through in the message.
      EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
      EXPECT_EQ(error.find("syntax error"), std::string::npos) << error;
    }
  }
}

TEST(GoogleDocsJSONReader, ErrorsTellWhatAndWhereInCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "expected a value at line 1, column 1"},
      {"{\"title\": ", "expected a value at line 1, column 11"},
      {"{\"a\" 1}", "expected ':' after a member name at line 1, column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected ',' or '}' after an object member at line 1, column 9"},
      {"{\n  \"a\": [1,\n  2 3]}", "expected ',' or ']' after a list item at line 3, column 5"},
      {"{\"\xc3\xa9\xc3\xa9\": tru}", "expected a value at line 1, column 8"},
      {"{\"\\ud800\": x}", "expected a value at line 1, column 12"},
      {"{\"a\": \"abc", "a string is not closed at line 1, column 7"},
      {"[\"\\q\"]", "an invalid escape in a string at line 1, column 3"},
      {"[\"\\u12g4\"]", "an invalid \\u escape in a string at line 1, column 4"},
      {"{} x", "unexpected text after the document's value at line 1, column 4"},
      {"\xef\xbb\xbf{}", "it starts with a byte order mark at line 1, column 1"},
      {std::string(501, '['), "it nests deeper than 500 levels at line 1, column 501"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      parse_google_docs_json(text, "doc.json");
      ADD_FAILURE() << text;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "Google Docs JSON 'doc.json' is not valid JSON: " + expected);
    }
  }
}

TEST(GoogleDocsJSONReader, SurrogateEscapesReadAsTheHostReadsThem) {
  // Lone surrogates stay, in their three-byte form; a high one followed by a low one is one
  // character; a high one followed by any other escape stays alone and the escape is read.
  const std::pair<std::string, std::string> cases[] = {
      {R"("\ud800")", "\xed\xa0\x80"},
      {R"("\udc00x")", "\xed\xb0\x80x"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("a\ud800\u0041")", "a\xed\xa0\x80" "A"},
      {R"("\ud800\ud83d\ude00")", "\xed\xa0\x80\xf0\x9f\x98\x80"},
      {R"("\ude00\ud83d")", "\xed\xb8\x80\xed\xa0\xbd"},
      {R"("\ud800\n")", "\xed\xa0\x80\n"},
  };
  for (const auto& [escaped, text] : cases) {
    // The same escape stands in a kept and in a dropped member, so both reading a string and
    // skipping one must accept it.
    const std::string document = "{\"title\": " + escaped + ", \"dropped\": " + escaped + "}";
    EXPECT_EQ(parse_google_docs_json(document), Json({{"title", text}})) << escaped;
  }
}

TEST(GoogleDocsJSONReader, TheLoaderGivesTheSameElementsFromBothReadings) {
  class NoNetwork : public platform::http::HttpClient {
   public:
    platform::http::Response send(const platform::http::Request& request) const override {
      platform::http::Response response;
      response.status = 200;
      response.url = request.url;
      // The body depends on the address, so an image fetched from the wrong place would show as a
      // difference between the two results.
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
    // Both readings go through the same loader and base metadata, so a difference can come only
    // from what the trimmed reader dropped or changed.
    const Json whole = model::Element::to_list_dict(loader.extract_document_elements(base::parse_json_text(text.str()), base));
    const Json trimmed = model::Element::to_list_dict(loader.extract_document_elements(parse_google_docs_json(text.str()), base));
    // Two empty lists would be equal as well, so the fixture must first be shown to give a fair
    // number of elements.
    EXPECT_GT(whole.size(), 3u);
    EXPECT_EQ(trimmed, whole) << name;
  }
}

}  // namespace
}  // namespace sorvane::loader::google
