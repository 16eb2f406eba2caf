/*
 * Loads requests in browser pages and turns the rendered result into crawl responses. A download
 * takes the shared context, then a slot, then a page; a guard holds page and slot until the
 * function ends or an attachment takes them over. The slot counter is shared by pointer, so an
 * attachment can still free its slot after the handler is gone. Closing the handler refuses new
 * work, wakes the downloads waiting for a slot and then closes the browser.
 */
#include "platform/crawler/browser_download_handler.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace sorvane::platform::crawler {

const char* const kBrowserHandlerName = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";

namespace {

constexpr int kDefaultPagesPerContext = 8;
constexpr double kDefaultNavigationTimeoutMs = 30000;
// One year is 31,536,000,000 ms, or about 3.2e16 ns, which a 64-bit nanosecond clock (up to about
// 9.2e18) holds with room to spare.
constexpr double kLongestSlotWaitMs = 365.0 * 24 * 3600 * 1000;

std::string format_milliseconds(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", ms);
  return text;
}

// Frees the slot of a page that never reached the spider, on every path.
class PageLease {
 public:
  // The caller must already hold a slot: the lease gives one back but never acquires one.
  PageLease(std::shared_ptr<browser::Page> page, std::shared_ptr<PageSlots> slots)
      : page_(std::move(page)), slots_(std::move(slots)) {}
  // A null page means release() handed page and slot over, so neither is touched. Otherwise the
  // page is closed before the slot is freed, so that a waiting request does not open its page
  // while this one still counts as open.
  ~PageLease() {
    if (!page_) return;
    try {
      page_->close();
    } catch (const std::exception&) {
      // The browser may be gone already; the page is gone with it.
    }
    slots_->release();
  }
  // Hands the page and its slot over to an attachment.
  std::shared_ptr<browser::Page> release() { return std::exchange(page_, nullptr); }
  // Valid only until release(), which leaves the pointer null.
  browser::Page& page() { return *page_; }

 private:
  std::shared_ptr<browser::Page> page_;
  std::shared_ptr<PageSlots> slots_;
};

}  // namespace

// The wait returns with the mutex held and the count is raised under that same lock, so two woken
// requests cannot both take the last slot.
void PageSlots::acquire(double timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Shutdown also satisfies the condition; without it a waiter would sleep on after the crawl
  // ended, as no slot need ever come free.
  const auto ready = [&] { return shut_down_ || used_ < limit_; };
  // Zero, negative, infinite and NaN values all fall through to the unbounded wait.
  if (timeout_ms > 0 && std::isfinite(timeout_ms)) {
    // Beyond a year is no bound in practice; the cap keeps the clock arithmetic in range.
    const double bounded_ms = std::min(timeout_ms, kLongestSlotWaitMs);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(bounded_ms));
    if (!freed_.wait_for(lock, limit, ready))
      throw http::RequestError(http::RequestError::Kind::Timeout,
                               "No browser page came free within " + format_milliseconds(timeout_ms) + " ms: all " +
                                   std::to_string(limit_) +
                                   " pages allowed by PLAYWRIGHT_MAX_PAGES_PER_CONTEXT are still open");
  } else {
    freed_.wait(lock, ready);
  }
  // Checked after either wait, so shutdown wins even when a slot is free.
  if (shut_down_) throw browser::PlaywrightError("the crawl has ended");
  ++used_;
}

// The flag changes under the mutex, so a waiter cannot test the condition, miss the change and
// then sleep through the notification.
void PageSlots::shut_down() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
  }
  freed_.notify_all();
}

void PageSlots::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A surplus release stops at zero; a negative count would let more pages open than the limit.
    if (used_ > 0) --used_;
  }
  // One freed slot can serve only one waiter, so waking one is enough.
  freed_.notify_one();
}

BrowserPageAttachment::~BrowserPageAttachment() { close(); }

// The pointer is copied under the lock and the printing runs outside it. The copy keeps the page
// object alive if close() runs meanwhile, and close() need not wait for the PDF.
std::string BrowserPageAttachment::pdf(const std::string& path) {
  std::shared_ptr<browser::Page> page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) throw browser::PlaywrightError("Target page, context or browser has been closed");
    page = page_;
  }
  browser::PdfOptions options;
  options.path = path;
  return page->pdf(options);
}

// The flag lets only the first caller past the lock, so the slot is given back once even if the
// spider closes the page and the destructor follows. A page that fails to close with a standard
// exception still frees its slot.
void BrowserPageAttachment::close() {
  std::shared_ptr<browser::Page> page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    page = std::move(page_);
  }
  try {
    if (page) page->close();
  } catch (const std::exception&) {
  }
  slots_->release();
}

// Launch options of an unexpected JSON type are skipped and leave the default of that option in
// place.
BrowserDownloadHandler::BrowserDownloadHandler(const Settings& settings) {
  const Json launch = settings.get_dict("PLAYWRIGHT_LAUNCH_OPTIONS");
  if (launch.is_object() && launch.contains("headless") && launch["headless"].is_boolean())
    launch_.headless = launch["headless"].get<bool>();
  if (launch.is_object() && launch.contains("executable_path") && launch["executable_path"].is_string())
    launch_.executable_path = launch["executable_path"].get<std::string>();
  if (launch.is_object() && launch.contains("args") && launch["args"].is_array())
    for (const Json& arg : launch["args"])
      if (arg.is_string()) launch_.args.push_back(arg.get<std::string>());
  // A missing browser fails the crawl at its start with the browser layer's own message,
  // rather than every page failing one by one.
  browser::find_browser_executable(launch_.executable_path);
  // Negative and non-finite values become 30000 ms. Zero is kept, and as a slot wait it means no
  // bound.
  navigation_timeout_ms_ = settings.get_float("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", kDefaultNavigationTimeoutMs);
  if (!std::isfinite(navigation_timeout_ms_) || navigation_timeout_ms_ < 0)
    navigation_timeout_ms_ = kDefaultNavigationTimeoutMs;
  slots_ = std::make_shared<PageSlots>(
      static_cast<int>(settings.get_int("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", kDefaultPagesPerContext)));
}

// An earlier close() has already moved the browser out, so this second pass finds none to close.
BrowserDownloadHandler::~BrowserDownloadHandler() { BrowserDownloadHandler::close(); }

// Only a JSON true counts; the string "true" or the number 1 does not select the browser.
bool BrowserDownloadHandler::accepts(const CrawlRequest& request) const {
  const auto it = request.options.find("playwright");
  return it != request.options.end() && it->is_boolean() && it->get<bool>();
}

// The launch happens under the mutex, so simultaneous first requests share one browser and one
// context. The closed check comes first, or a late request would start a new browser after
// shutdown.
std::shared_ptr<browser::BrowserContext> BrowserDownloadHandler::context() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) throw browser::PlaywrightError("the crawl has ended");
  if (!context_) {
    browser_ = browser::Browser::launch(launch_);
    context_ = browser_->new_context();
    context_->set_default_navigation_timeout(navigation_timeout_ms_);
  }
  return context_;
}

// Page and slot are tied together in steps, and the order matters: a failure at each point must
// give back exactly what was taken so far. A download time-out of 180 seconds becomes a slot wait
// of 180000 ms.
CrawlResponse BrowserDownloadHandler::download(const CrawlRequest& request) {
  std::shared_ptr<browser::BrowserContext> shared_context = context();
  // The request's own download time-out, else the navigation time-out, bounds the wait.
  const double slot_wait_ms =
      request.download_timeout > 0 && std::isfinite(request.download_timeout) ? request.download_timeout * 1000
                                                                               : navigation_timeout_ms_;
  slots_->acquire(slot_wait_ms);
  std::shared_ptr<browser::Page> opened;
  // No lease exists yet, so a failed page opening has to return the slot by hand.
  try {
    opened = shared_context->new_page();
  } catch (...) {
    slots_->release();
    throw;
  }
  PageLease lease(opened, slots_);
  std::optional<browser::Response> main;
  try {
    // Only the browser's time-out is translated into a request error; other exceptions pass
    // through unchanged, and the lease cleans up either way.
    main = lease.page().go_to(request.url);
  } catch (const browser::TimeoutError& error) {
    throw http::RequestError(http::RequestError::Kind::Timeout, error.what());
  }
  const Json methods = request.options.value("playwright_page_methods", Json::array());
  if (methods.is_array()) {
    for (const Json& method : methods) {
      // Malformed entries are skipped and the rest still run in order.
      if (!method.is_object() || !method.contains("method") || !method["method"].is_string()) continue;
      lease.page().call_method(method["method"].get<std::string>(), method.value("args", Json::array()),
                               method.value("kwargs", Json::object()));
    }
  }
  CrawlResponse response;
  response.body = lease.page().content();
  // Page methods may have navigated on, so the latest main response is preferred over the one from
  // the first load.
  const std::optional<browser::Response> last = lease.page().main_response();
  const std::optional<browser::Response>& document = last ? last : main;
  // With no response at all, the page's own address and status 200 stand in; a status of 0 also
  // becomes 200.
  response.url = document ? document->url : lease.page().url();
  response.status = document && document->status > 0 ? document->status : 200;
  response.protocol = "browser";
  if (document) {
    for (const auto& [name, joined] : document->headers) {
      // Repeated headers arrive joined by line breaks; the body is the DOM, not the bytes sent.
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "content-encoding" || lower == "content-length" || lower == "transfer-encoding") continue;
      size_t start = 0;
      // A value of "a=1", line break, "b=2" yields two headers of the same name: the first ends at
      // 3 and the second starts at 4. An empty value still yields one empty header.
      while (start <= joined.size()) {
        const size_t end = joined.find('\n', start);
        response.headers.push_back({name, joined.substr(start, end == std::string::npos ? std::string::npos : end - start)});
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }
  const auto include = request.options.find("playwright_include_page");
  if (include != request.options.end() && include->is_boolean() && include->get<bool>()) {
    // Releasing the lease first empties it, so its destructor leaves the page open and the
    // attachment becomes responsible for the slot.
    response.attachment = std::make_shared<BrowserPageAttachment>(lease.release(), slots_);
    response.attachment_key = "playwright_page";
  }
  return response;
}

// The state is cleared under the lock, but the browser is closed outside it, so that a concurrent
// context() call fails at once and does not wait for the browser to exit.
void BrowserDownloadHandler::close() {
  // Downloads still running fail fast once the browser is gone; waiting ones are woken.
  std::shared_ptr<browser::Browser> browser;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    context_.reset();
    browser = std::move(browser_);
  }
  slots_->shut_down();
  if (browser) browser->close();
  BlockingDownloadHandler::close();
}

void register_browser_download_handler() {
  static std::once_flag once;
  // Repeated or concurrent calls register the factory a single time.
  std::call_once(once, [] {
    register_download_handler(kBrowserHandlerName, [](const Settings& settings) {
      return std::make_shared<BrowserDownloadHandler>(settings);
    });
  });
}

}  // namespace sorvane::platform::crawler
