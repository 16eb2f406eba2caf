/*
 * Checks the small decisions that sort a source by its URL, its disposition header, its file name
 * or the shape of its JSON, and the conversion of a JSON value into elements. Each test passes
 * literals to free functions or static router methods, so no router is built and nothing is shared
 * between tests. Many accepted and refused entries differ by one detail, and that detail marks the
 * edge of the rule.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "sorvane/tvr_router/downloader_router.hpp"
#include "sorvane/tvr_router/loader_router.hpp"
#include "sorvane/tvr_router/source_tests.hpp"

namespace sorvane::tvr_router {
namespace {

TEST(YouTubePattern, AcceptsTheTwoDomainsWithOptionalSchemeAndLabel) {
  // The host may be followed by a slash, the end or one final newline. The last entry spells the
  // scheme with U+017F, the long s, which equals s when case is ignored by Unicode rules.
  for (const char* yes : {"https://www.youtube.com/watch?v=1", "http://m.youtube.com/", "youtube.com",
                          "YOUTU.BE/abc", "HTTPS://WWW.YOUTUBE.COM", "www.youtu.be/x", "https://youtube.com\n",
                          "http\xC5\xBF://youtu.be/x"})
    EXPECT_TRUE(is_youtube_url(yes)) << yes;
  // A port, or a query straight after the host, is enough to refuse, and a newline is tolerated
  // only at the very end.
  for (const char* no : {"https://music.youtube.com/x", "https://youtube.com:443/", "https://youtube.com?x",
                         "https://youtube.community/", "ftp://youtube.com/", "https://www.m.youtube.com/",
                         " youtube.com", "", "https://youtu.be.evil.com/", "https://youtube.com\n/",
                         "https://youtu.b\xC3\xA9/"})
    EXPECT_FALSE(is_youtube_url(no)) << no;
}

TEST(DrivePattern, FourFormsWithAnIdentifier) {
  // Dotless i (U+0131), long s (U+017F) and the Kelvin sign (U+212A) count as i, s and k here, the
  // last one even as an identifier.
  for (const char* yes : {"https://drive.google.com/file/d/a-_9/view", "http://drive.google.com/open?id=X",
                          "https://Drive.Google.com/uc?id=x&export=download",
                          "https://docs.google.com/document/d/1", "https://docs.google.com/presentation/d/q/edit",
                          "HTTPS://DOCS.GOOGLE.COM/SPREADSHEETS/D/Z", "https://dr\xC4\xB1ve.google.com/file/d/x",
                          "https://doc\xC5\xBF.google.com/document/d/x", "https://drive.google.com/uc?id=\xE2\x84\xAA"})
    EXPECT_TRUE(DownloaderRouter::is_google_drive_url(yes)) << yes;
  // The scheme is required, id must be the first query parameter, and an accented letter does not
  // start an identifier.
  for (const char* no : {"https://drive.google.com/file/d/", "https://drive.google.com/open?usp=a&id=1",
                         "https://drive.google.com/file/d/!x", "drive.google.com/file/d/abc",
                         "https://docs.google.com/forms/d/abc", "https://docs.google.com/document/abc",
                         "https://www.drive.google.com/file/d/abc", "https://drive.google.com/file/d/\xC3\xA9"})
    EXPECT_FALSE(DownloaderRouter::is_google_drive_url(no)) << no;
}

TEST(DispositionFilename, AnyValueFormCounts) {
  for (const char* yes : {"attachment; filename=a.pdf", "attachment; FILENAME=\"\"", "attachment; filename='x'",
                          "attachment; filename*=UTF-8''a%20b.pdf", "attachment;filename=\"unclosed",
                          "x; filename*=\"q\""})
    EXPECT_TRUE(has_disposition_filename(yes)) << yes;
  // An unquoted value must start right after the equals sign, so a space, semicolon or comma there
  // means no value.
  for (const char* no : {"attachment", "attachment; filename", "attachment; filename= a", "attachment; filename=;",
                         "attachment; filename=,x", "attachment; name=a.pdf", "attachment; filename*"})
    EXPECT_FALSE(has_disposition_filename(no)) << no;
}

TEST(LoaderExtension, FinalComponentOnlyAndCaseKept) {
  EXPECT_EQ(LoaderRouter::extension_of("/a/b/report.PDF"), "PDF");
  EXPECT_EQ(LoaderRouter::extension_of("archive.tar.gz"), "gz");
  EXPECT_EQ(LoaderRouter::extension_of("/x.d/.json"), "");
  // Leading dots belong to the stem, so this name has no extension, while a..json below has one
  // because a letter precedes the dots.
  EXPECT_EQ(LoaderRouter::extension_of("..json"), "");
  EXPECT_EQ(LoaderRouter::extension_of("name."), "");
  EXPECT_EQ(LoaderRouter::extension_of("dir.v2/file"), "");
  EXPECT_EQ(LoaderRouter::extension_of("a..json"), "json");
}

TEST(GoogleDocsShape, TabsWalkStopsAtAMalformedTab) {
  const auto docs = [](const char* text) { return LoaderRouter::is_google_docs_json(Json::parse(text)); };
  EXPECT_TRUE(docs(R"({"documentId": null, "body": {"content": []}})"));
  EXPECT_TRUE(docs(R"({"documentId": 1, "body": 3, "tabs": [{}, {"documentTab": {"body": {"content": [1]}}}]})"));
  // The second tab would match, but the first is not an object, and that ends the walk with false.
  EXPECT_FALSE(docs(R"({"documentId": 1, "tabs": [1, {"documentTab": {"body": {"content": []}}}]})"));
  EXPECT_FALSE(docs(R"({"documentId": 1, "tabs": [{"documentTab": []}, {"documentTab": {"body": {"content": []}}}]})"));
  // Content that is an object rather than a list only rules out its own tab, so the walk goes on.
  EXPECT_TRUE(docs(R"({"documentId": 1, "tabs": [{"documentTab": {"body": {"content": {}}}}, {"documentTab": {"body": {"content": []}}}]})"));
  EXPECT_FALSE(docs(R"({"documentId": 1, "tabs": {"documentTab": {"body": {"content": []}}}})"));
  EXPECT_FALSE(docs(R"({"body": {"content": []}})"));
  EXPECT_FALSE(docs(R"(["documentId"])"));
}

TEST(ElementsFromValue, IteratesLikeASequence) {
  EXPECT_TRUE(elements_from_value(Json::array()).empty());
  // An empty object or string has nothing to iterate and gives no elements; once it holds an item,
  // that item is text and not an element, hence the TypeError below.
  EXPECT_TRUE(elements_from_value(Json::object()).empty());
  EXPECT_TRUE(elements_from_value(Json("")).empty());
  EXPECT_THROW(elements_from_value(Json("a")), TypeError);
  EXPECT_THROW(elements_from_value(Json::parse(R"({"k": 1})")), TypeError);
  EXPECT_THROW(elements_from_value(Json(nullptr)), TypeError);
  EXPECT_THROW(elements_from_value(Json(true)), TypeError);
  const auto elements = elements_from_value(Json::parse(
      R"([{"text": "t", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d"}}])"));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].metadata.source_type(), "pdf");
}

}  // namespace
}  // namespace sorvane::tvr_router
