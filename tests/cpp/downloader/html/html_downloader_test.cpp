/*
 * Exercises two static helpers of HTMLDownloader: one writes a list of links to a timestamped text
 * file and returns its path, the other turns a page into a JSON record. The link test makes three
 * calls in a row on one folder, so it must hold both when they fall in the same second and when
 * the clock ticks over between them.
 */
#include "sorvane/downloader/html/html_downloader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using sorvane::downloader::html::HTMLDownloader;
namespace fs = std::filesystem;

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  // The process id and the object's own address go into the name, so parallel runs and two live
  // instances get different folders. Nothing is created on disk here.
  fs::path path = fs::temp_directory_path() / ("sitemap_links_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(reinterpret_cast<uintptr_t>(this)));
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(HTMLDownloaderFiles, SitemapLinkListsGetTheirOwnNamesWithinOneSecond) {
  TempDir dir;
  // Neither level exists yet, so the first write also has to create the nested folders.
  const std::string folder = (dir.path / "made" / "here").string();
  const std::string first = HTMLDownloader::write_sitemap_links({"https://a/1", "https://a/2"}, folder);
  const std::string second = HTMLDownloader::write_sitemap_links({}, folder);
  const std::string third = HTMLDownloader::write_sitemap_links({"x"}, folder);
  EXPECT_TRUE(std::regex_match(fs::path(first).filename().string(),
                               std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_sitemap_links\.txt)")));
  EXPECT_EQ(read(first), "https://a/1\nhttps://a/2");
  EXPECT_EQ(read(second), "");
  EXPECT_EQ(read(third), "x");
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  // Within one second the later lists are numbered; across a second boundary they need not be.
  const std::string stamp = fs::path(first).filename().string().substr(0, 19);
  // The stamp is 19 characters long: four year digits, then five groups of an underscore and two
  // digits, 4 + 5 * 3.
  if (fs::path(second).filename().string().substr(0, 19) == stamp) {
    EXPECT_EQ(fs::path(second).filename().string(), stamp + "_2_sitemap_links.txt");
  }
}

TEST(HTMLDownloaderFiles, PageJsonHoldsTheMarkdownOnRequest) {
  // The trailing byte 0xff is not valid UTF-8 and is expected to vanish from the content.
  const auto plain = HTMLDownloader::convert_to_json("https://a/", "<h2>Two</h2>\xff", false);
  EXPECT_FALSE(plain.contains("markdown"));
  EXPECT_EQ(plain["content"], "<h2>Two</h2>");
  const auto with = HTMLDownloader::convert_to_json("https://a/", "<h2>Two</h2>", true);
  EXPECT_EQ(with["markdown"], "## Two");
}
