// sorvane.downloader: the downloader contract, the retrying base and the service downloaders;
// sorvane.downloader.html: the plain HTTP page downloader and the web address utilities.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_path.hpp"
#include "common/errors.hpp"
#include "common/argument_errors.hpp"
#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/contract_steps.hpp"
#include "common/downloader_converters.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/logger_property.hpp"
#include "common/modules.hpp"
#include "common/public_surface.hpp"
#include "common/python_truth.hpp"
#include "common/record_class.hpp"
#include "common/python_steps.hpp"
#include "common/retry_binding.hpp"
#include "common/step_adapter.hpp"
#include "base/python_json.hpp"
#include "platform/connectors/brantle_connectors.hpp"
#include "platform/firecrawl/firecrawl_client.hpp"
#include "platform/http/http_client.hpp"
#include "sorvane/downloader/base_downloader.hpp"
#include "sorvane/downloader/direct_file_url_downloader.hpp"
#include "sorvane/downloader/google_drive_downloader.hpp"
#include "sorvane/downloader/html/firecrawl_downloader.hpp"
#include "sorvane/downloader/html/requests_downloader.hpp"
#include "sorvane/downloader/html/utils/web_utils.hpp"
#include "sorvane/downloader/lumeq_downloader.hpp"
#include "sorvane/downloader/retryable_downloader.hpp"
#include "sorvane/downloader/vantiro_downloader.hpp"

namespace sorvane::bindings {

namespace {

using downloader::BaseDownloader;
using downloader::RetryableDownloader;
using downloader::VantiroDownloader;

// How help() shows download on the abstract downloaders.
constexpr const char* kDownloadSignature =
    "download(self, source: str, output: Union[str, bytes, os.PathLike], **kwargs) -> Optional[List[str]]";

// Named options as a replacement takes them, keyword by keyword.
py::dict options_kwargs(const Json& options) {
  // Needs the GIL, since it builds Python objects. Options that are not a JSON object, such as
  // null, give an empty dict, so the override is then called without keywords. Options holding
  // page 2 give the keyword page=2.
  py::dict kwargs;
  if (options.is_object())
    for (auto it = options.begin(); it != options.end(); ++it) kwargs[py::str(it.key())] = to_python(it.value());
  return kwargs;
}

// Calls a subclass's own `download(source, output, **options)`. Needs the GIL.
py::object call_python_download(const py::function& download, const std::string& source, const std::string& output,
                                const Json& options) {
  // Source and output go by position, so an override may name its first two parameters as it
  // likes. The options go by keyword, so an override without **kwargs raises TypeError for an
  // option it does not name.
  return download(source, path_to_python(output), **options_kwargs(options));
}

// The paths a subclass's download answers written; None when it tells none.
std::optional<std::vector<std::string>> written_paths_answer(const StepResult& answer) {
  // None and an empty list stay different answers: None becomes nullopt, an empty list becomes an
  // empty vector.
  if (answer.is_none()) return std::nullopt;
  // The test is wider than the type named in the refusal: a tuple or a generator of paths is taken
  // as well as a list. A value that cannot be iterated, such as a number, is refused here before
  // the loop below tries to walk it.
  if (!py::isinstance<py::iterable>(answer)) answer.refuse("Optional[List[str]]");
  std::vector<std::string> written;
  // Paths are converted one by one, in the order given and with repeats kept. If one of them
  // cannot be converted, the exception leaves the function and the paths gathered so far are
  // dropped.
  for (py::handle path : answer) written.push_back(path_from_python(path, "a path download() returned"));
  return written;
}

// Lets Python subclasses implement `download`, which is called as the step `download`.
template <class Base>
class PyDownloader : public Base {
 public:
  using Base::Base;

  // This override calls no Python code itself and leaves its arguments unnamed because it just
  // throws. A subclass's own download is reached through the contract step that
  // bind_base_downloader registers, with call_python_download on the way out and
  // written_paths_answer on the way back.
  std::optional<std::vector<std::string>> download(const std::string&, const std::string&, const Json&) override {
    throw NotImplementedError("download is not implemented");
  }
};

// An integer argument as the constructors' checks read it: an int (a bool among them) as its
// JSON form, anything else as null, which no check takes for an integer.
Json integer_argument(py::handle value) {
  // The bool test has to come first: bool is a subclass of int in Python, so PyLong_Check accepts
  // True too. True is passed on as JSON true and not as 1, which lets the check that reads it tell
  // the two apart. Both 3.0 and '3' end as null.
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (PyLong_Check(value.ptr())) return to_json(py::int_(py::reinterpret_borrow<py::object>(value)));
  return Json();
}

// The Python class of the instance under construction, its exception set and logger name.
struct ConstructionContext {
  // Read from the class of the instance, so a subclass that sets its own NETWORK_RETRY_EXCEPTIONS
  // changes the set its instances are built with.
  std::vector<std::shared_ptr<const ExceptionClass>> network;
  // Starts as the class's __module__ and is replaced by the name of a logger that the instance
  // already carries, if that logger is truthy and its name is text.
  std::string logger_name;
};

// The name native work logs under for a logger object the host gave: a logger's own name;
// nullopt for an object without a text name.
std::optional<std::string> logger_name_of(py::handle logger) {
  // An object without a name attribute yields None here, and None fails the text test below, so a
  // missing name and a name that is not text end the same way.
  py::object name = py::getattr(logger, "name", py::none());
  if (!py::isinstance<py::str>(name)) return std::nullopt;
  return text_to_utf8(name);
}

// Runs inside a constructor, before the native object of the instance exists, so it may use the
// instance just as a Python object: its class and its own attributes. Going through the instance's
// type and not the bound class lets a subclass's attributes win by ordinary lookup. An instance of
// a subclass defined in module my.app, with no logger of its own, logs under my.app. Needs the
// GIL.
ConstructionContext context_of(py::handle self) {
  py::handle type = py::type::handle_of(self);
  ConstructionContext context;
  context.network = exception_classes_from_python(type.attr("NETWORK_RETRY_EXCEPTIONS"));
  context.logger_name = py::str(type.attr("__module__")).cast<std::string>();
  // A subclass may set its logger before this constructor runs; a truthy one is kept and native
  // work logs under its name. A falsy one gives way to the module's logger.
  if (py::object own = own_logger(self)) {
    if (truth_of(own)) {
      // A kept logger whose name is not text leaves the module name in place for native work,
      // while the logger property still answers with the host's own object.
      if (const auto name = logger_name_of(own)) context.logger_name = *name;
    } else {
      // With the falsy object gone from the instance, the logger property finds no own logger and
      // goes on to look one up by name.
      drop_own_logger(self);
    }
  }
  return context;
}

// The native object of an instance whose constructor has run, or null.
template <class T>
T* constructed(py::handle self) {
  // Without this test an object of an unrelated type would also end in the cast below. The pointer
  // returned is borrowed: the shared pointer it comes from is a temporary, so it holds good just
  // as long as the Python instance keeps the native object, and callers must not store it.
  if (!py::isinstance<T>(self)) return nullptr;
  // Only a built instance holds its native object in a shared pointer; the binding library
  // refuses that cast for one whose constructor has not run yet. (A cast to a plain pointer
  // would hand out unbuilt memory instead.)
  try {
    return self.cast<std::shared_ptr<T>>().get();
  } catch (const py::cast_error&) {
    return nullptr;
  }
}

// The status of a host exception that is an HTTP status error carrying a response.
std::optional<long> status_of(py::handle exc) {
  // Gives a status when three things hold: the exception is an HTTPError of the native http
  // module, it has a response attribute, and that response is not None. An HTTPError whose
  // response has status_code 503 gives 503; one raised without a response gives nullopt. Needs the
  // GIL.
  py::object http_error = py::module_::import("sorvane._native.platform.http").attr("HTTPError");
  if (!py::isinstance(exc, http_error) || !py::hasattr(exc, "response")) return std::nullopt;
  py::object response = exc.attr("response");
  if (response.is_none()) return std::nullopt;
  return integer_of<long>(response.attr("status_code"));
}

// The same for a failure that left a Python call the core made.
std::optional<long> host_error_status(const std::exception_ptr& error) {
  try {
    // An exception_ptr cannot be inspected directly, so the failure is thrown again here and
    // sorted by the catch clauses. Both kinds of Python failure end in status_of.
    std::rethrow_exception(error);
  } catch (const HostCallError& host) {
    // The caller may be running with the GIL released, as the retry loop in executor_callable
    // does. Reading the exception's attributes can run Python code, so the GIL is taken first, and
    // the read goes through call_host like the other calls into Python made from native work.
    GilAcquire gil;
    return call_host([&] { return status_of(host.error().value()); });
  } catch (const py::error_already_set& host) {
    GilAcquire gil;
    return call_host([&] { return status_of(host.value()); });
  } catch (...) {
    // A failure that began in native code carries no Python exception to look into, so there is no
    // status to report from here.
    return std::nullopt;
  }
}

// Answers with a tuple so that the class attribute made from it cannot be edited in place; the
// list serves just to collect the codes.
py::tuple retryable_status_codes() {
  py::list out;
  for (long code : RetryableDownloader::RETRYABLE_HTTP_STATUS_CODES()) out.append(code);
  return py::tuple(out);
}

// `executor(function, *args, **kwargs)`: calls the function under the retry policy, the GIL
// released between attempts; `owner` keeps the downloader the policy refers to alive.
py::function executor_callable(py::object owner, std::shared_ptr<const platform::retry::Retrying> executor) {
  // The returned callable holds both captures by value. Keeping owner is what makes it valid to
  // store the callable and use it after the last other reference to the downloader is gone.
  return declared_function(
      "retry_executor", {parameter("function"), extra_positional("args"), extra_keywords("kwargs")},
      [owner, executor](py::function function, py::args args, py::kwargs kwargs) -> py::object {
        // Declared outside the scope that releases the GIL. It is assigned inside the inner
        // lambda, where the GIL is held again, and it is still there to be returned once the
        // release scope has ended.
        py::object result;
        {
          // The GIL is free while the policy waits, so other Python threads can run then, and the
          // inner lambda takes it back for the length of one attempt. The same args and kwargs
          // objects serve every attempt: an iterator used up by a failed first attempt is already
          // empty for the second.
          GilRelease release;
          (*executor)([&] {
            GilAcquire gil;
            result = call_host([&] { return function(*args, **kwargs); });
          });
        }
        return result;
      });
}

// `download(source, output, **kwargs)` of a native downloader, run without the GIL.
template <class Downloader, class PyClass>
void def_native_download(PyClass& cls, const char* doc) {
  // The order of steps matters here. The Python arguments become native values while the GIL is
  // held, the download runs without it, and the answer is turned into Python objects after it has
  // been taken back. Nothing inside the release scope may touch output or kwargs.
  declare_method(
      cls, "download", {parameter("source"), parameter("output"), extra_keywords("kwargs")},
      [](Downloader& self, std::string source, py::object output, py::kwargs kwargs) -> py::object {
        const std::string output_text = path_from_python(output, "output");
        const Json options = to_json(kwargs);
        std::optional<std::vector<std::string>> written;
        {
          GilRelease release;
          // The qualified name switches off virtual dispatch, so the body of this very class runs
          // whatever the dynamic type of self is. A Python override that calls super().download()
          // therefore gets the native work.
          written = self.Downloader::download(source, output_text, options);
        }
        // The counterpart of written_paths_answer: nullopt goes out as None, while an empty vector
        // goes out as an empty list.
        if (!written) return py::none();
        return paths_to_python(*written);
      },
      doc);
}

void bind_base_downloader(py::module_& root) {
  py::module_ m = native_module(root, "downloader.base_downloader");
  // The shared_ptr holder has to be the same down the whole hierarchy, because pybind11 refuses a
  // derived class whose holder kind differs from its base's. The function constructed also relies
  // on it. dynamic_attr gives instances a __dict__, which lets a subclass store attributes of its
  // own, its logger among them.
  py::class_<BaseDownloader, PyDownloader<BaseDownloader>, std::shared_ptr<BaseDownloader>> cls(
      m, "BaseDownloader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Base class for document downloader.");
  // Builds the trampoline type and not BaseDownloader itself, whatever Python subclass is under
  // construction.
  declare_constructor(cls, {}, [] { return new PyDownloader<BaseDownloader>(); });
  // Accepting any arguments makes every call end in the same NotImplementedError; with a strict
  // parameter list a wrong call would raise TypeError instead. help() shows the signature given
  // with Shown, which is the one a subclass is expected to follow.
  declare_method(
      cls, "download", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) -> py::object { throw NotImplementedError("download is not implemented"); },
      Shown{kDownloadSignature}, "Downloads `source` into the directory `output`; returns the paths written.");
  enforce_abstract_methods(cls, {"download"});
  // The two functions form a pair: call_python_download carries a native call to download over to
  // the Python override, and written_paths_answer turns its answer back into the native return
  // type. A change to the signature of BaseDownloader::download has to be made in both.
  bind_contract_step<&BaseDownloader::download, &call_python_download, &written_paths_answer>(cls);
  set_public_module(cls, "sorvane.downloader.base_downloader");
}

void bind_retryable_downloader(py::module_& root) {
  py::module_ m = native_module(root, "downloader.retryable_downloader");
  m.attr("DEFAULT_MAX_RETRIES") = downloader::DEFAULT_MAX_RETRIES;
  m.attr("DEFAULT_TIMEOUT") = py::none();
  using Trampoline = PyDownloader<RetryableDownloader>;
  py::class_<RetryableDownloader, Trampoline, BaseDownloader, std::shared_ptr<RetryableDownloader>> cls(
      m, "RetryableDownloader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Base of the downloaders that call unreliable network services: one retry policy per "
      "instance, a warning before every repetition, removal of a partly written file.");
  // The base has no failure types of its own, so a subclass that sets nothing is built with an
  // empty set. The service downloaders derived from this class put their own tuples in its place.
  cls.attr("NETWORK_RETRY_EXCEPTIONS") = py::tuple();
  cls.attr("RETRYABLE_HTTP_STATUS_CODES") = retryable_status_codes();
  // The class is read before the argument, so a bad NETWORK_RETRY_EXCEPTIONS is reported ahead of
  // a bad retry_config. The instance under construction is needed because the lambda is handed
  // just the declared parameter and not self.
  declare_constructor(cls, {parameter("retry_config", py::none()).means("the retry policy: a RetryConfig or a dict of its fields; None: the default policy")}, [](py::object retry_config) {
    ConstructionContext context = context_of(instance_under_construction());
    auto config = retry_config_from_python(retry_config);
    return new Trampoline(std::move(config), std::move(context.network), context.logger_name);
  });
  declare_property(
      cls, "retry_config", [](const RetryableDownloader& self) { return self.retry_config(); },
      [](RetryableDownloader& self, const RetryConfig& config) { self.set_retry_config(config); });
  // `logger` may be set by the host, before construction too; native work then logs under the
  // new logger's name.
  declare_property(
      cls, "logger",
      [](py::object self) -> py::object {
        // Three sources are tried in order: the logger object set on the instance, the name the
        // native object logs under, and the class's __module__ when the constructor has not run
        // yet. logging.getLogger answers with the same object for the same name, so repeated reads
        // agree.
        if (py::object own = own_logger(self)) return own;
        const auto* downloader = constructed<RetryableDownloader>(self);
        const std::string name = downloader ? downloader->logger().name()
                                            : py::str(py::type::handle_of(self).attr("__module__")).cast<std::string>();
        return py::module_::import("logging").attr("getLogger")(name);
      },
      [](py::object self, py::handle value) {
        // The object is stored first, so the getter gives back exactly what was set. The native
        // name follows when the instance is already built and the object has a text name;
        // otherwise native work keeps its earlier name. For an instance not yet built, context_of
        // picks the stored object up later.
        set_own_logger(self, value);
        if (auto* downloader = constructed<RetryableDownloader>(self))
          if (const auto name = logger_name_of(value)) downloader->set_logger_name(*name);
      });
  declare_readonly_property(
      cls, "_retry_executor",
      [](py::object self) {
        const auto& downloader = self.cast<const RetryableDownloader&>();
        // The instance's own executor; `self` kept alive by the callable.
        std::shared_ptr<const platform::retry::Retrying> executor(std::shared_ptr<void>(), &downloader.retry_executor());
        // The pointer made above owns nothing: it is built from an empty shared_ptr and just
        // points at the downloader's executor, so letting it go never deletes that executor.
        // Passing self as the owner is therefore what keeps it from dangling.
        return executor_callable(self, std::move(executor));
      },
      "Calls a function with its arguments under the retry policy; returns the first result.");
  declare_method(
      cls, "_build_retry_executor", {},
      [](py::object self) {
        // Here the callable really shares ownership of the executor, which is a new one at each
        // call, unlike the borrowed one behind _retry_executor. It still needs self, because the
        // policy refers back to the downloader.
        std::shared_ptr<platform::retry::Retrying> executor = self.cast<const RetryableDownloader&>().build_retry_executor();
        return executor_callable(self, std::move(executor));
      },
      "A new executor for the current retry_config (attempts, waits and the warning's total fixed now).");
  bind_steps<RetryableDownloader>(cls);
  declare_method(
      cls, "_resolve_retry_config", {parameter("retry_config")},
      [](py::object self, py::object retry_config) {
        // Works from the class of self and the argument alone and uses no native state of the
        // instance. The exception set is looked up at each call, so a change to the class
        // attribute shows in the next answer.
        auto network = exception_classes_from_python(py::type::handle_of(self).attr("NETWORK_RETRY_EXCEPTIONS"));
        return RetryableDownloader::resolve_retry_config(retry_config_from_python(retry_config), std::move(network));
      },
      "The record an instance would use for this argument: a copy of a record, a dict validated, None the "
      "defaults; retry_on_exceptions always the class's NETWORK_RETRY_EXCEPTIONS.");
  declare_method(
      cls, "_cleanup_file_on_error", {parameter("output_file")},
      [](const RetryableDownloader& self, py::object output_file) {
        const std::string path = path_from_python(output_file, "output_file");
        // Released after the conversion above, which may have to call into Python for a path
        // object. From here on a plain string is in use, and other Python threads can run while
        // the file system is busy.
        GilRelease release;
        self.cleanup_file_on_error(path);
      },
      "Removes the file when it exists; a failed removal is logged, not raised.");
  declare_method(
      cls, "download", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) -> py::object { throw NotImplementedError("download is not implemented"); },
      Shown{kDownloadSignature}, "Left to the concrete downloader.");
  enforce_abstract_methods(cls, {"download"});
  set_public_module(cls, "sorvane.downloader.retryable_downloader");
}

// The service clients the downloaders hold, reachable as their attributes (read-only views that
// keep their downloader alive).
void bind_service_handles(py::module_& root) {
  namespace connectors = platform::connectors;
  {
    // None of the types bound in this function is given a constructor, so pybind11 refuses an
    // attempt to create one from Python. They are met as values of downloader properties, such as
    // user and google_drive of GoogleDriveDownloader.
    py::module_ m = native_module(root, "platform.connectors");
    py::class_<connectors::BrantleConnectors, std::shared_ptr<connectors::BrantleConnectors>> client(
        m, "BrantleConnectors", "The client of the Brantle Connectors service.");
    declare_readonly_property(client, "api_base_url",
                              [](const connectors::BrantleConnectors& self) { return self.api_base_url(); });
    set_public_module(client, "sorvane.platform.connectors");
    py::class_<connectors::ConnectorUser> user(m, "ConnectorUser", "An authenticated connector user.");
    declare_readonly(user, "token", &connectors::ConnectorUser::token);
    set_public_module(user, "sorvane.platform.connectors");
    py::class_<connectors::Integration> integration(m, "Integration", "One integration of a user, by name.");
    declare_readonly_property(integration, "name", [](const connectors::Integration& self) { return self.name(); });
    set_public_module(integration, "sorvane.platform.connectors");
  }
  {
    py::module_ m = native_module(root, "platform.firecrawl");
    py::class_<platform::firecrawl::Firecrawl> client(m, "Firecrawl", "The client of the Firecrawl scraping service.");
    declare_readonly_property(client, "api_url", [](const platform::firecrawl::Firecrawl& self) { return self.api_url(); });
    set_public_module(client, "sorvane.platform.firecrawl");
  }
  {
    py::module_ m = native_module(root, "platform.http");
    py::class_<platform::http::HttpSession> session(m, "Session",
                                                    "An HTTP session: its connections are kept between requests.");
    set_public_module(session, "sorvane.platform.http");
  }
}

// The retry test a concrete downloader inherits is one of its own steps too: its own test
// (statuses first) is what the step runs for it.
void record_inherited_retry_step(py::handle cls) { record_replaceable_steps(cls, {"_should_retry"}); }

void bind_vantiro_downloader(py::module_& root) {
  py::module_ m = native_module(root, "downloader.vantiro_downloader");
  // The exception classes used below are attributes of this module and must exist by the time this
  // runs. A missing one raises here, while the module is being set up, and not later during a
  // download.
  py::module_ http = py::module_::import("sorvane._native.platform.http");
  py::class_<VantiroDownloader, RetryableDownloader, std::shared_ptr<VantiroDownloader>> cls(
      m, "VantiroDownloader", py::dynamic_attr(),
      "Fetches the crawled records of comma-separated domains for a date range from the Vantiro "
      "data endpoint and saves the answer as one JSON file.");
  // Takes the place of the empty tuple inherited from RetryableDownloader. The constructor below
  // finds it through the instance's type in context_of, so a Python subclass can widen or narrow
  // it with a class attribute of the same name.
  cls.attr("NETWORK_RETRY_EXCEPTIONS") =
      py::make_tuple(http.attr("ChunkedEncodingError"), http.attr("ConnectionError"), http.attr("ProtocolError"));
  py::list optional;
  for (const auto& name : VantiroDownloader::OPTIONAL_QUERY_PARAMS()) optional.append(name);
  // A Python copy of the native names: editing this list leaves the native one as it is.
  cls.attr("OPTIONAL_QUERY_PARAMS") = optional;
  declare_constructor(cls,
                      {parameter("endpoint_url").means("the full address of the service's data endpoint, used as given"),
                       parameter("retry_config", py::none()).means("the retry policy: a RetryConfig or a dict of its fields; None: the default policy")},
                      [](std::string endpoint_url, py::object retry_config) {
                        ConstructionContext context = context_of(instance_under_construction());
                        auto config = retry_config_from_python(retry_config);
                        return new VantiroDownloader(std::move(endpoint_url), std::move(config),
                                                       std::move(context.network), std::move(context.logger_name));
                      });
  declare_readonly_property(cls, "endpoint_url", [](const VantiroDownloader& self) { return self.endpoint_url(); });
  // The trailing return type matters. A lambda without it would deduce a plain value and try to
  // copy the session, while const auto& hands out the downloader's own. The same form is used for
  // the client properties of the other downloaders.
  declare_readonly_property(
      cls, "session", [](const VantiroDownloader& self) -> const auto& { return self.session(); },
      "The HTTP session every request of the instance goes through.");
  def_native_download<VantiroDownloader>(
      cls, "Fetches the records (keyword options start_date and end_date required; queries, schema, page, "
           "page_size, after_timestamp optional) and returns the one path written.");
  bind_steps<VantiroDownloader>(cls);
  record_inherited_retry_step(cls);
  set_public_module(cls, "sorvane.downloader.vantiro_downloader");
}

// None and an empty dict stay apart: None gives nullopt, an empty dict gives a value with no
// entries. Another mapping type is refused even if it behaves like a dict.
std::optional<downloader::html::Proxies> proxies_from_python(py::handle value) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::dict>(value)) throw TypeError("proxies must be a dict of scheme to proxy address or None");
  downloader::html::Proxies out;
  // Keys and values go through str(), so an address object is taken in its text form. The entries
  // keep the dict's insertion order.
  for (auto [key, proxy] : py::reinterpret_borrow<py::dict>(value))
    out.emplace_back(py::str(key).cast<std::string>(), py::str(proxy).cast<std::string>());
  return out;
}

// Builds a new dict at each read, so editing the one received does not change the downloader.
py::object proxies_to_python(const std::optional<downloader::html::Proxies>& proxies) {
  if (!proxies) return py::none();
  py::dict out;
  for (const auto& [scheme, proxy] : *proxies) out[py::str(scheme)] = proxy;
  return out;
}

void bind_requests_downloader(py::module_& root) {
  using downloader::html::RequestsDownloader;
  using downloader::html::RetrySession;
  py::module_ m = native_module(root, "downloader.html.requests_downloader");
  py::class_<RetrySession, std::shared_ptr<RetrySession>> session(
      m, "Session", "A connection-keeping HTTP session with its retry rules.");
  // The Python attribute max_retries reads the native field total. The four properties have no
  // setters, so the rules of a session cannot be replaced from Python.
  declare_readonly_property(session, "max_retries", [](const RetrySession& s) { return s.rules.total; });
  declare_readonly_property(session, "status_forcelist", [](const RetrySession& s) { return s.rules.status_forcelist; });
  declare_readonly_property(session, "allowed_methods", [](const RetrySession& s) { return s.rules.allowed_methods; });
  declare_readonly_property(session, "backoff_factor", [](const RetrySession& s) { return s.rules.backoff_factor; });
  declare_method(session, "__repr__", {}, [](py::object self) {
    // With a total of 3 this gives the text Session retries=3 between angle brackets.
    return "<Session retries=" + std::to_string(self.cast<const RetrySession&>().rules.total) + ">";
  });
  set_public_module(session, "sorvane.downloader.html.requests_downloader");
  py::class_<RequestsDownloader, BaseDownloader, std::shared_ptr<RequestsDownloader>> cls(
      m, "RequestsDownloader", py::dynamic_attr(),
      "Fetches one web page with a plain GET (repeated on 429/5xx answers and connection "
      "failures) and saves it as a web-page JSON file.");
  declare_constructor(cls,
                      {parameter("max_retries", 3).means("how many times a failed request is repeated"),
                       parameter("timeout", py::none()).means("how long to wait for the server, in seconds; None: no limit"),
                       parameter("proxies", py::none()).means("proxy addresses by scheme, such as {'https': ...}; None: none")},
                      [](py::handle max_retries, std::optional<double> timeout, py::handle proxies) {
                        // max_retries comes in as a raw handle so that check_max_retries can judge
                        // the type the caller really used. Declared as an int it would be
                        // converted by the binding first, and the check would no longer see
                        // whether it had been a bool. The proxies are converted after this check
                        // has passed.
                        const int retries = RequestsDownloader::check_max_retries(integer_argument(max_retries));
                        return new RequestsDownloader(retries, timeout, proxies_from_python(proxies));
                      });
  declare_readonly_property(cls, "max_retries", [](const RequestsDownloader& self) { return self.max_retries(); });
  declare_readonly_property(cls, "timeout", [](const RequestsDownloader& self) { return self.timeout(); });
  declare_readonly_property(cls, "proxies",
                            [](const RequestsDownloader& self) { return proxies_to_python(self.proxies()); });
  // The name is fixed here, so instances of a Python subclass share this logger too. The other
  // concrete downloaders derive the name from the instance.
  declare_readonly_property(cls, "logger", [](const RequestsDownloader&) {
    return py::module_::import("logging").attr("getLogger")("sorvane.downloader.html.requests_downloader");
  });
  def_native_download<RequestsDownloader>(
      cls, "Fetches the page and saves it as web-page JSON in `output` (keyword options timeout, max_retries, "
           "proxies override the instance's); returns the one path written.");
  declare_readonly_property(cls, "session", [](const RequestsDownloader& self) { return self.session(); });
  bind_steps<RequestsDownloader>(cls);
  // The conversion needs no downloader: a call through the class runs it too.
  declare_static_method(
      cls, "_convert_to_json", {parameter("url"), parameter("html_content")},
      [](std::string url, py::bytes html_content) {
        // The body is copied as bytes together with its length, so zero bytes inside it survive
        // and no text decoding takes place at this point.
        return to_python(RequestsDownloader::convert_to_json(url, std::string(html_content)));
      },
      "The web-page JSON object for an address and a body.");
  set_public_module(cls, "sorvane.downloader.html.requests_downloader");
}

// A page request as Python builds it: the schema object given comes back as that very object
// (a tuple stays a tuple); the service receives its JSON form.
struct PythonWebPageRequest : platform::lumeq::GetWebPageRequest {
  // Stands beside the inherited json_schema: the same schema in two forms, one for Python to read
  // back and one for the service. Code that builds a request has to set both, as the constructor
  // in bind_lumeq_request and python_request do. None means no schema.
  py::object json_schema_object = py::none();
  PythonWebPageRequest() = default;
  // Copying adds a reference to a Python object, so the thread that copies must hold the GIL.
  // Because a copy constructor and a destructor are declared, C++ generates no move operations,
  // and moving a request copies it.
  PythonWebPageRequest(const PythonWebPageRequest&) = default;
  PythonWebPageRequest& operator=(const PythonWebPageRequest&) = default;
  ~PythonWebPageRequest() {
    // A request may be destroyed on a thread that has released the GIL, as native downloads do,
    // and giving up a Python reference without it would corrupt the interpreter's state.
    GilAcquire gil;
    // Emptied here on purpose. Members are destroyed after the destructor's body, when the guard
    // above has already let the GIL go; by then this one is null and its own destructor has
    // nothing left to release.
    json_schema_object = py::object();
  }
};

// The request as a replaced step of Python is handed it: the schema as Python values.
PythonWebPageRequest python_request(const platform::lumeq::GetWebPageRequest& native) {
  PythonWebPageRequest request;
  // Assigns just the native half of the object; the Python half is set by the next statement.
  static_cast<platform::lumeq::GetWebPageRequest&>(request) = native;
  // The schema is rebuilt from JSON, so it is a new object at each call and an array arrives as a
  // list. Both branches are given the type py::object because the conditional operator needs one
  // common type.
  request.json_schema_object = native.json_schema.is_null() ? py::object(py::none()) : to_python(native.json_schema);
  return request;
}

}  // namespace

// A page request travels to and from Python as the request Python builds.
template <>
inline constexpr bool converted_by_value<platform::lumeq::GetWebPageRequest> = true;
// These specialisations have to stand in the bindings namespace itself, which is why the unnamed
// namespace is closed before them and opened again after. C++ also wants them declared before the
// first use that would instantiate the general templates, so they come ahead of
// bind_lumeq_downloader.
template <>
struct Converter<platform::lumeq::GetWebPageRequest> {
  static std::string annotation() { return "sorvane.platform.lumeq.GetWebPageRequest"; }
  // Accepts instances of the bound request class and its subclasses. For anything else it returns
  // false and leaves out untouched.
  static bool load(py::handle value, std::optional<platform::lumeq::GetWebPageRequest>& out) {
    if (!py::isinstance<PythonWebPageRequest>(value)) return false;
    // The cast cuts the object down to its native part. The Python schema object stays behind, so
    // native code can copy and destroy the result without the GIL.
    out = static_cast<const platform::lumeq::GetWebPageRequest&>(value.cast<const PythonWebPageRequest&>());
    return true;
  }
};
template <>
struct HostValue<platform::lumeq::GetWebPageRequest> {
  // The class registered with pybind11 is PythonWebPageRequest, so a native request is first
  // widened to that type and the new Python object gets its own copy.
  static py::object of(const platform::lumeq::GetWebPageRequest& request) { return py::cast(python_request(request)); }
};

namespace {

void bind_lumeq_request(py::module_& root) {
  py::module_ m = native_module(root, "platform.lumeq");
  py::class_<PythonWebPageRequest> cls(m, "GetWebPageRequest", "A page request of the Lumeq web-search service.");
  declare_constructor(cls,
                      {parameter("source").keyword_only(), parameter("return_html", false).keyword_only(),
                       parameter("json_schema", py::none()).keyword_only()},
                      [](std::string source, bool return_html, py::object json_schema) {
                        // Held in a unique_ptr until the end because to_json below can throw for a
                        // schema that has no JSON form; the half-built request is then freed.
                        // release() passes it on to the binding, which owns it from there.
                        auto request = std::make_unique<PythonWebPageRequest>();
                        request->source = std::move(source);
                        request->return_html = return_html;
                        request->json_schema = json_schema.is_none() ? Json() : to_json(json_schema);
                        // Has to come after the line above, which still reads json_schema; after
                        // the move the argument is empty. For the schema tuple ('a', 'b') the
                        // service's form is a JSON array, while Python reads the same tuple back.
                        request->json_schema_object = std::move(json_schema);
                        return request.release();
                      });
  declare_readonly_property(cls, "source", [](const PythonWebPageRequest& r) { return r.source; });
  declare_readonly_property(cls, "return_html", [](const PythonWebPageRequest& r) { return r.return_html; });
  // Answers with the object that was passed in, not with a copy. The JSON form was taken at
  // construction, so editing a dict in place afterwards shows here but not in what was converted.
  declare_readonly_property(cls, "json_schema", [](const PythonWebPageRequest& r) { return r.json_schema_object; });
  set_public_module(cls, "sorvane.platform.lumeq");
}

void bind_lumeq_downloader(py::module_& root) {
  using downloader::LumeqDownloader;
  py::module_ m = native_module(root, "downloader.lumeq_downloader");
  py::module_ http = py::module_::import("sorvane._native.platform.http");
  py::class_<LumeqDownloader, RetryableDownloader, std::shared_ptr<LumeqDownloader>> cls(
      m, "LumeqDownloader", py::dynamic_attr(),
      "Fetches one web page through the Lumeq web-search service and saves its payload as one JSON file.");
  // These are different classes from the ones VantiroDownloader lists: here a time-out and a
  // failed connection attempt make up the set.
  cls.attr("NETWORK_RETRY_EXCEPTIONS") = py::make_tuple(http.attr("TimeoutException"), http.attr("ConnectError"));
  declare_constructor(cls,
                      {parameter("base_url").means("the base address of the Lumeq service"),
                       parameter("token").means("the access token sent with every request"), parameter("retry_config", py::none()).means("the retry policy: a RetryConfig or a dict of its fields; None: the default policy")},
                      [](std::string base_url, std::string token, py::object retry_config) {
                        ConstructionContext context = context_of(instance_under_construction());
                        auto config = retry_config_from_python(retry_config);
                        return new LumeqDownloader(std::move(base_url), std::move(token), std::move(config),
                                                     std::move(context.network), std::move(context.logger_name));
                      });
  declare_readonly_property(cls, "base_url", [](const LumeqDownloader& self) { return self.base_url(); });
  declare_readonly_property(cls, "token", [](const LumeqDownloader& self) { return self.token(); });
  // Bound by hand and not through def_native_download, because the native download takes a fourth
  // argument that has to be worked out from the Python keywords.
  declare_method(
      cls, "download", {parameter("source"), parameter("output"), extra_keywords("kwargs")},
      [](LumeqDownloader& self, std::string source, py::object output, py::kwargs kwargs) {
        const std::string output_text = path_from_python(output, "output");
        // Only a list of names is a shorthand; a tuple of names goes to the service unchanged.
        const bool field_list = kwargs.contains("schema") && PyList_Check(py::object(kwargs["schema"]).ptr());
        // JSON has a single array type, so a list and a tuple can no longer be told apart once
        // this has run. That is why field_list is settled before it: schema=['title'] sets it,
        // schema=('title',) does not.
        const Json options = to_json(kwargs);
        std::vector<std::string> written;
        {
          GilRelease release;
          written = self.download(source, output_text, options, field_list);
        }
        return paths_to_python(written);
      },
      "Fetches the page through the service (keyword options return_html, schema) and returns the one path "
      "written.");
  bind_steps<LumeqDownloader>(cls);
  record_inherited_retry_step(cls);
  // The schema step needs no downloader: a call through the class runs it too.
  declare_static_method(
      cls, "_fields_to_json_schema", {parameter("fields")},
      [](py::handle fields) { return to_python(LumeqDownloader::fields_to_json_schema(to_json(fields))); },
      "The JSON Schema object for a list of field names.");
  set_public_module(cls, "sorvane.downloader.lumeq_downloader");
}

void bind_web_utils(py::module_& root) {
  namespace web = downloader::html::utils;
  py::module_ m = native_module(root, "downloader.html.utils.web_utils");
  declare_function(m, "is_valid_url", {parameter("url")}, [](std::string url) { return web::is_valid_url(url); },
                   "Whether the address has a scheme and a network location.");
  declare_function(m, "clean_url", {parameter("url")}, [](std::string url) { return web::clean_url(url); },
                   "The address with the characters file systems forbid replaced by '_' (runs of '_' shortened).");
  declare_function(
      m, "generate_filename_from_url", {parameter("url"), parameter("max_filename_len", 128)},
      [](std::string url, long long max_filename_len) { return web::generate_filename_from_url(url, max_filename_len); },
      "A file-name stem: the cleaned address cut to fit, '_' and 8 random hex digits.");
  for (const char* name : {"is_valid_url", "clean_url", "generate_filename_from_url"})
    set_public_module(m.attr(name), "sorvane.downloader.html.utils.web_utils");
}


// Steps replaced in Python get pathlib.Path objects and not plain strings, so an override can use
// attributes such as suffix and parent on them. Needs the GIL.
py::object python_path(const std::string& path) { return py::module_::import("pathlib").attr("Path")(path_to_python(path)); }

// The path a replaced step answered; another value is refused naming the step.
std::string step_path(const StepResult& answer, const char* step) {
  // The type is tested before the conversion so that the refusal speaks of the step's answer.
  // os.PathLike is an abstract base class that recognises any class with an __fspath__ method, so
  // pathlib paths pass without special treatment.
  if (!py::isinstance<py::str>(answer) && !py::isinstance<py::bytes>(answer) &&
      !py::isinstance(answer, py::module_::import("os").attr("PathLike")))
    answer.refuse("str, bytes or os.PathLike");
  return path_from_python(answer, step);
}

// Runs a Python subclass's own steps of DirectFileURLDownloader.
class PyDirectFileURLDownloader final : public downloader::DirectFileURLDownloader {
 public:
  using Base = downloader::DirectFileURLDownloader;
  using Step = downloader::DirectFileURLDownloaderStep;
  using Base::Base;

  std::string execute_download(const std::string& source, const std::string& saved_path, const Json& options,
                               CallState& state) const override {
    // The first lambda runs a Python replacement, the second the native body. state goes to the
    // native body alone; a replacement sees the source, a Path and the options as keywords. The
    // Base:: prefix is essential: an unqualified call would be dispatched back to this override
    // and never end.
    return steps_.call(
        self(), Step::kExecuteDownload,
        [&](StepMethod& method) {
          return step_path(method(source, python_path(saved_path), **options_kwargs(options)), method.name());
        },
        [&] { return Base::execute_download(source, saved_path, options, state); });
  }
  std::string file_extension_from_response(const platform::http::Response& response) const override {
    // Uses the shorter form, which passes the response as it is and needs no conversion written
    // here: the answer is an extension and not a path, so step_path has no part in it.
    return steps_.call<Step::kGetFileExtensionFromResponse>(
        self(), [&] { return Base::file_extension_from_response(response); }, response);
  }
  std::string detect_and_update_file_extension(const std::string& file_path) const override {
    // The path changes form both ways: out as a Path, back through step_path as a native string.
    return steps_.call(
        self(), Step::kDetectAndUpdateFileExtension,
        [&](StepMethod& method) { return step_path(method(python_path(file_path)), method.name()); },
        [&] { return Base::detect_and_update_file_extension(file_path); });
  }

 private:
  const Base* self() const { return this; }
  // Mutable because the overridden step methods are const, and without it they could use this
  // member just as a const object.
  mutable PythonSteps<Step> steps_;
};

void bind_direct_file_url_downloader(py::module_& root) {
  using downloader::DirectFileURLDownloader;
  py::module_ m = native_module(root, "downloader.direct_file_url_downloader");
  py::module_ http = py::module_::import("sorvane._native.platform.http");
  m.attr("UNKNOWN_EXTENSION") = std::string(downloader::UNKNOWN_EXTENSION);
  m.attr("FALLBACK_EXTENSION") = std::string(downloader::FALLBACK_EXTENSION);
  m.attr("TMP_EXTENSION") = std::string(downloader::TMP_EXTENSION);
  py::dict map;
  // Copies the native table into a dict, so editing the Python map does not reach the native one.
  for (const auto& [type, extension] : downloader::MIME_TYPE_TO_EXTENSION_MAP()) map[py::str(type)] = extension;
  m.attr("MIME_TYPE_TO_EXTENSION_MAP") = map;
  py::class_<DirectFileURLDownloader, RetryableDownloader, PyDirectFileURLDownloader,
             std::shared_ptr<DirectFileURLDownloader>>
      cls(m, "DirectFileURLDownloader", py::dynamic_attr(),
      "Downloads one file from a direct address: streamed to a temporary file, resumed with a range "
      "request after a broken transfer, retried on network failures and 429/5xx answers, and named with "
      "the extension from the caller, the headers or the content.");
  cls.attr("NETWORK_RETRY_EXCEPTIONS") =
      py::make_tuple(http.attr("ChunkedEncodingError"), http.attr("ConnectionError"), http.attr("ProtocolError"));
  declare_constructor(
      cls,
      {parameter("stream_buffer_size", 65536).means("how much of the answer is written at a time, in bytes"), parameter("retry_config", py::none()).means("the retry policy: a RetryConfig or a dict of its fields; None: the default policy"),
       parameter("max_file_size", DirectFileURLDownloader::DEFAULT_MAX_FILE_SIZE)
           .keyword_only()
           .means("the largest file taken, in bytes; a larger one is refused and nothing is kept"),
       parameter("min_bytes_per_second", DirectFileURLDownloader::DEFAULT_MIN_BYTES_PER_SECOND)
           .keyword_only()
           .means("the slowest transfer tolerated, in bytes per second; a slower one is abandoned")},
      [](py::handle stream_buffer_size, py::object retry_config, py::handle max_file_size,
         py::handle min_bytes_per_second) {
        // Both sizes arrive as raw handles and are turned into JSON first, so the check sees a
        // float such as 4096.0 as null and not as a silently rounded integer.
        const auto sizes =
            DirectFileURLDownloader::check_sizes(integer_argument(stream_buffer_size), integer_argument(max_file_size));
        // A bool has to be ruled out by name: it is an int to Python, and True would otherwise
        // pass as a rate of 1.0. Numbers that are neither int nor float, such as a Decimal, are
        // refused as well.
        if (PyBool_Check(min_bytes_per_second.ptr()) ||
            !(PyLong_Check(min_bytes_per_second.ptr()) || PyFloat_Check(min_bytes_per_second.ptr())))
          throw TypeError("min_bytes_per_second must be a number");
        double rate = PyFloat_AsDouble(min_bytes_per_second.ptr());
        // PyFloat_AsDouble returns -1.0 for a failure but also for a real -1.0, so the pending
        // error is what tells them apart. A rate of -1 goes on unchanged, while 10**400 raises
        // OverflowError inside the call and becomes HUGE_VAL. The error must be cleared, or later
        // Python calls would run with it still set.
        if (rate == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();  // an integer beyond every float: no finite rate
          rate = HUGE_VAL;
        }
        // Placed after the checks above because context_of can change the instance by dropping a
        // falsy logger. An argument refused earlier leaves the instance as it was.
        ConstructionContext context = context_of(instance_under_construction());
        auto config = retry_config_from_python(retry_config);
        // The Py class is built for every instance, a plain DirectFileURLDownloader included, so
        // that native code calling a step goes through the overrides that look for a Python
        // replacement.
        return new PyDirectFileURLDownloader(sizes.stream_buffer_size, std::move(config), std::move(context.network),
                                           nullptr, context.logger_name, sizes.max_file_size, rate);
      });
  declare_readonly_property(cls, "stream_buffer_size",
                            [](const DirectFileURLDownloader& self) { return self.stream_buffer_size(); });
  declare_readonly_property(cls, "max_file_size", [](const DirectFileURLDownloader& self) { return self.max_file_size(); },
                            "The most bytes a downloaded file may hold; past it the download fails with "
                            "ResponseTooLarge and leaves nothing behind.");
  declare_readonly_property(cls, "min_bytes_per_second",
                            [](const DirectFileURLDownloader& self) { return self.min_bytes_per_second(); },
                            "The lowest average rate an attempt must keep up over each span of the stall "
                            "time-out (or the retry configuration's time-out) once the answer's head is in; "
                            "a slower attempt fails and is retried. 0: no minimum rate.");
  declare_property(
      cls, "_stall_timeout", [](const DirectFileURLDownloader& self) { return self.stall_timeout(); },
      [](DirectFileURLDownloader& self, double seconds) { self.set_stall_timeout(seconds); },
      "Seconds without a byte after which an attempt fails (when the retry configuration sets no "
                   "time-out).");
  // The options this downloader reads; every other option is accepted and ignored.
  auto read_options = [](const py::kwargs& kwargs) {
    // Picks out two names and does not convert all of kwargs, so an ignored option may hold a
    // value that has no JSON form.
    Json options = Json::object();
    if (kwargs.contains("ca_certs_path")) {
      py::object value = kwargs["ca_certs_path"];
      // None and other falsy values, such as an empty string, count as not given. Any other value
      // must convert to a path, and one that does not raises here before the download starts.
      if (!value.is_none() && truth_of(value)) options["ca_certs_path"] = path_from_python(value, "ca_certs_path");
    }
    if (kwargs.contains("extension")) {
      py::object value = kwargs["extension"];
      // A value that is not text is passed over without an error: extension=5 acts as if no
      // extension had been given.
      if (py::isinstance<py::str>(value)) options["extension"] = value.cast<std::string>();
    }
    return options;
  };
  declare_method(
      cls, "download", {parameter("source"), parameter("output"), extra_keywords("kwargs")},
      [read_options](DirectFileURLDownloader& self, std::string source, py::object output, py::kwargs kwargs) {
        const std::string output_text = path_from_python(output, "output");
        const Json options = read_options(kwargs);
        std::optional<std::vector<std::string>> written;
        {
          GilRelease release;
          written = self.download(source, output_text, options);
        }
        return paths_to_python(*written);
      },
      "Downloads the file into `output` (keyword options ca_certs_path, extension) and returns the one path "
      "written.");
  declare_method(
      cls, "_execute_download", {parameter("source"), parameter("saved_path"), extra_keywords("kwargs")},
      [read_options](const DirectFileURLDownloader& self, std::string source, py::object saved_path, py::kwargs kwargs) {
        const std::string path = path_from_python(saved_path, "saved_path");
        const Json options = read_options(kwargs);
        std::string result;
        {
          GilRelease release;
          // Made anew for each direct call, so nothing is carried from one such call to the next.
          DirectFileURLDownloader::CallState state;
          // The qualified call is needed for overrides that call super()._execute_download().
          // Without it the virtual call would reach PyDirectFileURLDownloader, find the Python
          // replacement again and recurse without end. The two step methods below are qualified
          // for the same reason.
          result = self.DirectFileURLDownloader::execute_download(source, path, options, state);
        }
        // Wrapped as a Path to match what a replaced step is given for its path argument.
        return python_path(result);
      },
      "One attempt into saved_path, resuming from its size; returns the path the file is to get.");
  declare_method(
      cls, "_get_file_extension_from_response", {parameter("response")},
      [](const DirectFileURLDownloader& self, const platform::http::Response& response) {
        return self.DirectFileURLDownloader::file_extension_from_response(response);
      },
      "The extension the answer's headers give, or '.unknown'.");
  declare_method(
      cls, "_detect_and_update_file_extension", {parameter("file_path")},
      [](const DirectFileURLDownloader& self, py::object file_path) {
        const std::string path = path_from_python(file_path, "file_path");
        std::string result;
        {
          // The path is already a native string, so the file can be read while other Python
          // threads run.
          GilRelease release;
          result = self.DirectFileURLDownloader::detect_and_update_file_extension(path);
        }
        return python_path(result);
      },
      "The path with the extension the file's first bytes show.");
  declare_replaceable_steps<downloader::DirectFileURLDownloaderStep>(cls);
  record_inherited_retry_step(cls);
  set_public_module(cls, "sorvane.downloader.direct_file_url_downloader");
}

void bind_google_drive_downloader(py::module_& root) {
  using downloader::GoogleDriveDownloader;
  py::module_ m = native_module(root, "downloader.google_drive_downloader");
  py::class_<GoogleDriveDownloader, BaseDownloader, std::shared_ptr<GoogleDriveDownloader>>
      cls(m, "GoogleDriveDownloader", py::dynamic_attr(),
      "Downloads a Google Drive file, from a share link or a file identifier, through the user's Google "
      "Drive integration in Brantle Connectors.");
  declare_constructor(cls,
                      {parameter("api_key").means("the API key of the connector service"),
                       parameter("identifier").means("the identifier of the connector user"),
                       parameter("secret").means("that user's secret"),
                       parameter("api_base_url", py::none())
                           .means("the base address of the connector service; None: its standard address")},
                      [](std::string api_key, std::string identifier, std::string secret,
                         std::optional<std::string> api_base_url) {
                        // The arguments are native strings by now, so the whole construction runs
                        // without the GIL and does not hold up other Python threads. Code reached
                        // from this constructor must take the GIL back before it touches a Python
                        // object.
                        GilRelease release;
                        return new GoogleDriveDownloader(api_key, identifier, secret, api_base_url.value_or(""));
                      });
  // Looked up by the name the native object logs under, so messages from native work and from
  // Python code using this property meet in one logger.
  declare_readonly_property(cls, "logger", [](const GoogleDriveDownloader& self) {
    return py::module_::import("logging").attr("getLogger")(self.logger().name());
  });
  declare_readonly_property(
      cls, "brantle_connectors", [](const GoogleDriveDownloader& self) -> const auto& { return self.brantle_connectors(); },
      "The connector client.");
  declare_readonly_property(
      cls, "user", [](const GoogleDriveDownloader& self) -> const auto& { return self.user(); },
      "The authenticated connector user (its token is read at every use).");
  declare_readonly_property(
      cls, "google_drive", [](const GoogleDriveDownloader& self) -> const auto& { return self.google_drive(); },
      "The user's Google Drive integration.");
  declare_method(
      cls, "download", {parameter("source"), parameter("output"), extra_keywords("kwargs")},
      [](GoogleDriveDownloader& self, std::string source, py::object output, py::kwargs kwargs) {
        const std::string output_text = path_from_python(output, "output");
        Json options = Json::object();
        // export_format is read when it is text; a value of another type is ignored as if it had
        // not been given, and so are all other keywords.
        if (kwargs.contains("export_format") && py::isinstance<py::str>(kwargs["export_format"]))
          options["export_format"] = kwargs["export_format"].cast<std::string>();
        std::optional<std::vector<std::string>> written;
        {
          GilRelease release;
          written = self.download(source, output_text, options);
        }
        return paths_to_python(*written);
      },
      "Downloads the file into `output` (keyword option export_format) and returns the paths written.");
  bind_steps<GoogleDriveDownloader>(cls);
  set_public_module(cls, "sorvane.downloader.google_drive_downloader");
}

void bind_firecrawl_downloader(py::module_& root) {
  using downloader::html::HTMLFirecrawlDownloader;
  py::module_ m = native_module(root, "downloader.html.firecrawl_downloader");
  py::class_<HTMLFirecrawlDownloader, BaseDownloader, std::shared_ptr<HTMLFirecrawlDownloader>> cls(
      m, "HTMLFirecrawlDownloader", py::dynamic_attr(),
      "Fetches one web page through the Firecrawl scraping service and saves it as a web-page JSON file.");
  declare_constructor(cls,
                      {parameter("api_key").means("the API key of the Firecrawl service"),
                       parameter("api_url", py::none()).means("the address of the service; None or empty: its own default")},
                      [](std::string api_key, std::optional<std::string> api_url) {
                        // The name comes from the class's __name__, unlike the retrying
                        // downloaders, which use __module__: a subclass called MyPages logs under
                        // MyPages.
                        py::handle type = py::type::handle_of(instance_under_construction());
                        const std::string logger_name = py::str(type.attr("__name__")).cast<std::string>();
                        return new HTMLFirecrawlDownloader(api_key, api_url, logger_name);
                      });
  declare_readonly_property(cls, "logger", [](const HTMLFirecrawlDownloader& self) {
    return py::module_::import("logging").attr("getLogger")(self.logger().name());
  });
  declare_readonly_property(
      cls, "firecrawl_instance",
      [](const HTMLFirecrawlDownloader& self) -> const auto& { return self.firecrawl_instance(); },
      "The service client.");
  def_native_download<HTMLFirecrawlDownloader>(
      cls, "Scrapes the page (every keyword option goes to the service; formats defaults to ['html']) and "
           "returns the one path written.");
  bind_steps<HTMLFirecrawlDownloader>(cls);
  // Both steps need no downloader: a call through the class runs them too, on the service
  // library's records as well as on dicts.
  declare_static_method(
      cls, "_clean_firecrawl_response", {parameter("response")},
      [](py::object response) {
        // A record with a model_dump method is turned into a dict by it; anything else is passed
        // to dict(), so a mapping or a series of pairs will do. Either way the loop below works on
        // a dict separate from the caller's record.
        py::object fields = py::hasattr(response, "model_dump") ? response.attr("model_dump")(py::arg("exclude_none") = true)
                                                                : py::object(py::dict(response));
        // Judged by the host's JSON writer, the one that writes the page file: it takes what
        // that writer takes (maps with integer keys among them) and skips what it refuses.
        py::object dumps = py::module_::import("json").attr("dumps");
        py::dict out;
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(fields)) {
          // Still needed after exclude_none, which covers the model_dump branch alone. The test
          // looks at top-level entries: a None deeper inside a value is kept and written as null.
          if (value.is_none()) continue;
          try {
            (void)dumps(value);
          } catch (const py::error_already_set& error) {
            // json.dumps raises TypeError for a type it cannot write and ValueError for a
            // structure that contains itself; those entries are left out. Any other error, such as
            // a KeyboardInterrupt, goes on to the caller.
            if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
            continue;
          }
          // The value itself is kept; the text made by dumps was just a trial. Given an html
          // string, links set to None and a bare object() under a third key, the result holds html
          // alone.
          out[key] = value;
        }
        return out;
      },
      "The entries of a scrape result that JSON can hold, nulls left out.");
  declare_static_method(
      cls, "_set_content_from_formats", {parameter("result"), parameter("formats")},
      [](py::dict result, py::object formats) {
        py::dict copy = result.attr("copy")();  // a new dict: the caller's stays as it was
        // The formats are searched as the host's `in` searches them, whatever the container.
        const auto entry = downloader::html::HTMLFirecrawlDownloader::content_entry(
            [&](const char* name) {
              // Works for a list, a tuple or a set alike. The answer is 1, 0 or -1, and -1 means
              // that a Python error is already pending, for instance when formats is None and
              // cannot be searched.
              const int wanted = PySequence_Contains(formats.ptr(), py::str(name).ptr());
              if (wanted < 0) throw py::error_already_set();
              return wanted == 1;
            },
            [&](const char* name) { return copy.contains(name); });
        // pop takes the entry out and returns it, so the page is stored under one key and not two;
        // a content entry already there is replaced. With html and rawHtml present and formats
        // ['html'], the result has content and rawHtml. When no entry is found the copy goes back
        // unchanged.
        if (entry) copy["content"] = copy.attr("pop")(*entry);
        return copy;
      },
      "A copy with 'html' (or else 'rawHtml') moved to 'content' when that format was asked for.");
  set_public_module(cls, "sorvane.downloader.html.firecrawl_downloader");
}

}  // namespace

// The order is part of the contract: pybind11 cannot register a class before its base, so
// BaseDownloader comes first, RetryableDownloader second and the concrete downloaders after them.
// The request type is bound ahead of the Lumeq downloader whose steps exchange it. Runs with the
// GIL held.
void bind_downloader(py::module_& root) {
  // Gives the core a way to read an HTTP status out of a Python exception. It is set before any
  // class is bound, so no downloader can be built without it.
  downloader::host_error_status = &host_error_status;
  bind_service_handles(root);
  bind_base_downloader(root);
  bind_retryable_downloader(root);
  bind_vantiro_downloader(root);
  bind_lumeq_request(root);
  bind_lumeq_downloader(root);
  bind_web_utils(root);
  bind_requests_downloader(root);
  bind_direct_file_url_downloader(root);
  bind_google_drive_downloader(root);
  bind_firecrawl_downloader(root);
}

}  // namespace sorvane::bindings
