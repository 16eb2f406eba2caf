#pragma once
// The crawler's browser download handler: requests whose meta asks for the browser
// ("playwright" true) are loaded in a headless Chromium page, their page methods run in order,
// and the answer is the main document's status and headers with the page's DOM as the body.
// With "playwright_include_page" the page stays open and travels with the response as its
// "playwright_page" attachment; otherwise it is closed at once. One browser and one context
// per crawl, started on the first browser request; at most PLAYWRIGHT_MAX_PAGES_PER_CONTEXT
// pages are open at a time (a further request waits for a page to close).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/browser/browser.hpp"
#include "platform/crawler/download_handler.hpp"

namespace sorvane::platform::crawler {

// The name the DOWNLOAD_HANDLERS setting gives the browser handler.
extern const char* const kBrowserHandlerName;

// Counts the open pages of a context and lets a request wait for a free one.
class PageSlots {
 public:
  explicit PageSlots(int limit) : limit_(limit > 0 ? limit : 1) {}
  // Waits for a free page; PlaywrightError once the crawl has ended. A positive finite
  // `timeout_ms` bounds the wait: past it, http::RequestError of kind Timeout (a spider that
  // keeps every page open would otherwise hold the request forever). 0 waits without bound.
  void acquire(double timeout_ms = 0);
  void release();
  // Wakes every waiter; later acquisitions fail.
  void shut_down();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int limit_;
  int used_ = 0;
  bool shut_down_ = false;
};

// A page kept open for the spider. Closing it (or dropping the last reference) frees its slot.
class BrowserPageAttachment : public ResponseAttachment {
 public:
  BrowserPageAttachment(std::shared_ptr<browser::Page> page, std::shared_ptr<PageSlots> slots)
      : page_(std::move(page)), slots_(std::move(slots)) {}
  ~BrowserPageAttachment() override;

  const std::shared_ptr<browser::Page>& page() const { return page_; }
  // Prints the page to `path` (replacing a file of that name); returns the PDF bytes.
  std::string pdf(const std::string& path);
  // Closes the page and frees its slot; idempotent.
  void close();

 private:
  std::mutex mutex_;
  std::shared_ptr<browser::Page> page_;
  std::shared_ptr<PageSlots> slots_;
  bool closed_ = false;
};

class BrowserDownloadHandler : public BlockingDownloadHandler {
 public:
  explicit BrowserDownloadHandler(const Settings& settings);
  ~BrowserDownloadHandler() override;

  bool accepts(const CrawlRequest& request) const override;
  void close() override;

 protected:
  CrawlResponse download(const CrawlRequest& request) override;

 private:
  std::shared_ptr<browser::BrowserContext> context();

  browser::LaunchOptions launch_;
  double navigation_timeout_ms_;
  std::shared_ptr<PageSlots> slots_;
  std::mutex mutex_;
  std::shared_ptr<browser::Browser> browser_;
  std::shared_ptr<browser::BrowserContext> context_;
  bool closed_ = false;
};

// Registers the browser handler under kBrowserHandlerName (once).
void register_browser_download_handler();

}  // namespace sorvane::platform::crawler
