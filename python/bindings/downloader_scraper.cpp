// sorvane.downloader.html.scraper.web_scraper_executor: one crawl run in a forked child process
// that answers with one message (the ordered table of reported items, or the error that
// stopped the crawl); sorvane.downloader.html.html_downloader: the downloader that writes the
// crawled pages as web-page JSON files or lists the addresses sitemaps name; the browser page a
// crawl keeps open for a spider; sorvane.platform.markdown.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>

#include <string>
#include <vector>

#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/file_path.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/downloader_converters.hpp"
#include "common/modules.hpp"
#include "common/python_truth.hpp"
#include "crawler_hooks.hpp"
#include "platform/crawler/browser_download_handler.hpp"
#include "platform/http/http_client.hpp"
#include "platform/markdown/html_to_markdown.hpp"
#include "platform/process/child_process.hpp"
#include "sorvane/downloader/html/html_downloader.hpp"
#include "sorvane/downloader/html/scraper/crawl_message.hpp"
#include "sorvane/downloader/html/utils/web_utils.hpp"

namespace sorvane::bindings {

namespace {

using downloader::html::HTMLDownloader;
using downloader::html::scraper::CrawlMessage;
using downloader::html::scraper::CrawlValue;

constexpr const char* kExecutorModule = "sorvane.downloader.html.scraper.web_scraper_executor";
constexpr const char* kHtmlDownloaderModule = "sorvane.downloader.html.html_downloader";
constexpr const char* kSpidersModule = "sorvane.downloader.html.scraper.scraper.spiders";
constexpr const char* kExceptionModule = "sorvane.downloader.html.exception";
constexpr const char* kCrawlerModule = "sorvane.platform.crawler";
// The page the connectivity probe asks for unless the module setting names another.
constexpr const char* kDefaultConnectivityCheckUrl = "https://www.wikipedia.org/";

py::object spider(const char* name) { return py::module_::import(kSpidersModule).attr(name); }

py::object item_scrape_failed(const std::string& message) {
  return py::module_::import(kExceptionModule).attr("ItemScrapeFailedException")(message);
}

// Raises an exception object that already exists, so its arguments and attributes are kept. The
// error is set in the interpreter first because error_already_set takes over whatever is pending
// there. The GIL must be held.
[[noreturn]] void raise_object(py::handle exception) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// --- items across the process boundary --------------------------------------------------------

// The exception's text as UTF-8; lone surrogates in it (which UTF-8 cannot hold) are shown as
// backslash escapes.
std::string text_of_exception(py::handle exception) {
  try {
    // The lone surrogate U+D800 comes out as a six-character escape, so the bytes are valid UTF-8.
    // str() runs the exception's own __str__, which may raise; the class name then stands in as
    // the text.
    return std::string(py::bytes(py::str(exception).attr("encode")("utf-8", "backslashreplace")));
  } catch (py::error_already_set&) {
    return std::string(py::bytes(
        py::str(py::type::of(exception).attr("__name__")).attr("encode")("utf-8", "backslashreplace")));
  }
}

// Describes an exception in three ways: the names that locate its class, its text, and a pickled
// form when one can be made. rebuild_error uses the text to check whatever it restores, so both
// sides must build it with text_of_exception.
CrawlValue error_value(py::handle exception) {
  CrawlValue out;
  out.kind = CrawlValue::Kind::Error;
  py::handle type = py::type::of(exception);
  out.error_module = py::str(type.attr("__module__")).cast<std::string>();
  out.error_class = py::str(type.attr("__qualname__")).cast<std::string>();
  out.data = text_of_exception(exception);
  try {
    // The exception's own serialised form keeps its arguments exactly (KeyError('k') stays
    // itself); the class and text above remain for exceptions that cannot be rebuilt from it.
    out.error_state = std::string(py::bytes(py::module_::import("pickle").attr("dumps")(exception)));
  } catch (py::error_already_set& error) {
    // An exception that cannot be pickled leaves error_state empty, which rebuild_error reads as
    // nothing to load. KeyboardInterrupt and SystemExit do not derive from Exception and travel
    // on.
    if (!error.matches(PyExc_Exception)) throw;
  }
  return out;
}

// Picks the form in a fixed order: bytes, text, exceptions, then pickle for other objects. The
// checks accept subclasses, so an instance of a bytes subclass arrives in the parent as plain
// bytes.
CrawlValue value_from_python(py::handle value) {
  CrawlValue out;
  if (PyBytes_Check(value.ptr())) {
    out.kind = CrawlValue::Kind::Bytes;
    out.data.assign(PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
    return out;
  }
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) {
      out.kind = CrawlValue::Kind::Text;
      out.data.assign(text, static_cast<size_t>(size));
      return out;
    }
    PyErr_Clear();  // lone surrogates: sent serialised below
  }
  // Tested before the general pickling, so an exception that cannot be pickled still crosses with
  // its class and text.
  if (PyExceptionInstance_Check(value.ptr())) return error_value(value);
  try {
    py::bytes pickled = py::module_::import("pickle").attr("dumps")(value);
    out.kind = CrawlValue::Kind::Serialized;
    out.data = std::string(pickled);
    return out;
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    // The item cannot cross the process boundary: the reason travels in its place.
    return error_value(error.value());
  }
}

// The exception of a class named by module and qualified name, with its text; a class that
// cannot be found or built here gives RuntimeError "<module>.<class>: <text>".
py::object rebuild_error(const CrawlValue& value) {
  // Works from the strongest form to the weakest and accepts a candidate only when its text equals
  // the text sent. KeyError('k') has the text 'k' with its quotes; calling KeyError on that text
  // would add a second pair of quotes, so the comparison rejects the result. For such classes the
  // pickled form is what brings the original back.
  if (!value.error_state.empty()) {
    try {
      py::object restored = py::module_::import("pickle").attr("loads")(py::bytes(value.error_state));
      if (PyExceptionInstance_Check(restored.ptr()) && text_of_exception(restored) == value.data) return restored;
    } catch (py::error_already_set&) {
    }
  }
  py::object cls;
  try {
    cls = py::module_::import(value.error_module.c_str());
    size_t start = 0;
    // Follows a dotted qualified name one attribute at a time: for Outer.Inner the first pass
    // takes Outer up to the dot at 5, the second starts at 6 and takes Inner. A class made inside
    // a function has no such path from its module, so the lookup fails and the RuntimeError below
    // is the answer.
    while (start <= value.error_class.size()) {
      const size_t dot = value.error_class.find('.', start);
      const std::string part = value.error_class.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      cls = cls.attr(part.c_str());
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  } catch (py::error_already_set&) {
    // The walk may have stopped at the module or an outer class, which must not be mistaken for
    // the exception's class.
    cls = py::object();
  }
  const py::str text(value.data);
  // PyType_Check comes first because the subtype test reads the object as a type. A name that
  // leads to something other than an exception class goes straight to the RuntimeError.
  if (cls && PyType_Check(cls.ptr()) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                                          reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
    try {
      py::object instance = cls(text);
      if (text_of_exception(instance) == value.data) return instance;
    } catch (py::error_already_set&) {
    }
    try {
      // A class whose constructor takes other arguments: made bare, then given the text.
      py::object instance = cls.attr("__new__")(cls);
      py::handle(PyExc_BaseException).attr("__init__")(instance, text);
      if (text_of_exception(instance) == value.data) return instance;
    } catch (py::error_already_set&) {
    }
  }
  // Built-in classes go without their module: a ValueError with the text bad reads "ValueError:
  // bad", while a class Broken from pkg reads "pkg.Broken: bad".
  const std::string name = value.error_module == "builtins" ? value.error_class : value.error_module + "." + value.error_class;
  return py::reinterpret_steal<py::object>(
      PyObject_CallFunction(PyExc_RuntimeError, "s", (name + ": " + value.data).c_str()));
}

// The parent's counterpart of value_from_python. An item that was an exception, or that could not
// be sent, comes back as an exception object; it is returned here, not raised, and the caller
// decides what to do with it.
py::object value_to_python(const CrawlValue& value) {
  switch (value.kind) {
    case CrawlValue::Kind::Bytes:
      return py::bytes(value.data);
    case CrawlValue::Kind::Text:
      return py::str(value.data);
    case CrawlValue::Kind::Error:
      return rebuild_error(value);
    case CrawlValue::Kind::Serialized:
      // The item's class must be importable in this process too. A failure here is not turned into
      // an item but raised to the caller of get_url_content_pairs.
      return py::module_::import("pickle").attr("loads")(py::bytes(value.data));
  }
  return py::none();
}

// Pushes out what the child printed through Python's own buffers. A replaced stream is found by
// its name in sys; None and a stream whose flush fails are passed over, so printed text cannot
// cost the parent its message.
void flush_standard_streams() {
  py::module_ sys = py::module_::import("sys");
  for (const char* name : {"stdout", "stderr"}) {
    try {
      py::object stream = sys.attr(name);
      if (!stream.is_none()) stream.attr("flush")();
    } catch (py::error_already_set&) {
    }
  }
}

// The child's side: runs the crawl through the (overridable) `_create_crawl_process` and turns
// its answer into the one message. Runs with the GIL held, in the child only.
std::string crawl_in_child(py::handle self, py::handle spider_class, py::handle kwargs) {
  CrawlMessage message;
  try {
    py::object result = self.attr("_create_crawl_process")(spider_class, kwargs);
    // create_crawl_process returns the exception of a failed crawl, while an override may raise
    // it; both end as the same failed message.
    if (PyExceptionInstance_Check(result.ptr())) {
      message.failed = true;
      message.error = error_value(result);
    } else {
      // None from an override means the pages are in self.items. An answer that is no dict goes
      // through dict(), so a list of pairs is accepted too.
      py::object source = result.is_none() ? py::object(self.attr("items")) : result;
      py::dict table = PyDict_Check(source.ptr()) ? py::reinterpret_borrow<py::dict>(source) : py::dict(source);
      message.items.reserve(table.size());
      // An address that holds a lone surrogate travels percent-encoded: the crawl's other pages
      // are not lost for one address that UTF-8 cannot carry as it is.
      for (auto [url, item] : table)
        message.items.emplace_back(downloader::html::scraper::address_for_message(text_to_utf8(py::str(url))),
                                   value_from_python(item));
    }
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;  // an exit request: the child ends without a message
    message.failed = true;
    message.error = error_value(error.value());
  }
  flush_standard_streams();
  return downloader::html::scraper::encode_crawl_message(message);
}

// --- WebScraperExecutor -----------------------------------------------------------------------

void executor_init(py::object self, py::object urls, py::kwargs kwargs) {
  // The keyword arguments go into a dict of the instance's own, which later receives the address
  // list and, in get_url_content_pairs, the callback. The spider is given this same dict, so
  // spider_type stays in it and reaches the crawl with the rest.
  self.attr("items") = py::dict();
  py::dict options;
  for (auto [key, value] : kwargs) options[key] = value;
  self.attr("kwargs") = options;
  py::object spider_class = options.contains("spider_type") ? py::object(options["spider_type"]) : spider("ScrapeSpider");
  self.attr("spider") = spider_class;
  if (py::isinstance<py::str>(urls)) urls = py::list(py::make_tuple(urls));
  py::object sitemap_spider = py::module_::import(kCrawlerModule).attr("SitemapSpider");
  // The answer is 1, 0 or -1. The -1 case, such as a spider_type that is no class, has to be
  // handled before the truth test below, which would count it as derived.
  const int derived = PyObject_IsSubclass(spider_class.ptr(), sitemap_spider.ptr());
  if (derived < 0) throw py::error_already_set();
  // Writing through options also changes self.kwargs, which is the same dict.
  options[derived ? "sitemap_urls" : "start_urls"] = urls;
}

// The callback a spider reports to. Falsy items such as None or empty bytes are dropped, so they
// add no pair. A repeated address keeps its first position but takes the newest item: reports for
// a, b, a give the order a, b with the last item for a.
void crawler_results(py::object self, py::object url, py::object item) {
  if (!truth_of(item)) return;
  self.attr("items")[url] = item;
}

py::object create_crawl_process(py::object self, py::object spider_class, py::dict kwargs) {
  try {
    py::object process = py::module_::import(kCrawlerModule).attr("CrawlerProcess")();
    process.attr("crawl")(spider_class, **kwargs);
    // The spider reports through the callback in kwargs while this runs, so self.items is read
    // after it returns.
    process.attr("start")(py::arg("stop_after_crawl") = true);
    return self.attr("items");
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return error.value();
  }
}

// Answers true or throws; false does not occur. The address is read from the Python module at call
// time, with the built-in default when the attribute is gone.
bool is_connected_to_internet(py::object) {
  py::object module = py::module_::import(kExecutorModule);
  const std::string url =
      py::str(py::getattr(module, "CONNECTIVITY_CHECK_URL", py::str(kDefaultConnectivityCheckUrl))).cast<std::string>();
  platform::http::Request request;
  request.url = url;
  request.connect_timeout_seconds = 5;
  request.read_timeout_seconds = 5;
  request.total_timeout_seconds = 30;
  request.max_body_bytes = size_t{1} << 20;  // the answer is not read; a large page still proves the way out
  // Other Python threads can run during the request, which may take up to 30 seconds. No Python
  // object is used from here on, and release is destroyed before module, so the GIL is back when
  // that reference is dropped.
  GilRelease release;
  try {
    platform::http::default_client()->send(request);
  } catch (const platform::http::RequestError& error) {
    // More than 1,048,576 bytes means that a server did answer, which is what the probe asks.
    // Other request errors reach the caller and stop the crawl before a process is started.
    if (error.kind() != platform::http::RequestError::Kind::BodyTooLarge) throw;
  }
  return true;
}

py::list get_url_content_pairs(py::object self) {
  py::dict kwargs = self.attr("kwargs");
  py::object spider_class = self.attr("spider");
  // An identity test: a class derived from this spider is not held to the key. A key given as None
  // counts as absent.
  if (spider_class.is(spider("ZyteScrapeSpider")) &&
      (!kwargs.contains("zyte_api_key") || py::object(kwargs["zyte_api_key"]).is_none()))
    raise_object(py::module_::import(kExceptionModule).attr("ZyteApiKeyNotProvidedException")());
  self.attr("_is_connected_to_internet")();
  // A second call on the same executor starts from an empty table. The callback is bound to this
  // instance but runs in the child and fills the child's copy; the pages reach the parent through
  // the message, not through items.
  self.attr("items") = py::dict();
  kwargs["callback"] = self.attr("_crawler_results");

  platform::process::ForkHooks hooks;
  // CPython asks for these three calls around a fork made outside os.fork, to put its locks and
  // thread state in order on both sides. They need the GIL, which is still held while the child is
  // started.
  hooks.before = [] { PyOS_BeforeFork(); };
  hooks.after_in_parent = [] { PyOS_AfterFork_Parent(); };
  hooks.after_in_child = [] { PyOS_AfterFork_Child(); };
  // The references the lambda captures stay valid in the child because a fork copies the address
  // space, this stack frame included.
  platform::process::ChildProcess child =
      platform::process::start_child([&] { return crawl_in_child(self, spider_class, kwargs); }, hooks);
  std::string bytes;
  {
    GilRelease release;
    bytes = child.collect();
  }
  const CrawlMessage message = downloader::html::scraper::decode_crawl_message(bytes);
  // An error here stopped the whole crawl and is raised. An error for one page stays in the list
  // as that address's item, for the downloader to judge.
  if (message.failed) raise_object(value_to_python(message.error));
  py::list pairs;
  for (const auto& [url, value] : message.items) pairs.append(py::make_tuple(py::str(url), value_to_python(value)));
  return pairs;
}

void bind_web_scraper_executor(py::module_& root) {
  py::module_ m = native_module(root, "downloader.html.scraper.web_scraper_executor");
  m.attr("CONNECTIVITY_CHECK_URL") = kDefaultConnectivityCheckUrl;
  py::dict ns;
  ns["__doc__"] =
      "Runs one crawl of a spider class over a list of addresses in a child process and returns what the spider "
      "reported, as (address, item) pairs in the order of first report.";
  ns["__init__"] = method(
      declared_function("__init__", {parameter("self"), parameter("urls"), extra_keywords("kwargs")}, &executor_init));
  py::object cls = make_class("WebScraperExecutor", py::tuple(), ns, kExecutorModule);
  declare_method(cls, "get_url_content_pairs", {}, &get_url_content_pairs);
  declare_method(cls, "_crawler_results", {parameter("url"), parameter("item")}, &crawler_results);
  declare_method(cls, "_create_crawl_process", {parameter("spider"), parameter("kwargs")}, &create_crawl_process);
  declare_method(cls, "_is_connected_to_internet", {}, &is_connected_to_internet);
  m.attr("WebScraperExecutor") = cls;
}

// --- HTMLDownloader ---------------------------------------------------------------------------

std::string output_path(py::handle output) { return path_from_python(output, "output"); }

// Copies the content, so the GIL can be released afterwards and a bytearray can change meanwhile
// without effect. Text is refused, with a message that names the type str.
std::string page_bytes(py::handle content) {
  if (PyBytes_Check(content.ptr()))
    return std::string(PyBytes_AS_STRING(content.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(content.ptr())));
  if (PyByteArray_Check(content.ptr()))
    return std::string(PyByteArray_AS_STRING(content.ptr()), static_cast<size_t>(PyByteArray_GET_SIZE(content.ptr())));
  throw TypeError("a page's content must be bytes, not " +
                  py::str(py::type::of(content).attr("__name__")).cast<std::string>());
}

// The deep copy keeps one call's options, nested ones included, out of the instance. Call keywords
// win: include_markdown=True in the constructor and False in the call gives False.
py::dict merged_options(py::handle self, py::kwargs kwargs) {
  py::dict merged = py::module_::import("copy").attr("deepcopy")(self.attr("kwargs"));
  for (auto [key, value] : kwargs) merged[key] = value;
  return merged;
}

bool include_markdown_of(const py::dict& options) {
  if (!options.contains("include_markdown")) return false;
  return truth_of(py::object(options["include_markdown"]));
}

py::object new_executor(py::object urls, const py::dict& options) {
  return py::module_::import(kExecutorModule).attr("WebScraperExecutor")(urls, **options);
}

// The base class is initialised by hand, since this __init__ takes the place of its own. The
// logger is named after the instance's real class, so a subclass logs under its own name.
void html_init(py::object self, py::kwargs kwargs) {
  py::module_::import("sorvane._native.downloader.base_downloader").attr("BaseDownloader").attr("__init__")(self);
  py::dict options;
  for (auto [key, value] : kwargs) options[key] = value;
  self.attr("kwargs") = options;
  self.attr("logger") = py::module_::import("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
}

// The page is copied into native memory before the GIL is released, and the record becomes Python
// objects after it is taken back.
py::object html_convert_to_json(py::object, const std::string& url, py::object html_content, bool include_markdown) {
  const std::string bytes = page_bytes(html_content);
  Json page;
  {
    GilRelease release;
    page = HTMLDownloader::convert_to_json(url, bytes, include_markdown);
  }
  return to_python(page);
}

// The page's record comes from the object's own `_convert_to_json`, so a subclass's conversion is
// the one written; its answer is checked as a web-page record before it is.
py::str html_save_web_content(py::object self, const std::string& url, py::object html_content, py::object output,
                              bool include_markdown) {
  const std::string folder = output_path(output);
  const StepResult answer(self.attr("_convert_to_json")(url, html_content, include_markdown), "_convert_to_json");
  const Json page = step_answer<downloader::html::WebPageRecord>(answer).value;
  std::string path;
  {
    GilRelease release;
    path = HTMLDownloader::save_page_record(url, page, folder);
  }
  return path_to_python(path);
}

// The path a replaced `_save_web_content` gives, which the download answers: text, or refused.
py::object saved_path(py::object path) {
  if (!PyUnicode_Check(path.ptr())) StepResult(std::move(path), "_save_web_content").refuse("str");
  return path;
}

py::list html_download(py::object self, py::object source, py::object output, py::kwargs kwargs) {
  // str() also accepts objects that are not text, so the type is tested separately: an object
  // whose text looks like an address is still refused.
  const std::string address = py::str(source).cast<std::string>();
  if (!py::isinstance<py::str>(source) || !downloader::html::utils::is_valid_url(address))
    raise_object(item_scrape_failed("The provided source does not appear to be a valid URL."));
  output_path(output);  // a folder of no path kind is refused before anything is fetched
  py::dict merged = merged_options(self, kwargs);
  py::list pairs = new_executor(source, merged).attr("get_url_content_pairs")();
  // The list is empty when the spider reported nothing, or just falsy items, which
  // _crawler_results drops.
  if (pairs.size() < 1) raise_object(item_scrape_failed("Failed to download web content."));
  py::object first = pairs[0];
  py::object url = first[py::int_(HTMLDownloader::URL_INDEX)];
  py::object content = first[py::int_(HTMLDownloader::CONTENT_INDEX)];
  // One page was asked for, so its failure is raised; html_download_from_multiple_urls logs the
  // same case and goes on.
  if (PyExceptionInstance_Check(content.ptr()))
    raise_object(item_scrape_failed("Failed to download web content from " + py::str(url).cast<std::string>() +
                                    " due to " + text_of_exception(content)));
  py::object path = saved_path(
      self.attr("_save_web_content")(url, content, output, py::arg("include_markdown") = include_markdown_of(merged)));
  py::list out;
  out.append(path);
  return out;
}

py::list html_download_from_multiple_urls(py::object self, py::object urls, py::object output, py::kwargs kwargs) {
  output_path(output);  // before the crawl
  py::dict merged = merged_options(self, kwargs);
  py::list pairs = new_executor(urls, merged).attr("get_url_content_pairs")();
  const bool markdown = include_markdown_of(merged);
  // Paths in the order of the pairs, each once.
  py::list created;
  py::set seen;
  for (py::handle pair : pairs) {
    py::object url = pair[py::int_(HTMLDownloader::URL_INDEX)];
    py::object content = pair[py::int_(HTMLDownloader::CONTENT_INDEX)];
    if (PyExceptionInstance_Check(content.ptr())) {
      self.attr("logger").attr("warning")("Failed to download web content from " + py::str(url).cast<std::string>() +
                                          ": " + text_of_exception(content));
      continue;
    }
    py::object path = saved_path(self.attr("_save_web_content")(url, content, output, py::arg("include_markdown") = markdown));
    if (!seen.contains(path)) {
      seen.add(path);
      created.append(path);
    }
  }
  return created;
}

py::object as_url_list(py::object urls) {
  if (py::isinstance<py::str>(urls)) return py::list(py::make_tuple(urls));
  return urls;
}

// The class is settled in three steps: the argument, then the option from the constructor or the
// call, then the default. None counts as not given in the first two.
py::dict with_spider_type(py::dict options, py::object spider_type, const char* default_spider) {
  if (!spider_type.is_none()) options["spider_type"] = spider_type;
  if (!options.contains("spider_type") || py::object(options["spider_type"]).is_none())
    options["spider_type"] = spider(default_spider);
  return options;
}

// Picks the spider and leaves the rest to download_from_multiple_urls, called through the instance
// so that an override applies. The method bound here merges the options over the instance's once
// more, which changes nothing because these already win.
py::list html_download_crawl(py::object self, py::object urls, py::object output, py::object spider_type,
                             py::kwargs kwargs) {
  py::dict merged = with_spider_type(merged_options(self, kwargs), spider_type, "CrawlBaseSpider");
  return self.attr("download_from_multiple_urls")(as_url_list(urls), output, **merged);
}

// Differs from html_download_crawl in its default spider alone. Whether the addresses count as
// sitemaps is decided later by executor_init, from the class.
py::list html_download_sitemap(py::object self, py::object urls, py::object output, py::object spider_type,
                               py::kwargs kwargs) {
  py::dict merged = with_spider_type(merged_options(self, kwargs), spider_type, "CrawlSitemapSpider");
  return self.attr("download_from_multiple_urls")(as_url_list(urls), output, **merged);
}

// Uses the addresses of the pairs and ignores the items, so an address whose item is an exception
// is listed too. The instance's options are copied, so setting the spider does not alter them.
void html_download_sitemap_links(py::object self, py::object urls, py::object output, py::object spider_type) {
  py::dict options = with_spider_type(py::module_::import("copy").attr("deepcopy")(self.attr("kwargs")), spider_type,
                                      "CrawlSitemapLinkSpider");
  const std::string folder = output_path(output);
  py::list pairs = new_executor(urls, options).attr("get_url_content_pairs")();
  std::vector<std::string> links;
  links.reserve(pairs.size());
  for (py::handle pair : pairs) links.push_back(py::str(pair[py::int_(HTMLDownloader::URL_INDEX)]).cast<std::string>());
  // The links are native strings by now. As the last local, release is destroyed first, so the GIL
  // is held again when the Python lists are dropped.
  GilRelease release;
  HTMLDownloader::write_sitemap_links(links, folder);
}

void bind_html_downloader(py::module_& root) {
  py::module_ m = native_module(root, "downloader.html.html_downloader");
  py::object base = py::module_::import("sorvane._native.downloader.base_downloader").attr("BaseDownloader");
  py::dict ns;
  ns["__doc__"] =
      "Scrapes web pages through a crawl in a child process and saves each page as a web-page JSON file (optionally "
      "with markdown); also crawls whole sites, reads sitemaps and lists the addresses sitemaps name.";
  ns["URL_INDEX"] = HTMLDownloader::URL_INDEX;
  ns["CONTENT_INDEX"] = HTMLDownloader::CONTENT_INDEX;
  ns["__init__"] = method(declared_function("__init__", {parameter("self"), extra_keywords("kwargs")}, &html_init));
  py::object cls = make_class("HTMLDownloader", py::make_tuple(base), ns, kHtmlDownloaderModule);
  declare_method(cls, "download", {parameter("source"), parameter("output"), extra_keywords("kwargs")},
                 &html_download);
  declare_method(cls, "download_from_multiple_urls",
                 {parameter("urls"), parameter("output", "."), extra_keywords("kwargs")},
                 &html_download_from_multiple_urls);
  // A crawl of whole sites or of sitemaps: the spider class, unless given, is the one for the kind.
  const std::vector<DeclaredParameter> crawl = {parameter("urls"), parameter("output", "."),
                                                parameter("spider_type", py::none()), extra_keywords("kwargs")};
  declare_method(cls, "download_crawl", crawl, &html_download_crawl);
  declare_method(cls, "download_sitemap", crawl, &html_download_sitemap);
  declare_method(cls, "download_sitemap_links",
                 {parameter("urls"), parameter("output", "."), parameter("spider_type", py::none())},
                 &html_download_sitemap_links);
  declare_method(cls, "_save_web_content",
                 {parameter("url"), parameter("html_content"), parameter("output"), parameter("include_markdown", false)},
                 &html_save_web_content);
  declare_method(cls, "_convert_to_json",
                 {parameter("url"), parameter("html_content"), parameter("include_markdown", false)},
                 &html_convert_to_json);
  m.attr("HTMLDownloader") = cls;
}

// --- browser pages kept open for a spider ----------------------------------------------------

using platform::crawler::BrowserPageAttachment;

struct BrowserPage {
  std::shared_ptr<BrowserPageAttachment> attachment;
};

void bind_browser_page(py::module_& root) {
  py::module_ m = native_module(root, "platform.crawler_browser");
  py::class_<BrowserPage> cls(m, "BrowserPage",
                              "A browser page kept open for a spider (meta \"playwright_include_page\"); its "
                              "operations are coroutines.");
  // The blocking half of pdf, run in a worker thread by asyncio.to_thread. The page reference is
  // taken under the GIL, and self keeps it alive while the GIL is released.
  declare_method(cls, "_pdf_now", {parameter("path")}, [](py::object self, std::string path) {
    const auto& page = self.cast<const BrowserPage&>();
    std::string bytes;
    {
      GilRelease release;
      bytes = page.attachment->pdf(path);
    }
    return py::bytes(bytes);
  });
  declare_method(cls, "_close_now", {}, [](py::object self) {
    const auto& page = self.cast<const BrowserPage&>();
    GilRelease release;
    page.attachment->close();
  });
  // Printing and closing wait on the browser in a worker thread, so the crawl loop runs on.
  declare_method(
      cls, "pdf", {parameter("path", py::none()).keyword_only()},
      [](py::object self, py::object path) {
        // A path of the wrong kind is refused at the call, before a thread is used. None becomes
        // an empty string, which stands for no file.
        const std::string target = path.is_none() ? std::string() : output_path(path);
        return py::module_::import("asyncio").attr("to_thread")(self.attr("_pdf_now"), target);
      },
      "Prints the page as PDF (to `path` when given); returns the bytes.");
  declare_method(
      cls, "close", {},
      [](py::object self) { return py::module_::import("asyncio").attr("to_thread")(self.attr("_close_now")); },
      "Closes the page.");
  declare_readonly_property(cls, "url", [](const BrowserPage& self) {
    const auto& page = self.attachment->page();
    return page ? page->url() : std::string();
  });
  set_public_module(cls, "sorvane.platform.crawler");
  // For another kind of attachment the cast gives null and the answer is None.
  add_attachment_converter([](const std::shared_ptr<platform::crawler::ResponseAttachment>& attachment) -> py::object {
    auto page = std::dynamic_pointer_cast<BrowserPageAttachment>(attachment);
    if (!page) return py::none();
    return py::cast(BrowserPage{page});
  });
  platform::crawler::register_browser_download_handler();
}

void bind_markdown(py::module_& root) {
  py::module_ m = native_module(root, "platform.markdown");
  declare_function(
      m, "convert_to_markdown", {parameter("html")},
      [](std::string html) {
        // The result is built without the GIL and becomes a Python str after the lambda has
        // returned and the GIL is back.
        GilRelease release;
        return platform::markdown::convert_to_markdown(html);
      },
      "The HTML text as markdown with ATX headings.");
}

}  // namespace

void bind_downloader_scraper(py::module_& root) {
  bind_markdown(root);
  bind_browser_page(root);
  bind_web_scraper_executor(root);
  bind_html_downloader(root);
}

}  // namespace sorvane::bindings
