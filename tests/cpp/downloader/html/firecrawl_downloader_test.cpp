// How a scrape result gets its "content": the page's HTML when it was asked for, else its raw
// HTML, moved under the one name the page file uses.

#include "sorvane/downloader/html/firecrawl_downloader.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/errors.hpp"

namespace sorvane::downloader::html {
namespace {

TEST(FirecrawlContent, HtmlBeforeRawHtmlWhenWantedAndPresent) {
  const auto pick = [](std::set<std::string> wanted, std::set<std::string> present) {
    return HTMLFirecrawlDownloader::content_entry([&](const char* name) { return wanted.count(name) > 0; },
                                                  [&](const char* name) { return present.count(name) > 0; });
  };
  EXPECT_EQ(pick({"html", "rawHtml"}, {"html", "rawHtml"}), "html");
  EXPECT_EQ(pick({"rawHtml"}, {"html", "rawHtml"}), "rawHtml");
  EXPECT_EQ(pick({"html", "rawHtml"}, {"rawHtml"}), "rawHtml");  // wanted but missing: the next one
  EXPECT_EQ(pick({"markdown"}, {"html", "rawHtml"}), std::nullopt);
  EXPECT_EQ(pick({"html"}, {}), std::nullopt);
}

TEST(FirecrawlContent, MovesTheEntryKeepingTheOrderOfTheRest) {
  const Json given = Json::parse(R"({"html": "h", "rawHtml": "r", "content": "old", "x": 1})");
  const Json result = HTMLFirecrawlDownloader::set_content_from_formats(given, Json::array({"rawHtml", "html"}));
  EXPECT_EQ(result.dump(), R"({"rawHtml":"r","content":"h","x":1})");
  // A text of formats is searched by substring, a map by its keys, as the host's `in` does.
  EXPECT_EQ(HTMLFirecrawlDownloader::set_content_from_formats(Json{{"rawHtml", "r"}}, "rawHtml,markdown"),
            (Json{{"content", "r"}}));
  EXPECT_EQ(HTMLFirecrawlDownloader::set_content_from_formats(Json{{"rawHtml", "r"}}, Json::array({"HTML"})),
            (Json{{"rawHtml", "r"}}));
  EXPECT_THROW(HTMLFirecrawlDownloader::set_content_from_formats(Json{{"html", "h"}}, Json()), TypeError);
}

}  // namespace
}  // namespace sorvane::downloader::html
