// The crawl engine and its parsers, for the Python surface sorvane.platform.crawler (whose
// Python files hold the spider classes and drive their callbacks).

#include <pybind11/stl.h>

#include <mutex>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/bound_function.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "crawler_hooks.hpp"
#include "platform/crawler/canonical_url.hpp"
#include "platform/crawler/content_decoding.hpp"
#include "platform/crawler/crawl_engine.hpp"
#include "platform/crawler/link_extractor.hpp"
#include "platform/crawler/robots_txt.hpp"
#include "platform/crawler/selector.hpp"
#include "platform/crawler/settings.hpp"
#include "platform/crawler/sitemap.hpp"
#include "platform/html/html_document.hpp"
#include "platform/url/url_join.hpp"

namespace sorvane::bindings {

namespace crawler = platform::crawler;

namespace {

// Connects Python to the crawl engine, its settings, parsed pages, robots rules and a set of
// address and sitemap functions. Python builds a Settings object, hands it to an Engine, adds
// requests and polls for events, which arrive as plain tuples; a Document then serves selections
// and links from a page's text. Attachments on a response go through converters that other code
// registers in one list shared by the process. Longer native steps such as polling, parsing and
// unpacking run without the interpreter lock, and Python objects are built once it is held again.
std::vector<AttachmentConverter>& converters() {
  // A local static is made on first use, so a converter can be registered from another source file
  // without depending on the order in which globals are initialised.
  static std::vector<AttachmentConverter> list;
  return list;
}

// Converters are asked in the order they were registered and the first answer other than None
// wins. A response without an attachment, or one that no converter recognises, gives None.
py::object attachment_to_python(const std::shared_ptr<crawler::ResponseAttachment>& attachment) {
  if (!attachment) return py::none();
  for (const auto& convert : converters()) {
    py::object out = convert(attachment);
    if (!out.is_none()) return out;
  }
  return py::none();
}

// Bytes pass unchanged and a str becomes UTF-8. Bytes need their own branch, because str() on
// b'abc' would give the text "b'abc'". Other objects go through str(), so the header value 5
// becomes "5".
std::string as_bytes_text(py::handle value) {
  if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  return py::str(value).cast<std::string>();
}

// An integer is used as it stands; anything else must be a text, which priority_value turns into
// its number.
int priority_of(py::handle priority) {
  if (py::isinstance<py::int_>(priority)) return priority.cast<int>();
  return crawler::priority_value(priority.cast<std::string>());
}

// A list of pairs keeps the order and repeated names, which a dict would merge. Bytes spare the
// values any decoding.
py::list headers_to_python(const std::vector<platform::http::Header>& headers) {
  py::list out;
  for (const auto& h : headers) out.append(py::make_tuple(py::bytes(h.name), py::bytes(h.value)));
  return out;
}

// The receiver reads this tuple by position, so a new item belongs at the end or both sides must
// change together. A null response becomes None, as in a failure that has no answer.
py::object response_to_python(const std::shared_ptr<crawler::CrawlResponse>& r) {
  if (!r) return py::none();
  py::object attachment = attachment_to_python(r->attachment);
  // The body is copied with its explicit size, so zero bytes inside it survive.
  return py::make_tuple(r->url, r->status, headers_to_python(r->headers),
                        py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(r->body.data(), static_cast<Py_ssize_t>(r->body.size()))),
                        r->protocol, attachment, r->attachment_key);
}

// A parsed page for selections and link extraction; node handles stay valid while it lives.
class Document {
 public:
  Document(std::string url, std::string text) : doc_(std::move(url), text) {}

  // context is 0 for the whole page or a node handle from an earlier select() on this same
  // Document. The integer is cast straight back to a pointer, so a handle from another page, or
  // one kept after its page is gone, must not be passed.
  py::list select(const std::string& expression, uintptr_t context) const {
    std::vector<crawler::Selected> results;
    {
      results = crawler::select_xpath(doc_, reinterpret_cast<xmlNode*>(context), expression);
    }
    py::list out;
    for (const auto& item : results) {
      // Python sees the bare number of the enum, so reordering Selected::Kind would change the
      // meaning of results there.
      const int kind = static_cast<int>(item.kind);
      out.append(py::make_tuple(kind, reinterpret_cast<uintptr_t>(item.node), item.value));
    }
    return out;
  }

  // Node 0 is the page itself (a selector made from text or a response), as in select().
  std::string node_text(uintptr_t node) const {
    // Wraps the node as if an expression had selected it, so its text comes from the same function
    // that serves selection results.
    xmlNode* target = node ? reinterpret_cast<xmlNode*>(node) : doc_.root().raw();
    crawler::Selected item{crawler::Selected::Kind::Node, target, {}};
    return crawler::selected_text(item);
  }

  py::list links(const crawler::LinkExtractorOptions& options) const {
    std::vector<crawler::Link> links;
    {
      // The options and the page are native data, so extraction needs no Python object and other
      // Python threads can run meanwhile. The block ends before the tuples are built, which needs
      // the lock.
      GilRelease release;
      links = crawler::extract_links(doc_, doc_.url(), options);
    }
    py::list out;
    for (auto& l : links) out.append(py::make_tuple(std::move(l.url), std::move(l.text), std::move(l.fragment), l.nofollow));
    return out;
  }

  std::string base_url() const { return crawler::base_url(doc_, doc_.url()); }

 private:
  platform::html::HtmlDocument doc_;
};

// Lets callers pass None, one text or any iterable. A str has to be caught before the loop, since
// iterating "a.b" would give the three entries "a", "." and "b". None gives an empty list.
std::vector<std::string> string_list(py::handle value) {
  std::vector<std::string> out;
  if (value.is_none()) return out;
  if (py::isinstance<py::str>(value)) {
    out.push_back(value.cast<std::string>());
    return out;
  }
  for (py::handle item : value) out.push_back(py::str(item).cast<std::string>());
  return out;
}

}  // namespace

// Appends to the end, so a converter registered earlier is asked first by attachment_to_python.
void add_attachment_converter(AttachmentConverter converter) { converters().push_back(std::move(converter)); }

void bind_platform_crawler(py::module_& root) {
  py::module_ m = native_module(root, "platform.crawler");

  py::class_<crawler::Settings> settings(m, "Settings",
                                         "Crawl settings: named values, each set at a priority ('default', 'project', "
                                         "'spider', 'cmdline' or a number); a value set at a lower priority than the "
                                         "one in force is ignored.");
  declare_constructor(settings, {parameter("values", py::none()), parameter("priority", "project")},
                      [](py::object values, py::object priority) {
                        // Starts from the defaults and lays the given values over them at one
                        // priority, so names that are not given still have their default.
                        crawler::Settings s = crawler::Settings::with_defaults();
                        if (!values.is_none()) {
                          // The priority is looked at only when there are values to set; with None
                          // it is never read.
                          const int p = priority_of(priority);
                          for (auto item : values.cast<py::dict>()) s.set(py::str(item.first), to_json(item.second), p);
                        }
                        return new crawler::Settings(std::move(s));
                      });
  // Returns a reference to the object Python holds, so set() changes that object and not a copy.
  // The lambda has no state, which is why the methods below can each keep a copy of it.
  const auto of = [](py::object self) -> crawler::Settings& { return self.cast<crawler::Settings&>(); };
  declare_method(settings, "set", {parameter("name"), parameter("value"), parameter("priority", "project")},
                 [of](py::object self, std::string name, py::handle value, py::object priority) {
                   of(self).set(name, to_json(value), priority_of(priority));
                 });
  declare_method(settings, "setdict", {parameter("values"), parameter("priority", "project")},
                 [of](py::object self, py::dict values, py::object priority) {
                   // Read once before the loop, so a bad priority stops the call before anything
                   // is set. A value that cannot be converted stops it midway, and the settings
                   // already made stay.
                   const int p = priority_of(priority);
                   for (auto item : values) of(self).set(py::str(item.first), to_json(item.second), p);
                 });
  declare_method(settings, "get", {parameter("name"), parameter("default", py::none())},
                 [of](py::object self, std::string name, py::object fallback) -> py::object {
                   // find() gives a null pointer for an unknown name. The fallback is then
                   // returned as the very object the caller passed, without a trip through JSON.
                   const Json* v = of(self).find(name);
                   return v ? to_python(*v) : fallback;
                 });
  // Unlike a dict, an unknown name gives None and not a KeyError, so code that has to know whether
  // a name exists should use `in`.
  declare_method(settings, "__getitem__", {parameter("name")}, [of](py::object self, std::string name) -> py::object {
    const Json* v = of(self).find(name);
    return v ? to_python(*v) : py::none();
  });
  declare_method(settings, "__contains__", {parameter("name")},
                 [of](py::object self, std::string name) { return of(self).contains(name); });
  // Iterates over a list of names made at the call, so setting a value inside the loop does not
  // disturb it.
  declare_method(settings, "__iter__", {}, [of](py::object self) { return py::iter(py::cast(of(self).names())); });
  declare_method(settings, "getbool", {parameter("name"), parameter("default", false)},
                 [of](py::object self, std::string name, bool fallback) { return of(self).get_bool(name, fallback); });
  declare_method(
      settings, "getint", {parameter("name"), parameter("default", 0)},
      [of](py::object self, std::string name, long long fallback) { return of(self).get_int(name, fallback); });
  declare_method(
      settings, "getfloat", {parameter("name"), parameter("default", 0.0)},
      [of](py::object self, std::string name, double fallback) { return of(self).get_float(name, fallback); });
  declare_method(settings, "getlist", {parameter("name")}, [of](py::object self, std::string name) {
    py::list out;
    for (const Json& v : of(self).get_list(name)) out.append(to_python(v));
    return out;
  });
  declare_method(settings, "getdict", {parameter("name")},
                 [of](py::object self, std::string name) { return to_python(of(self).get_dict(name)); });
  declare_method(settings, "getpriority", {parameter("name")}, [of](py::object self, std::string name) -> py::object {
    // This is the member function of Settings, not the free priority_of above. It yields no value
    // for a name that is not set, which becomes None.
    auto p = of(self).priority_of(name);
    return p ? py::object(py::int_(*p)) : py::object(py::none());
  });
  declare_method(settings, "copy", {}, [](const crawler::Settings& s) { return crawler::Settings(s); });
  // Keeps names and values only; the priorities are lost, so use copy() where later settings must
  // still be weighed against them.
  declare_method(settings, "copy_to_dict", {}, [of](py::object self) {
    const crawler::Settings& s = of(self);
    py::dict out;
    // Dereferences without a null check, relying on names() to list just what find() can find;
    // nothing changes the settings between the two calls.
    for (const auto& name : s.names()) out[py::str(name)] = to_python(*s.find(name));
    return out;
  });
  set_public_module(settings, "sorvane.platform.crawler");

  py::class_<crawler::CrawlEngine> engine(m, "Engine", "The crawl engine of one crawl (internal to the crawler process).");
  declare_constructor(engine, {parameter("settings"), parameter("allowed_domains")},
                      [](const crawler::Settings& s, py::object domains) {
                        // string_list lets the domains be None, one name or an iterable of names.
                        return new crawler::CrawlEngine(s, string_list(domains));
                      });
  // The parameter list and the lambda's arguments after self are matched by position, so a new
  // request field has to be added at the same place in both.
  declare_method(
      engine, "add",
      {parameter("url"), parameter("method"), parameter("headers"), parameter("body"), parameter("priority"),
       parameter("dont_filter"), parameter("depth"), parameter("options"), parameter("max_retry_times"),
       parameter("dont_retry"), parameter("download_timeout"), parameter("dont_redirect"),
       parameter("dont_obey_robotstxt"), parameter("handle_httpstatus_all"), parameter("handle_httpstatus_list")},
      [](py::object self, std::string url, std::string method, py::list headers, py::bytes body, int priority,
         bool dont_filter, int depth, py::dict options, int max_retry_times, bool dont_retry, double download_timeout,
         bool dont_redirect, bool dont_obey_robotstxt, bool handle_all, std::vector<long> handle_list) -> py::object {
        crawler::CrawlRequest r;
        r.url = std::move(url);
        r.method = std::move(method);
        for (py::handle h : headers) {
          // Each header must be a tuple, since a list of two does not pass this cast. Name and
          // value may each be bytes or str.
          py::tuple pair = h.cast<py::tuple>();
          r.headers.push_back({as_bytes_text(pair[0]), as_bytes_text(pair[1])});
        }
        r.body = body.cast<std::string>();
        r.priority = priority;
        r.dont_filter = dont_filter;
        r.depth = depth;
        // An option that cannot be written as JSON, such as a function object, is left out, and
        // the request goes on with the others. The caller gets no notice of it.
        for (auto item : options) {
          try {
            // The right side of an assignment is evaluated first, so when to_json throws, no empty
            // entry is left under the name.
            r.options[py::str(item.first).cast<std::string>()] = to_json(item.second);
          } catch (const py::error_already_set&) {
            // Makes sure no Python error stays pending: returning a value with one set would
            // surface as a SystemError far from its cause.
            PyErr_Clear();
          } catch (const std::exception&) {
          }
        }
        r.max_retry_times = max_retry_times;
        r.dont_retry = dont_retry;
        r.download_timeout = download_timeout;
        r.dont_redirect = dont_redirect;
        r.dont_obey_robotstxt = dont_obey_robotstxt;
        r.handle_httpstatus_all = handle_all;
        r.handle_httpstatus_list = std::move(handle_list);
        // Has a meaning only for a Scheduled result, the one case that returns it. The request is
        // moved into the engine below, so r must not be read afterwards.
        uint64_t id = 0;
        const auto result = self.cast<crawler::CrawlEngine&>().add(std::move(r), id);
        // The caller tells the outcomes apart by type: an int is the id that later events carry, a
        // str is the reason for the drop. A result without its own case is reported as "closed".
        switch (result) {
          case crawler::CrawlEngine::AddResult::Scheduled:
            return py::int_(id);
          case crawler::CrawlEngine::AddResult::Duplicate:
            return py::str("duplicate");
          case crawler::CrawlEngine::AddResult::Offsite:
            return py::str("offsite");
          case crawler::CrawlEngine::AddResult::DepthLimit:
            return py::str("depth");
          default:
            return py::str("closed");
        }
      },
      "Schedules a request: its id, or why it was dropped ('duplicate', 'offsite', 'depth', 'closed').");
  declare_method(engine, "poll", {}, [](py::object self) {
    crawler::CrawlEngine& e = self.cast<crawler::CrawlEngine&>();
    // Lives outside the inner block because poll() runs without the interpreter lock, while the
    // conversion of its events below needs it.
    std::vector<crawler::CrawlEvent> events;
    {
      GilRelease release;
      events = e.poll();
    }
    py::list out;
    for (const auto& ev : events) {
      // The first item tells the shapes apart: a response event has three items, a failure five.
      // The last item of a failure is None when no answer came with it, as in ("failure", 7, kind,
      // message, None).
      if (ev.kind == crawler::CrawlEvent::Kind::Response)
        out.append(py::make_tuple("response", ev.request_id, response_to_python(ev.response)));
      else
        out.append(py::make_tuple("failure", ev.request_id, ev.failure.kind, utf8_to_text(ev.failure.message),
                                  response_to_python(ev.response)));
    }
    return out;
  });
  declare_method(engine, "close", {parameter("reason")},
                 [](py::object self, std::string reason) { self.cast<crawler::CrawlEngine&>().close(reason); });
  declare_readonly_property(engine, "close_reason", [](const crawler::CrawlEngine& e) { return e.close_reason(); });
  // Each read builds a new dict from the counters of that moment, so a dict kept by the caller
  // does not move on with the crawl, and changing it leaves the engine alone.
  declare_readonly_property(engine, "stats", [](const crawler::CrawlEngine& e) {
    const auto& s = e.stats();
    py::dict out;
    out["scheduled"] = s.scheduled;
    out["downloaded"] = s.downloaded;
    out["retries"] = s.retries;
    out["failures"] = s.failures;
    out["filtered_duplicate"] = s.filtered_duplicate;
    out["filtered_offsite"] = s.filtered_offsite;
    out["filtered_depth"] = s.filtered_depth;
    out["filtered_robots"] = s.filtered_robots;
    out["bytes"] = s.bytes;
    return out;
  });

  py::class_<Document> document(m, "Document", "A parsed HTML page (internal to selections and link extraction).");
  declare_constructor(document, {parameter("url"), parameter("text")}, [](std::string url, py::bytes text) {
    // Copies the page out of the Python object while the lock is held; parsing then works on
    // native memory alone and can run without it.
    std::string body = text.cast<std::string>();
    GilRelease release;
    return new Document(std::move(url), std::move(body));
  });
  declare_method(document, "select", {parameter("expression"), parameter("context", 0)},
                 [](py::object self, std::string expression, uintptr_t context) {
                   return self.cast<const Document&>().select(expression, context);
                 });
  declare_method(document, "node_text", {parameter("node")},
                 [](py::object self, uintptr_t node) { return self.cast<const Document&>().node_text(node); });
  declare_method(document, "base_url", {}, [](py::object self) { return self.cast<const Document&>().base_url(); });
  declare_method(
      document, "links",
      {parameter("tags"), parameter("attrs"), parameter("allow_domains"), parameter("deny_domains"),
       parameter("deny_extensions"), parameter("restrict_xpaths"), parameter("canonicalize"), parameter("unique"),
       parameter("strip")},
      [](py::object self, py::object tags, py::object attrs, py::object allow_domains, py::object deny_domains,
         py::object deny_extensions, py::object restrict_xpaths, bool canonicalize, bool unique, bool strip) {
        crawler::LinkExtractorOptions o;
        o.tags = string_list(tags);
        o.attrs = string_list(attrs);
        o.allow_domains = string_list(allow_domains);
        o.deny_domains = string_list(deny_domains);
        // None and an empty list differ here: None takes the built-in list of extensions, while []
        // denies none. For the other lists both mean empty.
        o.deny_extensions =
            deny_extensions.is_none() ? crawler::default_denied_extensions() : string_list(deny_extensions);
        // Lets callers write extensions with or without the dot: ".pdf" becomes "pdf" and "pdf"
        // stays. One leading dot is removed, so ".tar.gz" becomes "tar.gz".
        for (auto& e : o.deny_extensions)
          if (!e.empty() && e.front() == '.') e.erase(e.begin());
        o.restrict_xpaths = string_list(restrict_xpaths);
        o.canonicalize = canonicalize;
        o.unique = unique;
        o.strip = strip;
        return self.cast<const Document&>().links(o);
      });

  py::class_<crawler::RobotsTxt> robots(m, "RobotsTxt", "The rules of a robots.txt file.");
  // Takes the file as bytes or as str, so a downloaded body can be passed without decoding it
  // first.
  declare_constructor(robots, {parameter("text")},
                      [](py::object text) { return new crawler::RobotsTxt(as_bytes_text(text)); });
  declare_method(
      robots, "allowed", {parameter("url"), parameter("user_agent")},
      [](py::object self, std::string url, std::string user_agent) {
        return self.cast<const crawler::RobotsTxt&>().allowed(url, user_agent);
      },
      "Whether the user agent may fetch the address.");
  declare_method(robots, "crawl_delay", {parameter("user_agent")}, [](py::object self, std::string user_agent) {
    return self.cast<const crawler::RobotsTxt&>().crawl_delay(user_agent);
  });
  declare_readonly_property(robots, "sitemaps", [](const crawler::RobotsTxt& r) { return r.sitemaps(); });
  set_public_module(robots, "sorvane.platform.crawler");

  declare_function(
      m, "canonicalize_url", {parameter("url"), parameter("keep_fragments", false)},
      [](std::string url, bool keep_fragments) { return crawler::canonicalize_url(url, keep_fragments); },
      "The canonical form of an address: two addresses of one page give the same text.");
  declare_function(m, "safe_url", {parameter("url")}, [](std::string url) { return crawler::safe_url(url); });
  declare_function(m, "url_host", {parameter("url")}, [](std::string url) { return crawler::url_host(url); });
  declare_function(m, "urljoin", {parameter("base"), parameter("url")},
                   [](std::string base, std::string url) { return platform::url::join(base, url); });
  declare_function(m, "css_to_xpath", {parameter("css")}, [](std::string css) { return crawler::css_to_xpath(css); });
  declare_function(
      m, "sitemap_urls_from_robots", {parameter("robots_text"), parameter("base_url", "")},
      [](py::object text, std::string base_url) {
        return crawler::sitemap_urls_from_robots(as_bytes_text(text), base_url);
      },
      "The sitemap addresses a robots.txt text lists, resolved against base_url, in file order.");
  declare_function(m, "parse_sitemap", {parameter("body")}, [](py::bytes body) {
    // A native copy of the body lets the parser run without the interpreter lock and without
    // touching the Python object.
    std::string data = body.cast<std::string>();
    crawler::Sitemap sitemap;
    {
      GilRelease release;
      sitemap = crawler::parse_sitemap(data);
    }
    LargeResultScope large_result;
    py::list entries;
    for (auto& entry : sitemap.entries) {
      py::dict d;
      for (auto& [name, value] : entry.fields) d[py::str(name)] = py::str(value);
      // The key is present only when the entry has alternates, so readers must allow for its
      // absence. It is set after the fields and would replace one of the same name.
      if (!entry.alternate.empty()) d["alternate"] = py::cast(entry.alternate);
      entries.append(std::move(d));
    }
    return py::make_tuple(sitemap.type, entries);
  });
  declare_function(
      m, "sitemap_body", {parameter("url"), parameter("content_type"), parameter("body"), parameter("max_size")},
      [](std::string url, py::bytes content_type, py::bytes body, size_t max_size) -> py::object {
        auto out = crawler::sitemap_body(url, content_type.cast<std::string>(), body.cast<std::string>(), max_size);
        // None says that sitemap_body gave no result, which callers can tell from an empty bytes
        // object.
        if (!out) return py::none();
        return py::bytes(*out);
      });
  declare_function(
      m, "gunzip", {parameter("data"), parameter("max_size", 0)},
      [](py::bytes data, size_t max_size) {
        // The input is copied under the lock, unpacked without it, and turned into a bytes object
        // once the block has ended; output is declared outside the block so that it lasts until
        // then.
        std::string input = data.cast<std::string>();
        std::string output;
        {
          GilRelease release;
          output = crawler::gunzip(input, max_size);
        }
        return py::bytes(output);
      },
      "Decompresses gzip bytes. max_size bounds the decompressed size; 0, the default, means no "
      "bound, so pass a limit for bytes from the network.");
}

}  // namespace sorvane::bindings
