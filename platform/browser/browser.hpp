#pragma once
// A headless Chromium driven over the DevTools protocol: the browser layer the page downloader
// and the crawler's browser fetches use.
//
//   auto browser = Browser::launch({});                    // Debian's chromium, headless
//   auto context = browser->new_context({});                // isolated cookies and storage
//   auto page = context->new_page();
//   std::optional<Response> response = page->go_to(url, {.wait_until = "networkidle", .timeout_ms = 5000});
//   page->wait_for_selector("#late", {.timeout_ms = 2000});
//   std::string html = page->content();                     // doctype + outerHTML
//   std::string pdf = page->pdf({.path = "page.pdf"});
//   page->close(); context->close(); browser->close();      // or let the destructors do it
//
// A crawl fetching pages through the browser keeps one Browser for the crawl, a context per
// group of pages (it decides how many pages a context holds open at once), sets the context's
// default navigation time-out, and per request: new_page(), go_to() for the main document's
// status and headers, call_method() for each page method the request names (for example
// "wait_for_timeout" with 5000), content() for the body, then pdf()/close() on the page when
// the request keeps it open, close() at once otherwise.
//
// Time-outs are milliseconds; 0 means no limit (as the callers' options define it), a negative
// or non-finite one is a ValueError. Failures are PlaywrightError (a navigation failure reads
// "net::ERR_NAME_NOT_RESOLVED at <url>") or TimeoutError, which derives from it.
//
// Threads: every object may be used from any thread. Different pages (of one context or of
// several) may be driven at the same time from different threads; one page is meant to be
// driven by one thread at a time. Browser::close, and the destructor of the last reference to
// the Browser, always end the browser process and its helpers and remove the temporary
// profile, also when the browser hangs or has crashed.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser/browser_errors.hpp"
#include "platform/browser/browser_process.hpp"
#include "base/json.hpp"

namespace sorvane::platform::browser {

class DevToolsConnection;
class BrowserContext;
class Page;
struct BrowserCore;
struct PageState;

inline constexpr double kDefaultTimeoutMs = 30000;

// The answer to the main document of a navigation (after redirects).
struct Response {
  std::string url;
  int status = 0;
  std::string status_text;
  // Header names as the server sent them; repeated headers are joined with "\n".
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of a header, name compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
  bool ok() const { return status == 0 || (status >= 200 && status <= 299); }
};

struct ContextOptions {
  // Sent instead of the browser's own user agent when set and not empty.
  std::optional<std::string> user_agent;
};

struct GotoOptions {
  // "load", "domcontentloaded", "networkidle" (no network activity for 500 ms) or "commit"
  // (the answer's headers arrived). Anything else is a PlaywrightError.
  std::string wait_until = "load";
  // Unset: the page's default navigation time-out.
  std::optional<double> timeout_ms;
};

struct WaitForSelectorOptions {
  // "attached", "detached", "visible" (present with a non-empty box and not hidden) or
  // "hidden" (absent or not visible).
  std::string state = "visible";
  std::optional<double> timeout_ms;  // unset: the page's default time-out
};

struct PdfOptions {
  std::string path;  // written there when not empty (replacing a file of that name)
  double paper_width_in = 8.5;
  double paper_height_in = 11;
  bool print_background = false;
};

struct ScreenshotOptions {
  std::string path;          // written there when not empty
  std::string type = "png";  // "png" or "jpeg"
  std::optional<int> quality;  // jpeg only, 0-100
  bool full_page = false;
};

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  // Starts the browser and waits until it answers. Whatever was started is released when any
  // step fails. PlaywrightError when there is no browser to start or it does not come up.
  static std::shared_ptr<Browser> launch(const LaunchOptions& options);

  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  std::shared_ptr<BrowserContext> new_context(const ContextOptions& options = {});
  // A page in a fresh context of its own (closed with the page).
  std::shared_ptr<Page> new_page(const ContextOptions& options = {});

  bool is_connected() const;
  pid_t pid() const;
  std::string version() const;  // "Chrome/<version>" as the browser reports it

  // Asks the browser to quit, waits up to `grace_ms` for it, then kills whatever is left of
  // the process group and reaps it; removes the temporary profile. Never throws; idempotent.
  void close(double grace_ms = 3000);

 private:
  Browser() = default;
  std::shared_ptr<BrowserCore> core_;
};

class BrowserContext : public std::enable_shared_from_this<BrowserContext> {
 public:
  ~BrowserContext();
  std::shared_ptr<Page> new_page();
  // The navigation time-out of pages opened afterwards and of pages without their own.
  void set_default_navigation_timeout(double timeout_ms);
  // Closes its pages and discards its storage. Idempotent; PlaywrightError when the browser
  // cannot be told (the context is gone either way once the browser closes).
  void close();
  bool is_closed() const;

 private:
  friend class Browser;
  friend class Page;
  BrowserContext(std::shared_ptr<BrowserCore> core, std::string id, ContextOptions options, bool owned_by_page);
  std::shared_ptr<BrowserCore> core_;
  std::string id_;
  ContextOptions options_;
  bool owned_by_page_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::optional<double> navigation_timeout_ms_;
  std::vector<std::weak_ptr<Page>> pages_;
};

class Page : public std::enable_shared_from_this<Page> {
 public:
  ~Page();

  // Navigates the page and waits for `wait_until`. The main document's response, or nullopt
  // for navigations without one (about:blank, a change of the address's fragment). A network
  // failure is PlaywrightError with the browser's code ("net::ERR_CONNECTION_REFUSED at
  // <url>"); an error status is not a failure. TimeoutError when the condition is not met in
  // time ("Timeout 5000ms exceeded.").
  std::optional<Response> go_to(const std::string& url, const GotoOptions& options = {});

  // Waits until the current document reached `state` ("load", "domcontentloaded",
  // "networkidle").
  void wait_for_load_state(const std::string& state = "load", std::optional<double> timeout_ms = std::nullopt);

  // Waits until a CSS selector (or "xpath=..." / "//...") reaches the state; survives
  // navigations in between. TimeoutError when it does not; PlaywrightError for a selector the
  // page cannot parse.
  void wait_for_selector(const std::string& selector, const WaitForSelectorOptions& options = {});

  // Sleeps for the given milliseconds.
  void wait_for_timeout(double timeout_ms);

  // Evaluates JavaScript in the page and returns its JSON-serialisable result (undefined ->
  // null); a promise is awaited. An expression that is a function ("() => ...", "function
  // ...", "async ...") is called with `arg`. A thrown error is PlaywrightError with its text.
  Json evaluate(const std::string& expression, const Json& arg = nullptr);

  // The serialised document: its doctype (when it has one) followed by the outerHTML of the
  // root element.
  std::string content();
  std::string title();
  std::string url() const;

  // Prints the page as PDF and returns its bytes (written to options.path when given).
  std::string pdf(const PdfOptions& options = {});
  // Captures the viewport (or the whole page) as PNG/JPEG bytes.
  std::string screenshot(const ScreenshotOptions& options = {});

  // Runs a page method by its name with positional and keyword arguments, the form crawl
  // requests carry (a method name and its arguments): "wait_for_timeout", "wait_for_selector",
  // "wait_for_load_state", "evaluate", "content", "title", "goto", "pdf", "screenshot". The
  // result as JSON: bytes as a JSON binary value, a response as {url, status, status_text,
  // headers}, nothing as null. AttributeError for another name, TypeError for arguments that
  // do not fit.
  Json call_method(const std::string& name, const Json& args = Json::array(), const Json& kwargs = Json::object());

  // The latest main-document response (of the last go_to or of a navigation the page made).
  std::optional<Response> main_response() const;

  void set_default_navigation_timeout(double timeout_ms);

  // Closes the page. Idempotent; PlaywrightError when the browser cannot be told.
  void close();
  bool is_closed() const;

 private:
  friend class BrowserContext;
  Page(std::shared_ptr<BrowserCore> core, std::shared_ptr<BrowserContext> context, std::string target_id,
       std::string session_id);
  double navigation_timeout() const;
  Json evaluate_raw(const std::string& expression, bool await_promise);
  void check_open() const;

  std::shared_ptr<BrowserCore> core_;
  std::shared_ptr<BrowserContext> context_;
  std::string target_id_;
  std::string session_id_;
  std::shared_ptr<PageState> state_;
  long long subscription_ = 0;
  mutable std::mutex mutex_;
  std::optional<double> navigation_timeout_ms_;
};

// Checks a time-out in milliseconds: ValueError when negative or not finite.
double checked_timeout(double timeout_ms, const char* what);

}  // namespace sorvane::platform::browser
