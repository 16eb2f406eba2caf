#pragma once
// Fetches one web page through the Firecrawl scraping service and saves the answer as a
// web-page JSON file: the service's other fields first, then "element_metadata" and the page's
// HTML as "content" (the processed HTML when the format "html" was asked for, else the raw).

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/firecrawl/firecrawl_client.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/downloader/base_downloader.hpp"

namespace sorvane::downloader::html {

class HTMLFirecrawlDownloader : public BaseDownloader {
 public:
  // An empty or absent `api_url` leaves the client's default address. `logger_name` is the
  // name of the instance's class.
  HTMLFirecrawlDownloader(const std::string& api_key, const std::optional<std::string>& api_url,
                          const std::string& logger_name = "HTMLFirecrawlDownloader",
                          std::shared_ptr<const platform::http::HttpClient> client = nullptr);

  // Every option goes to the service; "formats" defaults to ["html"]. Returns the one path
  // written.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // The entries of a scrape result that can be written: nulls dropped.
  static Json clean_firecrawl_response(const Json& response);

  // A copy of `result` with the "html" entry (when "html" is among `formats`) or else the
  // "rawHtml" entry (when "rawHtml" is) moved to "content". `formats` is searched as the host
  // searches a value with `in`: a list by its items, an object by its keys, a text by its
  // substrings; TypeError for anything else.
  static Json set_content_from_formats(const Json& result, const Json& formats);
  // The entry that becomes "content": "html" when it is wanted and present, else "rawHtml"
  // when it is; none when neither.
  static std::optional<std::string> content_entry(const std::function<bool(const char*)>& wanted,
                                                  const std::function<bool(const char*)>& present);

  // The two steps as `download` calls them, which a subclass may replace.
  Json clean_firecrawl_response_step(const Json& response) const { return clean_firecrawl_response(response); }
  Json set_content_from_formats_step(const Json& result, const Json& formats) const {
    return set_content_from_formats(result, formats);
  }

  const platform::firecrawl::Firecrawl& firecrawl_instance() const { return *firecrawl_; }
  const platform::logging::Logger& logger() const { return logger_; }

 private:
  platform::logging::Logger logger_;
  std::shared_ptr<platform::firecrawl::Firecrawl> firecrawl_;
};

}  // namespace sorvane::downloader::html

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::html::HTMLFirecrawlDownloader> = step_table(
    step<&downloader::html::HTMLFirecrawlDownloader::clean_firecrawl_response_step>("_clean_firecrawl_response",
                                                                                    {"response"}),
    step<&downloader::html::HTMLFirecrawlDownloader::set_content_from_formats_step>("_set_content_from_formats",
                                                                                    {"result", "formats"}));

}  // namespace sorvane::common
