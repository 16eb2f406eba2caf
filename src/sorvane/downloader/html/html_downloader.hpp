#pragma once
// The file side of the HTML downloader: the web-page JSON object of a fetched page (with its
// markdown form on request), the page's file, and the sitemap link list. The crawls that
// produce the pages run in a child process driven from the Python side.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::downloader::html {

class HTMLDownloader {
 public:
  static constexpr int URL_INDEX = 0;
  static constexpr int CONTENT_INDEX = 1;

  // {"element_metadata": {url, "html", local time}, "content": the bytes as UTF-8 with invalid
  // sequences dropped, "markdown": the content as markdown (only when asked)}.
  static Json convert_to_json(const std::string& url, const std::string& html_content, bool include_markdown);

  // Writes the page's JSON as <output>/<name from the address>.json (the folder made when
  // missing) and returns the path.
  static std::string save_web_content(const std::string& url, const std::string& html_content,
                                      const std::string& output, bool include_markdown);
  // The same for a page's record already made.
  static std::string save_page_record(const std::string& url, const Json& page, const std::string& output);

  // Writes the addresses, one a line and no final line break, to
  // <output>/<local time %Y_%m_%d_%H_%M_%S>_sitemap_links.txt, making the folder first. A list
  // of the same second already there is kept: the new one takes "<stamp>_2_...", "_3_", ...
  // Returns the path.
  static std::string write_sitemap_links(const std::vector<std::string>& links, const std::string& output);
};

}  // namespace sorvane::downloader::html
