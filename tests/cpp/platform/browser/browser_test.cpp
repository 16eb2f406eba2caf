// Drives the real Debian chromium against pages served on 127.0.0.1. Host names other than
// 127.0.0.1 are made unresolvable inside the browser, so nothing leaves the machine.

#include "platform/browser/browser.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "../http/loopback_server.hpp"

namespace sorvane::platform::browser {
namespace {

namespace fs = std::filesystem;

// The `late` div is added by a timer 300 ms after the script runs, so it is normally absent when
// the load event fires and a test that needs it has to wait for the selector. The markup has no
// white space between tags because the content test compares its beginning literally.
const char* kLatePage =
    "<!DOCTYPE html><html><head><title>Late</title></head><body><p>first</p>"
    "<script>setTimeout(() => { const d = document.createElement('div'); d.id = 'late';"
    " d.textContent = 'arrived'; document.body.appendChild(d); }, 300);</script></body></html>";

LaunchOptions loopback_only() {
  LaunchOptions options;
  options.args = {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"};
  return options;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the value initialisation, which asks the kernel for a free port at bind;
  // `getsockname` then reads back which one it chose. The socket never listens, and closing it
  // leaves the number unused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whether a process of the group `group` still runs: one that has exited but waits to be reaped
// by whoever adopted it (a slow init on a busy machine) runs no more.
bool group_member_runs(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone meanwhile
    // After the command, which is in parentheses and may hold anything: state, parent, group.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Searching from the right copes with a command that itself holds a parenthesis: from `812 (a)
    // b) S 1 800` the remainder is ` S 1 800`, which gives state S, parent 1 and group 800.
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
  }
  return false;
}

// Whether the browser's leader is reaped and nothing of its process group runs; helpers killed
// with the group are given a few seconds to be seen as ended.
bool process_group_gone(pid_t pid) {
  // Signal 0 delivers nothing and only probes the pid. It still succeeds for an exited child
  // nobody has waited for, so ESRCH is the one result that shows the leader was reaped.
  if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (group_member_runs(pid)) {
    // The deadline is looked at only after a member was found running, so a group that is already
    // empty returns true without sleeping.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A temporary folder of one test's own, as TMPDIR while it lives: the browser folders found in
// it are this test's, whatever other processes on the machine start meanwhile.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    // `mkdtemp` replaces the six X characters in place, so it needs a writable string. The new
    // folder shares the prefix that `browser_temp_dirs` looks for, but it lies in the outer
    // temporary folder and is not counted once TMPDIR points inside it.
    std::string pattern = (fs::temp_directory_path() / "sorvane-browser-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
    // The value is copied before `setenv` replaces it, since the pointer from `getenv` may not
    // outlive that change. An empty optional records that TMPDIR was unset, which the destructor
    // restores with `unsetenv`.
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTempDir() {
    if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder and restore TMPDIR a second time, so copying is ruled out.
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// The temporary folders browsers made and did not remove.
std::vector<std::string> browser_temp_dirs() {
  // Only direct children of the current temporary folder are looked at, and TMPDIR is consulted on
  // each call. Both callers take their first list inside a fresh `PrivateTempDir`, so a folder
  // left behind by a browser shows up as a difference.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    if (entry.path().filename().string().rfind("sorvane-browser-", 0) == 0) out.push_back(entry.path().string());
  return out;
}

// One server and one browser serve the whole suite, because starting a browser is slow. Each test
// opens its own pages or contexts, so no test may close the shared browser or count on a page
// another test left open.
class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::LoopbackServer();
    auto& s = server_->server;
    s.Get("/late", [](const httplib::Request&, httplib::Response& res) {
      // A 404 with a normal body lets the tests show that an HTTP error status is still a
      // completed navigation with a response, not a thrown failure.
      res.status = 404;
      res.set_header("X-Probe", "yes");
      res.set_content(kLatePage, "text/html; charset=utf-8");
    });
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><h1>Plain</h1></body></html>", "text/html");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/plain"); });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // This delay is five times the 300 ms limit used in the time-out test, so the limit runs out
      // while the answer is still pending.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("<p>slow</p>", "text/html");
    });
    s.Get("/dialog", [](const httplib::Request&, httplib::Response& res) {
      // `alert` blocks the script until it is dealt with, so the paragraph is filled only if both
      // dialogs are answered. A dismissed `confirm` returns false, which becomes the text "false".
      res.set_content("<p id='answer'></p><script>alert('hi'); document.getElementById('answer').textContent ="
                      " String(confirm('sure?'));</script>", "text/html");
    });
    s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      // The attachment disposition makes the browser treat the address as a download, so no
      // document replaces the current page.
      res.set_header("Content-Disposition", "attachment; filename=\"a.bin\"");
      res.set_content("bytes", "application/octet-stream");
    });
    s.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<p id='agent'>" + req.get_header_value("User-Agent") + "</p>", "text/html");
    });
    server_->start();
    browser_ = Browser::launch(loopback_only());
  }

  static void TearDownTestSuite() {
    // The pid is taken while the browser is still open, because the group check after `close`
    // needs it.
    const pid_t pid = browser_->pid();
    browser_->close();
    EXPECT_TRUE(process_group_gone(pid));
    browser_.reset();
    delete server_;
    server_ = nullptr;
  }

  static std::string url(const std::string& path) { return server_->base + path; }

  static inline testing::LoopbackServer* server_ = nullptr;
  static inline std::shared_ptr<Browser> browser_;
};

TEST_F(BrowserTest, EveryWaitConditionGivesTheMainDocumentsStatusAndHeaders) {
  auto page = browser_->new_page();
  // The same page loads the same address four times, so each round also has to report its own
  // navigation and not depend on the address changing.
  for (const char* wait_until : {"commit", "domcontentloaded", "load", "networkidle"}) {
    const auto response = page->go_to(url("/late"), {.wait_until = wait_until, .timeout_ms = 10000});
    ASSERT_TRUE(response) << wait_until;
    EXPECT_EQ(response->status, 404) << wait_until;
    EXPECT_FALSE(response->ok());
    // The server sent `X-Probe`; asking for it in another case checks that header lookup ignores
    // case.
    EXPECT_EQ(response->header("x-PROBE"), "yes");
    EXPECT_EQ(response->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->url(), url("/late"));
  }
  // After redirects the response is the final document's.
  const auto moved = page->go_to(url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->url, url("/plain"));
  EXPECT_EQ(page->main_response()->url, url("/plain"));
}

TEST_F(BrowserTest, ContentIsTheDoctypeAndTheRenderedDocument) {
  auto page = browser_->new_page();
  page->go_to(url("/late"), {.wait_until = "load", .timeout_ms = std::nullopt});
  // The load event does not wait for the 300 ms timer, so without this wait `content` could be
  // taken before the div exists.
  page->wait_for_selector("#late", {.timeout_ms = 5000});
  const std::string html = page->content();
  // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with"; the
  // same idiom is used throughout these tests.
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html><head><title>Late</title>", 0), 0u) << html;
  EXPECT_NE(html.find("<div id=\"late\">arrived</div>"), std::string::npos) << html;
  EXPECT_EQ(html.substr(html.size() - 7), "</html>");
  EXPECT_EQ(page->title(), "Late");
  // A document without doctype starts with its root element.
  page->go_to(url("/plain"));
  // The server sent no head element. Its presence here shows that `content` serialises the parsed
  // document and does not return the bytes received.
  EXPECT_EQ(page->content(), "<html><head></head><body><h1>Plain</h1></body></html>");
}

TEST_F(BrowserTest, NetworkFailuresCarryTheBrowsersErrorCode) {
  auto page = browser_->new_page();
  // Each address fails at a different stage: connecting, name lookup, Chromium's own list of
  // blocked ports (6000 is on it), and parsing the address. The expected text is the code, " at "
  // and the address as it was passed in.
  const struct {
    std::string address;
    std::string code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", "net::ERR_CONNECTION_REFUSED"},
      {"http://no-such-host.example/", "net::ERR_NAME_NOT_RESOLVED"},
      {"http://127.0.0.1:6000/", "net::ERR_UNSAFE_PORT"},
      {"not an address", "net::ERR_INVALID_URL"},
  };
  for (const auto& c : cases) {
    try {
      page->go_to(c.address, {.wait_until = "load", .timeout_ms = 10000});
      ADD_FAILURE() << c.address << " loaded";
    } catch (const TimeoutError& error) {
      // This handler comes first so that a time-out is reported as one and not compared with the
      // expected error code.
      ADD_FAILURE() << c.address << " timed out: " << error.what();
    } catch (const PlaywrightError& error) {
      EXPECT_EQ(std::string(error.what()), c.code + " at " + c.address);
    }
  }
  // The page stays usable.
  EXPECT_EQ(page->go_to(url("/plain"))->status, 200);
}

TEST_F(BrowserTest, TimeLimitsRaiseTimeoutErrorAndLeaveThePageUsable) {
  auto page = browser_->new_page();
  try {
    page->go_to(url("/slow"), {.wait_until = "load", .timeout_ms = 300});
    ADD_FAILURE() << "no time-out";
  } catch (const TimeoutError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Timeout 300ms exceeded.", 0), 0u) << error.what();
  }
  // The answer to `/slow` may still be on its way. Getting 404 here shows that the new navigation
  // reports its own response and not the abandoned one.
  EXPECT_EQ(page->go_to(url("/late"))->status, 404);
  EXPECT_THROW(page->wait_for_selector("#never", {.timeout_ms = 200}), TimeoutError);
  page->wait_for_selector("#late", {.timeout_ms = 5000});
  // The div stays in the document once added, so `detached` cannot come true and the wait has to
  // run out. The next line needs the opposite state, which already holds, so 1 ms is enough.
  EXPECT_THROW(page->wait_for_selector("#late", {.state = "detached", .timeout_ms = 300}), TimeoutError);
  page->wait_for_selector("#late", {.state = "attached", .timeout_ms = 1});
  // An element that does not exist counts as hidden, so this returns without a match. The line
  // after it shows that a selector beginning with `//` is read as XPath.
  page->wait_for_selector("#nothing", {.state = "hidden", .timeout_ms = 1000});
  page->wait_for_selector("//div[@id='late']", {.timeout_ms = 1000});
  // A selector the page cannot parse is an error at once, not a time-out.
  try {
    page->wait_for_selector("div[", {.timeout_ms = 5000});
    ADD_FAILURE() << "bad selector accepted";
  } catch (const TimeoutError&) {
    ADD_FAILURE() << "bad selector waited";
  } catch (const PlaywrightError& error) {
    EXPECT_NE(std::string(error.what()).find("not a valid selector"), std::string::npos) << error.what();
  }
  // An unknown wait condition is a `PlaywrightError`, while a negative or NaN time is a
  // `ValueError`.
  EXPECT_THROW(page->go_to(url("/plain"), {.wait_until = "idle", .timeout_ms = std::nullopt}), PlaywrightError);
  EXPECT_THROW(page->go_to(url("/plain"), {.timeout_ms = -1}), ValueError);
  EXPECT_THROW(page->wait_for_timeout(std::nan("")), ValueError);
}

TEST_F(BrowserTest, DialogsAreDismissedAndDownloadsRefused) {
  auto page = browser_->new_page();
  page->go_to(url("/dialog"), {.wait_until = "load", .timeout_ms = 5000});
  EXPECT_EQ(page->evaluate("document.getElementById('answer').textContent"), "false");
  try {
    page->go_to(url("/file"), {.wait_until = "load", .timeout_ms = 5000});
    ADD_FAILURE() << "a download loaded as a page";
  } catch (const PlaywrightError& error) {
    // The refusal has to be reported as an error of its own; a download that merely left the
    // navigation waiting for its limit would arrive here as a `TimeoutError`.
    EXPECT_EQ(dynamic_cast<const TimeoutError*>(&error), nullptr) << error.what();
  }
}

TEST_F(BrowserTest, EvaluateCallsFunctionsAndReportsThrownErrors) {
  auto page = browser_->new_page();
  page->go_to(url("/plain"));
  EXPECT_EQ(page->evaluate("1 + 2"), 3);
  EXPECT_EQ(page->evaluate("document.querySelector('h1').textContent"), "Plain");
  // Source text that is a function gets called with the second argument: 21 * 2 gives 42. The
  // async case below also needs its promise awaited, giving 2 and not a pending object.
  EXPECT_EQ(page->evaluate("(a) => a.x * 2", {{"x", 21}}), 42);
  EXPECT_EQ(page->evaluate("async ({n}) => n + 1", {{"n", 1}}), 2);
  EXPECT_EQ(page->evaluate("function () { return [1, 'two', null]; }"), Json::parse("[1, \"two\", null]"));
  // The text starts with a parenthesis as an arrow function does, yet it is a plain expression and
  // must be evaluated, not called. `/plain` has no title, so the result is empty.
  EXPECT_EQ(page->evaluate("(document.title)"), "");
  EXPECT_TRUE(page->evaluate("undefined").is_null());
  // JSON has no NaN, so the value must survive the trip as a real double. `isnan` is needed
  // because NaN never compares equal to itself.
  EXPECT_TRUE(std::isnan(page->evaluate("NaN").get<double>()));
  try {
    page->evaluate("() => { throw new Error('broken on purpose'); }");
    ADD_FAILURE() << "no error";
  } catch (const PlaywrightError& error) {
    EXPECT_NE(std::string(error.what()).find("broken on purpose"), std::string::npos);
  }
}

TEST_F(BrowserTest, PdfAndScreenshotAreWrittenWhereAsked) {
  auto page = browser_->new_page();
  page->go_to(url("/plain"));
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("browser_test_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string pdf = page->pdf({.path = (folder / "page.pdf").string()});
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  std::ifstream written(folder / "page.pdf", std::ios::binary);
  // The file must hold exactly the bytes that were returned, hence the binary mode when reading it
  // back.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>()), pdf);
  // These are the eight signature bytes that open a PNG file; the JPEG check below looks for the
  // two bytes of its start marker.
  EXPECT_EQ(page->screenshot({}).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(page->screenshot({.path = "", .type = "jpeg", .quality = 50, .full_page = true}).substr(0, 2), "\xFF\xD8");
  // The `missing` folder is never created, so the PDF cannot be written and the file error must
  // reach the caller.
  EXPECT_THROW(page->pdf({.path = (folder / "missing" / "x.pdf").string()}), OSError);
  fs::remove_all(folder);
}

TEST_F(BrowserTest, PageMethodsRunByName) {
  auto page = browser_->new_page();
  // Methods are called by their Python-style names, with positional arguments in an array and
  // keyword arguments in an object. The keyword for the limit is `timeout`, not the field name
  // `timeout_ms`.
  page->call_method("goto", Json::array({url("/late")}), {{"wait_until", "domcontentloaded"}});
  EXPECT_TRUE(page->call_method("wait_for_timeout", Json::array({50})).is_null());
  page->call_method("wait_for_selector", Json::array({"#late"}), {{"timeout", 5000}});
  // The first positional item is the function source and the second becomes its argument, here the
  // selector.
  EXPECT_EQ(page->call_method("evaluate", Json::array({"(s) => document.querySelector(s).textContent", "#late"})),
            "arrived");
  EXPECT_NE(page->call_method("content").get<std::string>().find("arrived"), std::string::npos);
  const Json pdf = page->call_method("pdf");
  ASSERT_TRUE(pdf.is_binary());
  EXPECT_EQ(std::string(pdf.get_binary().begin(), pdf.get_binary().begin() + 5), "%PDF-");
  EXPECT_THROW(page->call_method("fly"), AttributeError);
  // A missing argument, one of the wrong type, one too many and an unknown keyword are all
  // `TypeError`; only an unknown method name is an `AttributeError`.
  EXPECT_THROW(page->call_method("wait_for_timeout"), TypeError);
  EXPECT_THROW(page->call_method("wait_for_timeout", Json::array({"soon"})), TypeError);
  EXPECT_THROW(page->call_method("content", Json::array({1})), TypeError);
  EXPECT_THROW(page->call_method("wait_for_selector", Json::array({"#late"}), {{"visible", true}}), TypeError);
}

TEST_F(BrowserTest, ContextsKeepTheirUserAgentAndPagesRunInParallel) {
  auto agent = browser_->new_context({.user_agent = std::string("sorvane-test-agent/1.0")});
  auto plain = browser_->new_context();
  auto first = agent->new_page();
  first->go_to(url("/agent"));
  EXPECT_EQ(first->evaluate("document.getElementById('agent').textContent"), "sorvane-test-agent/1.0");
  auto second = plain->new_page();
  second->go_to(url("/agent"));
  EXPECT_NE(second->evaluate("document.getElementById('agent').textContent"), "sorvane-test-agent/1.0");

  // Four pages of one context navigating at once from four threads.
  std::vector<std::shared_ptr<Page>> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(plain->new_page());
  // Sized before the threads start, so each thread assigns its own element and the vector never
  // reallocates under them. The index is captured by value because the loop variable moves on.
  std::vector<std::string> contents(pages.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pages.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        pages[i]->go_to(url("/late"), {.wait_until = "load", .timeout_ms = std::nullopt});
        pages[i]->wait_for_selector("#late", {.timeout_ms = 5000});
        contents[i] = pages[i]->content();
      } catch (const std::exception& error) {
        // An exception leaving a thread function would terminate the process, so it is stored as
        // text; it then fails the check below and is printed there.
        contents[i] = std::string("failed: ") + error.what();
      }
    });
  for (auto& thread : threads) thread.join();
  for (const auto& html : contents) EXPECT_NE(html.find("arrived"), std::string::npos) << html;

  plain->close();
  EXPECT_TRUE(plain->is_closed());
  EXPECT_THROW(plain->new_page(), PlaywrightError);
  // Closing the context also ended its pages. `first` belongs to the other context, which is still
  // open, so it can be closed on its own afterwards.
  EXPECT_THROW(pages[0]->go_to(url("/plain")), PlaywrightError);  // its context is gone
  first->close();
  EXPECT_TRUE(first->is_closed());
  EXPECT_THROW(first->content(), PlaywrightError);
}

TEST(BrowserLifetime, EveryWayOfEndingReapsTheWholeBrowser) {
  // Declared first and so destroyed last: TMPDIR still points at this folder while the browsers
  // below are being torn down.
  PrivateTempDir temp;
  const auto before = browser_temp_dirs();
  pid_t pid;
  {
    auto browser = Browser::launch(loopback_only());
    pid = browser->pid();
    auto page = browser->new_page();
  }  // dropped without close
  EXPECT_TRUE(process_group_gone(pid));

  // A browser killed from outside: calls fail cleanly, close still reaps.
  auto browser = Browser::launch(loopback_only());
  pid = browser->pid();
  auto page = browser->new_page();
  ::kill(pid, SIGKILL);
  // The positive pid sent the signal to the leader alone, not to its process group, so helpers may
  // outlive it until `close` deals with them.
  EXPECT_THROW(page->go_to("http://127.0.0.1:1/"), PlaywrightError);
  browser->close();
  EXPECT_FALSE(browser->is_connected());
  EXPECT_TRUE(process_group_gone(pid));
  EXPECT_THROW(browser->new_context(), PlaywrightError);
  EXPECT_EQ(browser_temp_dirs(), before);
}

TEST(BrowserLifetime, AFailedStartLeavesNothingBehind) {
  PrivateTempDir temp;
  const auto before = browser_temp_dirs();
  LaunchOptions missing;
  missing.executable_path = "/nonexistent/chromium";
  EXPECT_THROW(Browser::launch(missing), PlaywrightError);
  // An executable that exits at once without answering.
  LaunchOptions quitting;
  // `/bin/false` exits with a failure status and prints nothing, so the launch must notice the
  // exit itself.
  quitting.executable_path = "/bin/false";
  try {
    Browser::launch(quitting);
    ADD_FAILURE() << "started";
  } catch (const PlaywrightError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Browser did not start", 0), 0u) << error.what();
  }
  // One that never answers: the start-up time limit ends it.
  const fs::path script = fs::temp_directory_path() / ("silent_browser_" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream before the launch. This flushes the script, and Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream out(script);
    out << "#!/bin/sh\nsleep 30\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  LaunchOptions silent;
  silent.executable_path = script.string();
  // The script sleeps for 30 s, so only this 300 ms limit can end the launch early.
  silent.timeout_ms = 300;
  EXPECT_THROW(Browser::launch(silent), TimeoutError);
  fs::remove(script);
  EXPECT_EQ(browser_temp_dirs(), before);
}

TEST(BrowserLifetime, AFailedStartReportsTheEndOfALongErrorOutput) {
  const fs::path script = fs::temp_directory_path() / ("chatty_browser_" + std::to_string(::getpid()));
  {
    std::ofstream out(script);
    // The script writes 11 bytes for the first line, 100000 times `x`, a newline and 10 bytes for
    // the last line, 100022 in all. That is more than a default Linux pipe holds.
    out << "#!/bin/sh\n{ echo FIRST-LINE; head -c 100000 /dev/zero | tr '\\000' x; echo; echo LAST-LINE; } >&2\n"
           "exit 1\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  LaunchOptions chatty;
  chatty.executable_path = script.string();
  try {
    Browser::launch(chatty);
    ADD_FAILURE() << "started";
  } catch (const PlaywrightError& error) {
    const std::string text = error.what();
    const size_t output = text.find("Browser output:\n");
    // The failure text is cut to 300 characters so that a broken run does not flood the log.
    ASSERT_NE(output, std::string::npos) << text.substr(0, 300);
    // 16 is the length of "Browser output:\n", so `tail` is just the quoted output. Exactly 2000
    // characters of it are kept, enough for the last line but far too few to reach back to the
    // first.
    const std::string tail = text.substr(output + 16);
    EXPECT_EQ(tail.size(), 2000u);
    EXPECT_NE(tail.find("LAST-LINE"), std::string::npos);
    EXPECT_EQ(tail.find("FIRST-LINE"), std::string::npos);
  }
  fs::remove(script);
}

}  // namespace
}  // namespace sorvane::platform::browser
