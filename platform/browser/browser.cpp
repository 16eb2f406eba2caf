/*
 * Drives a browser process over the DevTools protocol: it starts the process, opens isolated
 * contexts and pages, and offers navigation, script evaluation, waits, PDF and screenshots.
 * Browser, contexts and pages share one core that owns the process and the connection, so the core
 * lives until the last of them goes. Commands go out through that core, while events come back to
 * a listener per session that updates a mutex-guarded page state and wakes its waiters. Navigation
 * and load waits sleep on that state until the wanted event, a failure, a close, a crash or the
 * deadline. Browser calls are made with the page state's mutex released, because the listener
 * needs it too. At the end, a dispatcher maps method names with JSON arguments onto the page
 * methods.
 */
#include "platform/browser/browser.hpp"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/browser/devtools_connection.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"

namespace sorvane::platform::browser {

namespace {

constexpr const char* kClosedText = "Target page, context or browser has been closed";

// Default stream formatting keeps whole numbers short: 30000 gives "30000", not "30000.000000" as
// std::to_string would.
std::string ms_text(double ms) {
  std::ostringstream out;
  out << ms;
  return out.str();
}

// Zero means no limit and gives an empty deadline, which callers turn into a wait without end. The
// cap of 1e12 ms gives 1e15 microseconds, which fits a 64-bit integer, so a huge but finite
// time-out cannot overflow the cast.
std::optional<Clock::time_point> deadline_after(double timeout_ms) {
  if (timeout_ms <= 0) return std::nullopt;
  return Clock::now() + std::chrono::microseconds(static_cast<long long>(std::min(timeout_ms, 1e12) * 1000));
}

// Tells by the message text alone whether a script failed because its document was being replaced.
// The evaluation loops try again on such texts and report others as real errors, so a marker
// missing here turns a passing navigation into a failure.
bool is_context_lost(const std::string& text) {
  for (const char* marker : {"Execution context was destroyed", "Cannot find default execution context",
                             "Cannot find context with specified id", "Inspected target navigated or closed"})
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

// Only ASCII letters change, whatever the locale, which is enough for comparing header names.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The lifecycle event that ends a navigation for each `wait_until` value ("" for commit).
std::optional<std::string> lifecycle_event(const std::string& wait_until) {
  if (wait_until == "load") return std::string("load");
  if (wait_until == "domcontentloaded") return std::string("DOMContentLoaded");
  if (wait_until == "networkidle") return std::string("networkIdle");
  if (wait_until == "commit") return std::string();
  // An empty optional means an unknown value, distinct from the empty string for "commit". Callers
  // must check for it before they read the event name.
  return std::nullopt;
}

Json response_to_json(const Response& response) {
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  return Json{{"url", response.url}, {"status", response.status}, {"status_text", response.status_text}, {"headers", headers}};
}

// Replaces an existing file. A failure raises OSError with the path.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw OSError(errno, path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the stream is tested after it: a full disk may show up
  // only here. EIO stands in when the library left errno at zero.
  out.close();
  if (!out) throw OSError(errno ? errno : EIO, path);
}

// Whether a script text is a function to be called with the argument rather than an
// expression to evaluate: "function ...", "async ...", "x => ...", "(a, b) => ...".
bool looks_like_function(const std::string& source) {
  // Only the start of the text is examined; this is not a JavaScript parser. For "(a, b) => a" the
  // loop stops at the matching parenthesis, skips the blank and finds "=>", so it is a function.
  // "(1 + 2) * 3" gets as far as "*" and is an expression.
  size_t i = source.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return false;
  const std::string_view text(source.data() + i, source.size() - i);
  // The word must end there or be followed by a blank, "(" or "*", so "function(" and "function*"
  // match while a name such as "functionCount" does not.
  auto starts_word = [&](std::string_view word) {
    return text.substr(0, word.size()) == word &&
           (text.size() == word.size() || std::string_view(" \t\r\n(*").find(text[word.size()]) != std::string_view::npos);
  };
  if (starts_word("function") || starts_word("async")) return true;
  size_t pos = 0;
  if (text[0] == '(') {
    // Parentheses inside quoted default values must not count: in "(a = ')') => a" the quoted one
    // is skipped and the last one closes the list.
    int depth = 0;
    char quote = 0;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (quote) {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        if (c == '\\') ++pos;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'' || c == '`') quote = c;
      else if (c == '(') ++depth;
      else if (c == ')' && --depth == 0) break;
    }
    // The list never closed, so the text goes on as an expression and the browser reports the
    // syntax error.
    if (pos >= text.size()) return false;
    ++pos;
  } else {
    auto ident = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    // A single bare parameter, as in "x => x + 1"; an identifier cannot begin with a digit.
    if (!ident(text[0]) || (text[0] >= '0' && text[0] <= '9')) return false;
    while (pos < text.size() && ident(text[pos])) ++pos;
  }
  while (pos < text.size() && std::string_view(" \t\r\n").find(text[pos]) != std::string_view::npos) ++pos;
  // pos is at most the length of the text here, and substr accepts that: a lone "x" yields an
  // empty piece and false.
  return text.substr(pos, 2) == "=>";
}

// Turns a protocol RemoteObject into plain JSON. Undefined, and results that carry no value,
// become null, so callers cannot tell them from a real null.
Json remote_value(const Json& remote) {
  const std::string type = remote.value("type", "");
  if (type == "undefined") return nullptr;
  // Numbers that JSON cannot express arrive as text in this field, so it is looked at before
  // "value".
  if (auto it = remote.find("unserializableValue"); it != remote.end() && it->is_string()) {
    const std::string text = it->get<std::string>();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    if (text == "-0") return -0.0;
    // A BigInt comes with a trailing "n". For "12n" stoll reads 2 characters, which is the length
    // less one, so the number 12 is returned. Digits too large for 64 bits make stoll throw, and
    // the digits are then returned as text without the "n".
    if (!text.empty() && text.back() == 'n') {
      try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size() - 1) return value;
      } catch (const std::exception&) {
      }
      return text.substr(0, text.size() - 1);
    }
    return text;
  }
  if (auto it = remote.find("value"); it != remote.end()) return *it;
  return nullptr;
}

// outerHTML of the root element leaves out the doctype, so that is serialized separately and put
// in front.
const char* kContentScript = R"JS((() => {
  let text = '';
  if (document.doctype) text = new XMLSerializer().serializeToString(document.doctype);
  if (document.documentElement) text += document.documentElement.outerHTML;
  return text;
})())JS";

// A function expression that wait_for_selector completes with its two arguments. Selectors
// starting with "xpath=" or "//" are XPath, the rest CSS with an optional "css=" prefix, and only
// the first match is looked at. Visible means a box with width and height above zero and a
// visibility other than hidden; since "hidden" is the negation, an element that does not exist
// counts as hidden.
const char* kSelectorScript = R"JS(((selector, state) => {
  let element = null;
  if (selector.startsWith('xpath=') || selector.startsWith('//')) {
    const path = selector.startsWith('xpath=') ? selector.slice(6) : selector;
    element = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  } else {
    element = document.querySelector(selector.startsWith('css=') ? selector.slice(4) : selector);
  }
  if (state === 'attached') return !!element;
  if (state === 'detached') return !element;
  let visible = false;
  if (element && element.nodeType === 1) {
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    visible = style.visibility !== 'hidden' && box.width > 0 && box.height > 0;
  }
  return state === 'visible' ? visible : !visible;
}))JS";

}  // namespace

// NaN, infinities and negative values are refused, which deadline_after relies on when it casts to
// an integer. Zero passes.
double checked_timeout(double timeout_ms, const char* what) {
  if (!std::isfinite(timeout_ms) || timeout_ms < 0)
    throw ValueError(std::string(what) + " must be a finite number of milliseconds, 0 or more, got " + ms_text(timeout_ms));
  return timeout_ms;
}

// Header names compare without regard to case, and the first match wins.
std::optional<std::string> Response::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted) return value;
  return std::nullopt;
}

// What the browser told about one page, kept up to date by its event listener.
struct PageState {
  // Guards the fields below, which the event listener writes and the page's callers read. The
  // frame id, connection and session id are filled in before the listener is subscribed and do not
  // change afterwards.
  std::mutex mutex;
  std::condition_variable changed;
  std::string frame_id;
  std::string url = "about:blank";
  // The document now shown in the main frame, by loader id. Each navigation to a new document has
  // its own id, which ties together its commit, lifecycle events, answer and failure.
  std::string current_loader;
  // Entries stay after the next navigation, so go_to still finds a commit that was announced
  // before it began to wait, or one that a script's redirect has already replaced.
  std::set<std::string> committed_loaders;
  std::set<std::pair<std::string, std::string>> lifecycle;  // (loader, event)
  std::map<std::string, Response> responses;                // loader -> main document answer
  std::map<std::string, std::string> failures;              // loader -> network error text
  std::optional<Response> last_response;
  bool closed = false;
  bool crashed = false;
  DevToolsConnection* connection = nullptr;  // outlives the listener that uses it
  std::string session_id;

  void on_event(const DevToolsMessage& event);
};

// Runs with the mutex held from start to end, so a waiter sees each event's changes as a whole.
// Branches that return early leave the waiters asleep, as nothing they test has changed.
void PageState::on_event(const DevToolsMessage& event) {
  const Json& p = event.params;
  std::lock_guard lock(mutex);
  if (event.method == "Page.lifecycleEvent") {
    // Subframes send lifecycle events too; counting them would end a wait before the main document
    // was ready.
    if (p.value("frameId", "") != frame_id) return;
    const std::string loader = p.value("loaderId", "");
    const std::string name = p.value("name", "");
    if (name == "init") {
      // A new document: events of the older one no longer count for it.
      std::erase_if(lifecycle, [&](const auto& entry) { return entry.first == loader; });
    }
    lifecycle.emplace(loader, name);
  } else if (event.method == "Page.frameNavigated") {
    const Json frame = p.value("frame", Json::object());
    // A frame with a parent is an embedded one, whose navigation must not change the page's
    // address or loader.
    if (frame.value("id", "") != frame_id || frame.contains("parentId")) return;
    current_loader = frame.value("loaderId", "");
    committed_loaders.insert(current_loader);
    url = frame.value("url", url);
    // The answer's headers usually come in before the commit, so the response is already stored
    // when the document takes over. This also covers navigations begun by the page itself, which
    // do not pass through go_to.
    if (auto it = responses.find(current_loader); it != responses.end()) last_response = it->second;
  } else if (event.method == "Page.navigatedWithinDocument") {
    // Fragment and history changes keep the document, so the address moves while the loader and
    // its lifecycle events stay valid.
    if (p.value("frameId", "") == frame_id) url = p.value("url", url);
  } else if (event.method == "Network.responseReceived") {
    if (p.value("type", "") != "Document" || p.value("frameId", "") != frame_id) return;
    const std::string loader = p.value("loaderId", "");
    // The request for a main document carries the loader's id as its own request id; other
    // requests are dropped here.
    if (p.value("requestId", "") != loader) return;
    const Json r = p.value("response", Json::object());
    Response response;
    response.url = r.value("url", "");
    response.status = r.value("status", 0);
    response.status_text = r.value("statusText", "");
    // Header values that are not text are kept in their JSON form.
    if (auto headers = r.find("headers"); headers != r.end() && headers->is_object())
      for (auto it = headers->begin(); it != headers->end(); ++it)
        response.headers.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
    responses[loader] = std::move(response);
  } else if (event.method == "Network.loadingFailed") {
    // This event is not checked against the frame. An embedded document's failure is stored too,
    // but under its own request id, which go_to does not look up when it asks for its loader.
    if (p.value("type", "") != "Document") return;
    failures[p.value("requestId", "")] = p.value("errorText", "net::ERR_FAILED");
  } else if (event.method == "Page.javascriptDialogOpening") {
    // Nobody is there to answer a dialog, and an open one stalls the page: dismiss it (a
    // leave-page question is accepted so that navigations go on).
    const bool accept = p.value("type", "") == "beforeunload";
    connection->post("Page.handleJavaScriptDialog", Json{{"accept", accept}}, session_id);
    // The dialog changes none of the conditions waited for, so no one is woken.
    return;
  } else if (event.method == "Inspector.targetCrashed") {
    crashed = true;
  } else if (event.method == "Inspector.detached" || event.method == kDisconnectedEvent) {
    // The session or the whole connection is gone. Both count as a closed page, which ends the
    // waits that would otherwise sit there until their deadline, or without end when there is
    // none.
    closed = true;
  } else {
    return;
  }
  // Waiters test their own condition again after waking, so one signal serves all kinds of change.
  changed.notify_all();
}

// The open pages by session, for the browser-wide events about them. Held apart from the
// core so that the reader thread never owns the core (its last owner would join that thread).
struct PageRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<PageState>> pages;
};

// The shared owner of process and connection. Its mutex guards the closed flag, and its registry
// holds weak references, so a listed page can still be destroyed.
struct BrowserCore {
  std::unique_ptr<BrowserProcess> process;
  std::unique_ptr<DevToolsConnection> connection;
  std::mutex mutex;
  bool closed = false;
  std::string version;
  std::shared_ptr<PageRegistry> registry = std::make_shared<PageRegistry>();

  // Ends the browser once; later calls return at the flag. The mutex is held throughout, so a
  // second caller waits until the first has finished, and so does code that asks whether the
  // browser is still open.
  void close(double grace_ms) noexcept {
    std::lock_guard lock(mutex);
    if (closed) return;
    closed = true;
    const auto start = Clock::now();
    // A polite request first. Its failure is ignored because the process is terminated below in
    // either case.
    try {
      if (connection && connection->connected())
        connection->call("Browser.close", Json::object(), "", Clock::now() + std::chrono::milliseconds(static_cast<long long>(grace_ms)));
    } catch (...) {
    }
    // The grace period covers both steps together: of 3000 ms, a close command that took 1000
    // leaves 2000 for the process to end. The floor of zero keeps an overrun from becoming a
    // negative wait.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(static_cast<long long>(grace_ms)) - spent);
    if (process) process->terminate(left);
    if (connection) connection->close();
  }

  ~BrowserCore() {
    close(0);
    connection.reset();  // joins the reader before the process object goes
    process.reset();
  }

  // An empty session addresses the browser as a whole; page commands pass the session id of their
  // target.
  Json call(const std::string& method, const Json& params = Json::object(), const std::string& session = "",
            std::optional<Clock::time_point> deadline = std::nullopt, const std::string& timeout_text = "") {
    return connection->call(method, params, session, deadline, timeout_text);
  }
};

// ---------------------------------------------------------------------------------------------
// Browser

std::shared_ptr<Browser> Browser::launch(const LaunchOptions& options) {
  // Returns only after the browser has answered two commands. Each gets a fresh deadline, so with
  // a 30000 ms time-out the two together may take up to 60000.
  checked_timeout(options.timeout_ms, "launch timeout");
  auto core = std::make_shared<BrowserCore>();
  core->process = BrowserProcess::spawn(options);
  core->connection = std::make_unique<DevToolsConnection>(core->process->command_fd(), core->process->message_fd());
  // Comes after the connection has been built from the two descriptors, which the process object
  // then gives up.
  core->process->release_fds();
  try {
    const Json version = core->call("Browser.getVersion", Json::object(), "", deadline_after(options.timeout_ms),
                                    "Timeout " + ms_text(options.timeout_ms) + "ms exceeded while starting the browser");
    core->version = version.value("product", "");
    // Files a page offers for download are never written.
    core->call("Browser.setDownloadBehavior", Json{{"behavior", "deny"}}, "", deadline_after(options.timeout_ms));
  } catch (const PlaywrightError& error) {
    // The browser's own error output often holds the real cause, so its tail is read before the
    // core is closed and added to the message.
    std::string text = std::string("Browser did not start: ") + error.what();
    const std::string tail = core->process->error_output_tail();
    if (!tail.empty()) text += "\nBrowser output:\n" + tail;
    core->close(0);
    // The handler catches the base type, so the time-out is raised again as its own type for
    // callers that treat it differently.
    if (dynamic_cast<const TimeoutError*>(&error)) throw TimeoutError(text);
    throw PlaywrightError(text);
  }
  // The listener captures the registry and not the core, which would otherwise be kept alive by
  // its own connection. It marks a page as closed when its target went away without Page::close,
  // and so wakes the page's waiters.
  core->connection->subscribe("", [registry = core->registry](const DevToolsMessage& event) {
    if (event.method != "Target.detachedFromTarget") return;
    std::shared_ptr<PageState> state;
    {
      // The registry's lock ends with this block, before the page's is taken, so the two are not
      // held together here.
      std::lock_guard lock(registry->mutex);
      auto it = registry->pages.find(event.params.value("sessionId", ""));
      if (it == registry->pages.end()) return;
      state = it->second.lock();
      registry->pages.erase(it);
    }
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->changed.notify_all();
  });
  std::shared_ptr<Browser> browser(new Browser());
  browser->core_ = std::move(core);
  return browser;
}

Browser::~Browser() {
  // Pages and contexts may still hold the core, so the browser is closed explicitly instead of
  // waiting for its last owner.
  if (core_) core_->close(3000);
}

bool Browser::is_connected() const {
  std::lock_guard lock(core_->mutex);
  return !core_->closed && core_->connection->connected();
}

pid_t Browser::pid() const { return core_->process->pid(); }

std::string Browser::version() const { return core_->version; }

// A negative, infinite or NaN grace counts as zero instead of raising an error.
void Browser::close(double grace_ms) { core_->close(std::isfinite(grace_ms) && grace_ms > 0 ? grace_ms : 0); }

std::shared_ptr<BrowserContext> Browser::new_context(const ContextOptions& options) {
  // disposeOnDetach has the browser drop the context when the debugging session ends, so it does
  // not outlive a lost connection.
  const Json created = core_->call("Target.createBrowserContext", Json{{"disposeOnDetach", true}});
  return std::shared_ptr<BrowserContext>(
      new BrowserContext(core_, created.value("browserContextId", ""), options, false));
}

// The page gets a context of its own, marked as owned by it, and closing the page closes that
// context too. The page's shared reference keeps the context alive after this method returns.
std::shared_ptr<Page> Browser::new_page(const ContextOptions& options) {
  const Json created = core_->call("Target.createBrowserContext", Json{{"disposeOnDetach", true}});
  std::shared_ptr<BrowserContext> context(new BrowserContext(core_, created.value("browserContextId", ""), options, true));
  try {
    return context->new_page();
  } catch (...) {
    // An error while cleaning up must not hide the one that made the page fail.
    try {
      context->close();
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// BrowserContext

BrowserContext::BrowserContext(std::shared_ptr<BrowserCore> core, std::string id, ContextOptions options,
                               bool owned_by_page)
    : core_(std::move(core)), id_(std::move(id)), options_(std::move(options)), owned_by_page_(owned_by_page) {}

// A destructor must not throw, so a failed disposal is swallowed here; callers who need to know
// call close themselves.
BrowserContext::~BrowserContext() {
  try {
    close();
  } catch (...) {
  }
}

bool BrowserContext::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Applies to pages opened later, since new_page copies the value; pages already open keep theirs.
// An invalid value throws before the assignment and leaves the old one in place.
void BrowserContext::set_default_navigation_timeout(double timeout_ms) {
  std::lock_guard lock(mutex_);
  navigation_timeout_ms_ = checked_timeout(timeout_ms, "navigation timeout");
}

std::shared_ptr<Page> BrowserContext::new_page() {
  {
    // The lock covers only the flag and is released before the slow browser calls.
    std::lock_guard lock(mutex_);
    if (closed_) throw PlaywrightError(std::string(kClosedText) + " (the context is closed)");
  }
  const Json target = core_->call("Target.createTarget", Json{{"url", "about:blank"}, {"browserContextId", id_}});
  const std::string target_id = target.value("targetId", "");
  std::string session_id;
  try {
    session_id = core_->call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}}).value("sessionId", "");
  } catch (...) {
    // No page object exists yet to close the new target, so it is closed by hand and the original
    // error passed on.
    try {
      core_->call("Target.closeTarget", Json{{"targetId", target_id}});
    } catch (...) {
    }
    throw;
  }
  std::shared_ptr<Page> page(new Page(core_, shared_from_this(), target_id, session_id));
  // From here the page's destructor closes the target when a step fails.
  core_->call("Page.enable", Json::object(), session_id);
  // Without these events the waits for "load", "domcontentloaded" and "networkidle" would have
  // nothing to end them. They and the network events are switched on before the page is handed
  // out, so the first navigation is seen in full.
  core_->call("Page.setLifecycleEventsEnabled", Json{{"enabled", true}}, session_id);
  core_->call("Network.enable", Json::object(), session_id);
  if (options_.user_agent && !options_.user_agent->empty())
    core_->call("Emulation.setUserAgentOverride", Json{{"userAgent", *options_.user_agent}}, session_id);
  std::lock_guard lock(mutex_);
  if (navigation_timeout_ms_) page->navigation_timeout_ms_ = navigation_timeout_ms_;
  // The list holds weak references: a page owns its context, and a strong reference back would
  // keep both alive for good. Entries of destroyed pages are cleared whenever a new one is added.
  std::erase_if(pages_, [](const auto& weak) { return weak.expired(); });
  pages_.push_back(page);
  return page;
}

// The flag is set before the command, so only one caller disposes of the context. The pages'
// states are not touched here; they learn of the end through events.
void BrowserContext::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  {
    std::lock_guard lock(core_->mutex);
    // Once the browser is closed there is no context left to dispose of, and the call would only
    // fail.
    if (core_->closed) return;
  }
  if (!core_->connection->connected()) return;
  core_->call("Target.disposeBrowserContext", Json{{"browserContextId", id_}});
}

// ---------------------------------------------------------------------------------------------
// Page

Page::Page(std::shared_ptr<BrowserCore> core, std::shared_ptr<BrowserContext> context, std::string target_id,
           std::string session_id)
    : core_(std::move(core)),
      context_(std::move(context)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)),
      state_(std::make_shared<PageState>()) {
  state_->frame_id = target_id_;  // a page target's main frame carries the target's id
  // A raw pointer, valid because the page holds the core, and with it the connection, until it has
  // unsubscribed.
  state_->connection = core_->connection.get();
  state_->session_id = session_id_;
  // The listener owns the state and not the page, so an event handled while the page is being
  // destroyed still finds valid memory.
  std::shared_ptr<PageState> state = state_;
  subscription_ = core_->connection->subscribe(session_id_, [state](const DevToolsMessage& event) { state->on_event(event); });
  std::lock_guard lock(core_->registry->mutex);
  core_->registry->pages[session_id_] = state_;
}

Page::~Page() {
  try {
    close();
  } catch (...) {
  }
  // Comes after close, so the state still receives events while the closing commands run.
  core_->connection->unsubscribe(subscription_);
}

bool Page::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

// Called ahead of browser work to give a clear error. The page may still close right afterwards,
// so waits check for that as well.
void Page::check_open() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) throw PlaywrightError(std::string(kClosedText));
  if (state_->crashed) throw PlaywrightError("Target crashed");
}

// Sets the flag before the browser is told, which wakes other threads waiting on this page at
// once. The three mutexes are taken one after another, not nested. When an event has already
// marked the page closed this returns early, and a context owned by the page then closes once its
// last reference goes.
void Page::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->changed.notify_all();
  }
  {
    std::lock_guard lock(core_->registry->mutex);
    core_->registry->pages.erase(session_id_);
  }
  bool browser_open;
  {
    std::lock_guard lock(core_->mutex);
    browser_open = !core_->closed && core_->connection->connected();
  }
  if (browser_open) core_->call("Target.closeTarget", Json{{"targetId", target_id_}});
  // Only a context made by Browser::new_page goes with its page; one from new_context may have
  // other pages.
  if (context_ && context_->owned_by_page_) context_->close();
}

void Page::set_default_navigation_timeout(double timeout_ms) {
  std::lock_guard lock(mutex_);
  navigation_timeout_ms_ = checked_timeout(timeout_ms, "navigation timeout");
}

double Page::navigation_timeout() const {
  std::lock_guard lock(mutex_);
  return navigation_timeout_ms_ ? *navigation_timeout_ms_ : kDefaultTimeoutMs;
}

std::string Page::url() const {
  std::lock_guard lock(state_->mutex);
  return state_->url;
}

std::optional<Response> Page::main_response() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_response;
}

// Sends the navigation, then waits for the events of the loader the browser names in its reply.
// Gives the main document's answer, or nothing for a move within the document or a document
// without a network answer.
std::optional<Response> Page::go_to(const std::string& url, const GotoOptions& options) {
  const auto event = lifecycle_event(options.wait_until);
  if (!event)
    throw PlaywrightError("waitUntil: expected one of (load|domcontentloaded|networkidle|commit), got \"" +
                          options.wait_until + "\"");
  // The call's own time-out comes first, then the page's default, then the general one. Zero
  // switches the limit off.
  const double timeout = checked_timeout(options.timeout_ms ? *options.timeout_ms : navigation_timeout(), "timeout");
  check_open();
  // One deadline for both the command and the wait: if the command takes 10 of 30 seconds, 20
  // remain for the events.
  const auto deadline = deadline_after(timeout);
  const std::string timeout_text = "Timeout " + ms_text(timeout) + "ms exceeded.\n  - navigating to \"" + url +
                                   "\", waiting until \"" + options.wait_until + "\"";
  // Used after a time-out, when the original deadline has passed, hence a limit of its own. Errors
  // are ignored so that the caller still gets the time-out.
  auto stop_loading = [&] {
    try {
      core_->call("Page.stopLoading", Json::object(), session_id_, Clock::now() + std::chrono::seconds(2));
    } catch (...) {
    }
  };
  Json result;
  try {
    result = core_->call("Page.navigate", Json{{"url", url}}, session_id_, deadline, timeout_text);
  } catch (const TimeoutError&) {
    stop_loading();
    throw;
  } catch (const PlaywrightError& error) {
    // "Cannot navigate to invalid URL" and the like come back as command errors.
    std::string text = error.what();
    if (text.find("invalid URL") != std::string::npos) throw PlaywrightError("net::ERR_INVALID_URL at " + url);
    throw;
  }
  // Such an address yields a file and no new document, so the wait below would have no commit to
  // see.
  if (result.value("isDownload", false)) throw PlaywrightError("Download is starting at " + url);
  const std::string error_text = result.value("errorText", "");
  if (!error_text.empty()) throw PlaywrightError(error_text + " at " + url);
  const std::string loader = result.value("loaderId", "");

  std::unique_lock lock(state_->mutex);
  if (loader.empty()) return std::nullopt;  // stayed in the document
  // Events that arrived before the lock was taken are already in the state, and the condition is
  // tested before sleeping, so none is missed. If loader A commits and its script moves on to B
  // before A loads, the "load" of B ends the wait. Failure, close and crash end it as well and are
  // told apart afterwards.
  const auto done = [&] {
    if (state_->closed || state_->crashed || state_->failures.count(loader)) return true;
    if (!state_->committed_loaders.count(loader)) return false;
    if (event->empty()) return true;
    // A script may replace the document before it loads; its loader then decides.
    return state_->lifecycle.count({loader, *event}) > 0 ||
           (state_->current_loader != loader && state_->lifecycle.count({state_->current_loader, *event}) > 0);
  };
  if (deadline) {
    if (!state_->changed.wait_until(lock, *deadline, done)) {
      // The lock must go before the next browser call, since the listener needs this mutex to
      // handle events that arrive meanwhile.
      lock.unlock();
      stop_loading();
      throw TimeoutError(timeout_text);
    }
  } else {
    state_->changed.wait(lock, done);
  }
  // A network failure is tested first because it says more than a close or crash that followed it.
  if (auto it = state_->failures.find(loader); it != state_->failures.end()) throw PlaywrightError(it->second + " at " + url);
  if (state_->crashed) throw PlaywrightError("Navigation failed because page crashed!");
  if (state_->closed) throw PlaywrightError(std::string("Navigation failed because page was closed!"));
  // Taken by the loader that was asked for, even when a script has since replaced the document.
  // main_response then reports this answer too, including its absence.
  std::optional<Response> response;
  if (auto it = state_->responses.find(loader); it != state_->responses.end()) response = it->second;
  state_->last_response = response;
  return response;
}

void Page::wait_for_load_state(const std::string& state, std::optional<double> timeout_ms) {
  const auto event = lifecycle_event(state);
  // "commit" maps to an empty event name and is refused here, as there is no navigation whose
  // commit could be awaited.
  if (!event || event->empty())
    throw PlaywrightError("state: expected one of (load|domcontentloaded|networkidle), got \"" + state + "\"");
  const double timeout = checked_timeout(timeout_ms ? *timeout_ms : kDefaultTimeoutMs, "timeout");
  check_open();
  const auto deadline = deadline_after(timeout);
  std::unique_lock lock(state_->mutex);
  const auto done = [&] {
    // Looks at the current loader, so a document that has already reached the state returns at
    // once, and a navigation during the wait moves it to the new document.
    return state_->closed || state_->crashed || state_->lifecycle.count({state_->current_loader, *event}) > 0;
  };
  if (deadline) {
    if (!state_->changed.wait_until(lock, *deadline, done))
      throw TimeoutError("Timeout " + ms_text(timeout) + "ms exceeded waiting for load state \"" + state + "\"");
  } else {
    state_->changed.wait(lock, done);
  }
  if (state_->crashed) throw PlaywrightError("Target crashed");
  if (state_->closed) throw PlaywrightError(std::string(kClosedText));
}

// Runs a script and tries again when its document was replaced, up to 50 times with 20 ms between,
// about a second of pauses. A script cut off midway starts over in the next document, so its side
// effects may happen twice. No deadline is set for the command.
Json Page::evaluate_raw(const std::string& expression, bool await_promise) {
  for (int attempt = 0;; ++attempt) {
    check_open();
    try {
      const Json answer = core_->call(
          "Runtime.evaluate",
          Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", await_promise}}, session_id_);
      // A script that throws still gives a successful reply, with the error in this field. The
      // description, where present, holds the error's message and is preferred to the short text.
      if (auto details = answer.find("exceptionDetails"); details != answer.end() && details->is_object()) {
        std::string text = details->value("text", "Uncaught");
        if (auto exception = details->find("exception"); exception != details->end() && exception->is_object())
          text = exception->value("description", text);
        if (is_context_lost(text) && attempt < 50) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        // The handler below catches this throw as well and passes it on, since the text is no lost
        // context or the attempts are used up.
        throw PlaywrightError(text);
      }
      return remote_value(answer.value("result", Json::object()));
    } catch (const TimeoutError&) {
      throw;
    } catch (const PlaywrightError& error) {
      // The document was being replaced: ask the next one.
      if (!is_context_lost(error.what()) || attempt >= 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

Json Page::evaluate(const std::string& expression, const Json& arg) {
  // "x => x + 1" with the argument 2 becomes "(x => x + 1\n)(2)". The line break keeps a trailing
  // // comment in the function from swallowing the closing parenthesis. Invalid UTF-8 in the
  // argument is replaced instead of raising an error. For a plain expression the argument is
  // ignored.
  if (looks_like_function(expression))
    return evaluate_raw("(" + expression + "\n)(" + arg.dump(-1, ' ', false, Json::error_handler_t::replace) + ")", true);
  return evaluate_raw(expression, true);
}

std::string Page::content() {
  // A result that is not text becomes an empty string instead of a type error.
  const Json text = evaluate_raw(kContentScript, false);
  return text.is_string() ? text.get<std::string>() : std::string();
}

std::string Page::title() {
  const Json text = evaluate_raw("document.title", false);
  return text.is_string() ? text.get<std::string>() : std::string();
}

// Asks the page about every 100 ms. With a time-out of 250 ms and quick answers it looks at about
// 0, 100, 200 and 250 ms, then gives up.
void Page::wait_for_selector(const std::string& selector, const WaitForSelectorOptions& options) {
  static const std::set<std::string> kStates = {"attached", "detached", "visible", "hidden"};
  if (!kStates.count(options.state))
    throw PlaywrightError("state: expected one of (attached|detached|visible|hidden), got \"" + options.state + "\"");
  const double timeout = checked_timeout(options.timeout_ms ? *options.timeout_ms : kDefaultTimeoutMs, "timeout");
  const auto deadline = deadline_after(timeout);
  // The selector goes in as a JSON string, so its quotes and backslashes cannot break the script:
  // a[href="x"] is sent as "a[href=\"x\"]".
  const std::string script = std::string(kSelectorScript) + "(" + Json(selector).dump(-1, ' ', false, Json::error_handler_t::replace) +
                             ", " + Json(options.state).dump() + ")";
  const std::string timeout_text = "Timeout " + ms_text(timeout) + "ms exceeded.\n  - waiting for locator(" +
                                   Json(selector).dump(-1, ' ', false, Json::error_handler_t::replace) + ") to be " +
                                   options.state;
  for (;;) {
    check_open();
    Json found;
    try {
      // A check already under way may finish a little after the limit: a selector that is
      // there is found even with a tiny time-out.
      std::optional<Clock::time_point> call_deadline;
      // With a time-out of 1 ms the call still gets a full second to answer.
      if (deadline) call_deadline = std::max(*deadline, Clock::now() + std::chrono::seconds(1));
      const auto answer = core_->call("Runtime.evaluate", Json{{"expression", script}, {"returnByValue", true}},
                                      session_id_, call_deadline, timeout_text);
      if (auto details = answer.find("exceptionDetails"); details != answer.end() && details->is_object()) {
        std::string text = details->value("text", "Uncaught");
        if (auto exception = details->find("exception"); exception != details->end() && exception->is_object())
          text = exception->value("description", text);
        // With a lost context the result stays null, which counts as not found, and the loop asks
        // the next document.
        if (!is_context_lost(text)) throw PlaywrightError(text);
      } else {
        found = remote_value(answer.value("result", Json::object()));
      }
    } catch (const TimeoutError&) {
      throw;
    } catch (const PlaywrightError& error) {
      if (!is_context_lost(error.what())) throw;
    }
    if (found.is_boolean() && found.get<bool>()) return;
    std::unique_lock lock(state_->mutex);
    const auto next = Clock::now() + std::chrono::milliseconds(100);
    // Tested after the look and not before, so the selector is checked at least once however short
    // the time-out is.
    if (deadline && *deadline <= Clock::now()) throw TimeoutError(timeout_text);
    // Cut to the deadline, so the last pause does not overrun it. A close or crash ends the pause
    // early, and check_open then raises the error.
    state_->changed.wait_until(lock, deadline ? std::min(next, *deadline) : next,
                               [&] { return state_->closed || state_->crashed; });
  }
}

// A plain pause: zero returns at once here instead of meaning no limit. It ends early without an
// error when the page closes, while a crash does not shorten it.
void Page::wait_for_timeout(double timeout_ms) {
  const double timeout = checked_timeout(timeout_ms, "timeout");
  const auto until = Clock::now() + std::chrono::microseconds(static_cast<long long>(std::min(timeout, 1e12) * 1000));
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, until, [&] { return state_->closed; });
}

std::string Page::pdf(const PdfOptions& options) {
  check_open();
  // Paper sizes are in inches. The margins are zero, so any white border has to come from the
  // page's own styles.
  const Json answer = core_->call("Page.printToPDF", Json{{"paperWidth", options.paper_width_in},
                                                          {"paperHeight", options.paper_height_in},
                                                          {"marginTop", 0},
                                                          {"marginBottom", 0},
                                                          {"marginLeft", 0},
                                                          {"marginRight", 0},
                                                          {"printBackground", options.print_background},
                                                          {"transferMode", "ReturnAsBase64"}},
                                  session_id_);
  std::string bytes = base::base64_decode(answer.value("data", ""));
  // The bytes are returned whether or not a file is written; a failed write raises an error
  // instead.
  if (!options.path.empty()) write_file(options.path, bytes);
  return bytes;
}

std::string Page::screenshot(const ScreenshotOptions& options) {
  if (options.type != "png" && options.type != "jpeg")
    throw PlaywrightError("type: expected one of (png|jpeg), got \"" + options.type + "\"");
  // PNG is lossless, so a quality given with it is refused and not silently ignored.
  if (options.quality && (options.type != "jpeg" || *options.quality < 0 || *options.quality > 100))
    throw PlaywrightError("quality is for jpeg only, from 0 to 100");
  check_open();
  Json params{{"format", options.type}};
  if (options.quality) params["quality"] = *options.quality;
  if (options.full_page) {
    const Json metrics = core_->call("Page.getLayoutMetrics", Json::object(), session_id_);
    // The size in CSS pixels is preferred, with the older field as the fallback and 1280 by 720
    // when neither has a value.
    const Json size = metrics.value("cssContentSize", metrics.value("contentSize", Json::object()));
    params["clip"] = Json{{"x", 0}, {"y", 0}, {"width", size.value("width", 1280.0)}, {"height", size.value("height", 720.0)}, {"scale", 1}};
    // Without this the part of the clip below the visible area would not be drawn.
    params["captureBeyondViewport"] = true;
  }
  const Json answer = core_->call("Page.captureScreenshot", params, session_id_);
  std::string bytes = base::base64_decode(answer.value("data", ""));
  if (!options.path.empty()) write_file(options.path, bytes);
  return bytes;
}

namespace {

// Positional and keyword arguments of one page method call.
class MethodArguments {
 public:
  // Null stands for no arguments, so callers may leave out either part; any other wrong shape is a
  // TypeError.
  MethodArguments(std::string method, const Json& args, const Json& kwargs)
      : method_(std::move(method)), args_(args.is_null() ? Json::array() : args),
        kwargs_(kwargs.is_null() ? Json::object() : kwargs) {
    if (!args_.is_array()) throw TypeError(method_ + "() positional arguments must be a list");
    if (!kwargs_.is_object()) throw TypeError(method_ + "() keyword arguments must be a mapping");
  }

  // Declares the parameters in order; TypeError for extra or unknown arguments.
  void declare(std::initializer_list<const char*> names) {
    // Must run before the getters: they find a positional value by the name's place in this list,
    // and with an empty list each name would get place 0 and read the first argument.
    names_.assign(names.begin(), names.end());
    if (args_.size() > names_.size())
      throw TypeError(method_ + "() takes " + std::to_string(names_.size()) + " positional arguments but " +
                      std::to_string(args_.size()) + " were given");
    for (auto it = kwargs_.begin(); it != kwargs_.end(); ++it) {
      const auto at = std::find(names_.begin(), names_.end(), it.key());
      if (at == names_.end()) throw TypeError(method_ + "() got an unexpected keyword argument '" + it.key() + "'");
      // With selector, timeout and state declared and two positional values given, a keyword
      // "timeout" has place 1, below 2, and is refused as given twice.
      if (static_cast<size_t>(at - names_.begin()) < args_.size())
        throw TypeError(method_ + "() got multiple values for argument '" + it.key() + "'");
    }
  }

  // Positional values come first, then keywords. An explicit null is returned as null and not as
  // absent; the typed getters below treat both alike.
  std::optional<Json> get(const char* name) const {
    const auto at = std::find(names_.begin(), names_.end(), std::string(name));
    const size_t index = static_cast<size_t>(at - names_.begin());
    if (index < args_.size()) return args_[index];
    if (auto it = kwargs_.find(name); it != kwargs_.end()) return *it;
    return std::nullopt;
  }

  // Without a fallback the argument is required, and null then counts as missing.
  std::string text(const char* name, std::optional<std::string> fallback = std::nullopt) const {
    auto value = get(name);
    if (!value || value->is_null()) {
      if (fallback) return *fallback;
      throw TypeError(method_ + "() missing required argument: '" + name + "'");
    }
    if (!value->is_string()) throw TypeError(method_ + "() argument '" + name + "' must be text");
    return value->get<std::string>();
  }

  std::optional<double> number(const char* name, bool required = false) const {
    auto value = get(name);
    if (!value || value->is_null()) {
      if (required) throw TypeError(method_ + "() missing required argument: '" + name + "'");
      return std::nullopt;
    }
    if (!value->is_number()) throw TypeError(method_ + "() argument '" + name + "' must be a number");
    return value->get<double>();
  }

  // Absent or null means false; numbers such as 1 are not taken for true.
  bool flag(const char* name) const {
    auto value = get(name);
    if (!value || value->is_null()) return false;
    if (!value->is_boolean()) throw TypeError(method_ + "() argument '" + name + "' must be true or false");
    return value->get<bool>();
  }

 private:
  std::string method_;
  Json args_;
  Json kwargs_;
  std::vector<std::string> names_;
};

// Wrapped as a JSON binary value because PDF and image bytes are not valid UTF-8 text.
Json binary(const std::string& bytes) { return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

}  // namespace

// Runs a page method by name with Python-style arguments and errors. Each branch declares its
// parameters first, in the order positional values are matched, so a wrong call fails before the
// browser is asked. Methods without a result give null.
Json Page::call_method(const std::string& name, const Json& args, const Json& kwargs) {
  MethodArguments a(name, args, kwargs);
  if (name == "wait_for_timeout") {
    a.declare({"timeout"});
    // With the required flag set, number throws instead of returning nothing, so there is a value
    // to dereference.
    wait_for_timeout(*a.number("timeout", true));
    return nullptr;
  }
  if (name == "wait_for_selector") {
    a.declare({"selector", "timeout", "state"});
    WaitForSelectorOptions options;
    options.timeout_ms = a.number("timeout");
    options.state = a.text("state", std::string("visible"));
    wait_for_selector(a.text("selector"), options);
    return nullptr;
  }
  if (name == "wait_for_load_state") {
    a.declare({"state", "timeout"});
    wait_for_load_state(a.text("state", std::string("load")), a.number("timeout"));
    return nullptr;
  }
  if (name == "evaluate") {
    a.declare({"expression", "arg"});
    return evaluate(a.text("expression"), a.get("arg").value_or(Json()));
  }
  if (name == "content") {
    a.declare({});
    return content();
  }
  if (name == "title") {
    a.declare({});
    return title();
  }
  if (name == "goto") {
    a.declare({"url", "timeout", "wait_until"});
    GotoOptions options;
    options.timeout_ms = a.number("timeout");
    options.wait_until = a.text("wait_until", std::string("load"));
    auto response = go_to(a.text("url"), options);
    // Null tells the caller that the navigation had no document answer, for example a jump to a
    // fragment.
    return response ? response_to_json(*response) : Json();
  }
  if (name == "pdf") {
    a.declare({"path", "print_background"});
    PdfOptions options;
    options.path = a.text("path", std::string());
    // Assigned even when the argument is absent, so backgrounds are left out unless asked for.
    options.print_background = a.flag("print_background");
    return binary(pdf(options));
  }
  if (name == "screenshot") {
    a.declare({"path", "full_page", "type", "quality"});
    ScreenshotOptions options;
    options.path = a.text("path", std::string());
    options.full_page = a.flag("full_page");
    options.type = a.text("type", std::string("png"));
    // The fraction is cut off before the range is checked: 79.9 becomes 79, and 100.5 passes as
    // 100.
    if (auto quality = a.number("quality")) options.quality = static_cast<int>(*quality);
    return binary(screenshot(options));
  }
  throw AttributeError("'Page' object has no attribute '" + name + "'");
}

}  // namespace sorvane::platform::browser
