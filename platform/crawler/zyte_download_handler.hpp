#pragma once
// Download through the Zyte API: each request becomes one POST of {"url": ...} to the
// ZYTE_API_URL setting (the public endpoint by default), with the ZYTE_API_KEY setting as the
// user of Basic authentication. A request whose meta "zyte_api_automap" asks for
// "browserHtml" gets the browser-rendered HTML as its body (served as UTF-8 HTML); any other
// request gets the page's own body and headers.

#include <string>

#include "platform/crawler/download_handler.hpp"

namespace sorvane::platform::crawler {

// The name under which spiders select this handler in DOWNLOAD_HANDLERS.
extern const char* const kZyteHandlerName;
extern const char* const kZyteDefaultApiUrl;

class ZyteDownloadHandler : public BlockingDownloadHandler {
 public:
  explicit ZyteDownloadHandler(const Settings& settings);
  ~ZyteDownloadHandler() override;
  bool accepts(const CrawlRequest&) const override { return true; }

 protected:
  CrawlResponse download(const CrawlRequest& request) override;

 private:
  std::string api_url_;
  std::string api_key_;
  bool has_key_ = false;
  double timeout_ = 180;
  size_t max_size_ = 0;
};

// Registers the handlers this library brings (called by the engine before it reads
// DOWNLOAD_HANDLERS).
void register_builtin_download_handlers();

}  // namespace sorvane::platform::crawler
