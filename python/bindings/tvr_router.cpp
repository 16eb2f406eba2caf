// sorvane.tvr_router: the router contract and the downloader, loader and parser routers.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/errors.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "common/python_truth.hpp"
#include "common/downloader_converters.hpp"
#include "common/step_adapter.hpp"
#include "common/str_enum_converters.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"
#include "sorvane/tvr_router/downloader_router.hpp"
#include "sorvane/tvr_router/loader_router.hpp"
#include "sorvane/tvr_router/parser_router.hpp"
#include "sorvane/tvr_router/source_tests.hpp"

namespace sorvane::bindings {

namespace py = pybind11;
using tvr_router::BaseTVRRouter;
using tvr_router::DownloaderRouter;
using tvr_router::LoaderRouter;
using tvr_router::ParserRouter;

namespace {

// Python subclasses of the contract answer through their own `route`; the native entry point is
// never reached for them.
class PyRouter : public BaseTVRRouter {
 public:
  // Only the contract's own constructor makes a PyRouter. The three native routers derive from
  // BaseTVRRouter directly and override route themselves, so this throw does not touch them.
  Json route(const Json&, const Json&, const platform::logging::Logger&) const override {
    throw NotImplementedError("route");
  }
};

// Routers log under the name of the instance's own class, so a subclass logs under its name.
platform::logging::Logger logger_of(py::handle self) {
  // Reads a Python attribute, so callers must build the logger before they release the GIL. The
  // name carries no module: two subclasses with the same class name get the same logger name.
  return platform::logging::LoggerManager().get_logger(py::str(py::type::of(self).attr("__name__")));
}

// The address tests take a text only, as their patterns do.
void require_text(py::handle source) {
  if (!py::isinstance<py::str>(source))
    throw py::type_error("the source must be a str, not " +
                         std::string(py::str(py::type::of(source).attr("__name__"))));
}

// A source of the downloader and loader routers: a str or bytes is a path or an address, an
// os.PathLike always a path.
struct RoutedSource {
  std::string text;
  // Selects route_path over route in the bindings below, so that a path object whose text looks
  // like an address is still handled as a path.
  bool path_only;
};

RoutedSource routed_source(py::handle source) {
  return {path_from_python(source, "source"), is_path_object(source)};
}

// {key: member} with the member of the router's string enumeration.
py::dict as_result(const Json& result, const char* enum_module, const char* enum_name) {
  // The enumeration is looked up by module and name so that one helper serves the downloader,
  // loader and parser results. Needs the GIL.
  py::object enum_class = py::module_::import(enum_module).attr(enum_name);
  py::dict out;
  // Members are found by value, not by member name. Each value in `result` must be a JSON string;
  // get<std::string>() throws for any other type.
  for (const auto& [key, value] : result.items()) out[py::str(key)] = enum_class(py::str(value.get<std::string>()));
  return out;
}

Json run_route(const BaseTVRRouter& router, py::handle self, const Json& source, const Json& options) {
  // The order matters: the logger needs the type's name from Python, so it is made while the GIL
  // is still held. `self` serves no other purpose here.
  const auto logger = logger_of(self);
  // Source and options are native Json by now, so routing can run while other Python threads
  // proceed. The GIL is back when the function returns, before the caller builds its Python
  // result.
  GilRelease release;
  return router.route(source, options, logger);
}

// router_settings imports this module on each call and reads the constants from it, so an
// attribute a host assigns there takes effect with the next call.
constexpr const char* kDownloaderRouterModule = "sorvane.tvr_router.downloader_router";

// The pattern constants as this module made them; a constant that is no longer one of these
// has been replaced by the host, and its own pattern object decides.
struct OriginalPatterns {
  py::object youtube;
  // The list object itself, compared by identity, while `drive` below keeps its items separately.
  // Both are needed because a host can change the list in place without replacing it.
  py::object drive_list;
  std::vector<py::object> drive;
  py::object disposition;
};

OriginalPatterns& original_patterns() {
  // Allocated and not deleted on purpose: a static object with a destructor would drop its Python
  // references at process exit, when the interpreter may already be gone.
  static auto* patterns = new OriginalPatterns();  // lives as long as the interpreter
  return *patterns;
}

py::object compile_pattern(std::string_view text) {
  py::module_ re = py::module_::import("re");
  // The text is passed with its length because a string_view need not end in a null character.
  return re.attr("compile")(py::str(text.data(), text.size()), re.attr("IGNORECASE"));
}

bool is_original_drive_list(py::handle patterns) {
  const auto& original = original_patterns();
  // The identity test comes first and settles the type: past this line `patterns` is known to be
  // the list made here, which the borrowed list access below relies on. The length test catches
  // additions and removals; with two original patterns, an append gives 3 against 2 and the list
  // counts as replaced.
  if (!patterns.is(original.drive_list) || py::len(patterns) != original.drive.size()) return false;
  // Catches an item swapped in place, which changes neither the list's identity nor its length.
  for (size_t i = 0; i < original.drive.size(); ++i)
    if (!py::object(py::reinterpret_borrow<py::list>(patterns)[i]).is(original.drive[i])) return false;
  return true;
}

// The router's settings for one call, read from the module constants as they are now. The
// tests of replaced patterns call the host's pattern objects, kept alive here for the call;
// `source` is the call's source as given and as the core holds it.
struct CallSettings {
  tvr_router::RouterSettings settings;
  // Owns the references behind the raw pointers that the tests in `settings` capture. Those tests
  // must not be called once this object is gone.
  std::vector<py::object> held;
  // Set only when the caller passed a str; it stays null for bytes, for path objects and for calls
  // made without a source.
  py::object source;
  std::string source_bytes;

  py::object text_of(const std::string& text) const {
    // When the core asks about the unchanged source, the host's pattern receives the very str
    // object the caller passed. Any other text is decoded from its bytes. Needs the GIL, which the
    // tests take before they call this.
    if (source && text == source_bytes) return source;
    return py::module_::import("os").attr("fsdecode")(py::bytes(text));
  }
};

double head_timeout(py::handle value) {
  // bool is a subclass of int in Python, so it is excluded first; otherwise True would pass as a
  // timeout of one second.
  if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())))
    throw py::type_error("_HEAD_REQUEST_TIMEOUT must be a number of seconds, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  const double seconds = PyFloat_AsDouble(value.ptr());
  // PyFloat_AsDouble returns -1.0 both for a real -1 and for a failure, so the error flag decides.
  // An int too large for a double, such as 10**400, raises here, while a plain -1 goes on to the
  // range test.
  if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  // Written as !(seconds > 0) so that NaN, for which every comparison is false, is refused along
  // with 0 and negative numbers. Infinity passes that half and is stopped by isfinite.
  if (!(seconds > 0) || !std::isfinite(seconds))
    throw py::value_error("_HEAD_REQUEST_TIMEOUT must be a positive number of seconds, got " +
                          std::string(py::repr(value)));
  return seconds;
}

// Must run with the GIL held, and the result must outlive the routing call that uses its settings.
// Errors in the constants, such as a timeout of the wrong type, surface here before any routing
// starts.
std::unique_ptr<CallSettings> router_settings(py::object source = py::object()) {
  // Kept on the heap because the tests below capture the object's address; returning the struct by
  // value could move it and leave them with a stale pointer.
  auto call = std::make_unique<CallSettings>();
  if (source) {
    call->source_bytes = path_from_python(source, "source");
    // A host's pattern is handed the caller's own str; a source given as bytes reaches it as
    // os.fsdecode gives it, as a pattern of text needs.
    if (py::isinstance<py::str>(source)) call->source = source;
  }
  const CallSettings* self = call.get();
  auto& settings = call->settings;
  py::module_ m = py::module_::import(kDownloaderRouterModule);
  const auto& original = original_patterns();

  py::object member_class = py::module_::import("sorvane._native.model.downloader_type").attr("DownloaderType");
  // Emptied first so that the table holds just what the module's dictionary has now: an entry the
  // host deleted must not survive from the defaults.
  settings.input_type_bypass.clear();
  // Entries are appended in the dictionary's own order.
  for (py::handle item : py::iter(m.attr("_INPUT_TYPE_BYPASS").attr("items")())) {
    const py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
    if (!py::isinstance<py::str>(entry[0])) continue;  // only a text can name a kind
    // Calling the class accepts a member, as bind_router_constants stores it, as well as the plain
    // text of one. Its value is then the key for finding the native kind.
    const std::string text = py::str(member_class(entry[1]).attr("value"));
    settings.input_type_bypass.emplace_back(text_to_utf8(entry[0]),
                                            *model::member_of<model::DownloaderType>(text));
  }
  settings.head_request_timeout = head_timeout(m.attr("_HEAD_REQUEST_TIMEOUT"));

  py::object youtube = m.attr("_YOUTUBE_PATTERN");
  // While the constant is the original object, youtube_test is left as RouterSettings has it, and
  // no Python pattern is called for this test.
  if (!youtube.is(original.youtube)) {
    call->held.push_back(youtube);
    // Captures a bare pointer, not a py::object: copying or destroying the function without the
    // GIL would otherwise change a reference count. `held` keeps the pattern alive instead.
    settings.youtube_test = [self, pattern = youtube.ptr()](const std::string& text) {
      // Needed because the bindings release the GIL before they route, and this test is called
      // from inside that routing.
      GilAcquire gil;
      // `match` starts at the beginning of the text, so a replacement pattern has to cover the
      // address from its first character, scheme included.
      return call_host([&] { return !py::handle(pattern).attr("match")(self->text_of(text)).is_none(); });
    };
  }
  py::object drive = m.attr("_GOOGLE_DRIVE_PATTERNS");
  if (!is_original_drive_list(drive)) {
    call->held.push_back(drive);
    // Walks the host's patterns in their order and stops at the first match, so an empty list
    // means that no source is a drive address. `held` owns the container as a whole, and its items
    // are read from it when the test runs.
    settings.google_drive_test = [self, patterns = drive.ptr()](const std::string& text) {
      GilAcquire gil;
      return call_host([&] {
        const py::object value = self->text_of(text);
        for (py::handle pattern : py::iter(py::handle(patterns)))
          if (!pattern.attr("match")(value).is_none()) return true;
        return false;
      });
    };
  }
  py::object disposition = m.attr("_CONTENT_DISPOSITION_FILENAME_PATTERN");
  if (!disposition.is(original.disposition)) {
    call->held.push_back(disposition);
    // Takes a header value, not the source, so it needs neither `self` nor text_of.
    settings.disposition_filename_test = [pattern = disposition.ptr()](const std::string& value) {
      GilAcquire gil;
      // A failure here is one of the probe's and becomes its warning, in the host's words.
      return call_host([&] {
        // Header values are read as Latin-1, one character per byte.
        const py::object text = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeLatin1(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr));
        // A null result means Python has set an error; it is rethrown before the empty object can
        // be used as an argument.
        if (!text) throw py::error_already_set();
        // `search` finds the file name anywhere in the header value, unlike the address tests,
        // which use `match`.
        return !py::handle(pattern).attr("search")(text).is_none();
      });
    };
  }
  return call;
}

// Runs while the module is being set up. It fills original_patterns() with the same objects it
// publishes, which is what lets router_settings tell by identity whether a host has replaced one.
void bind_router_constants(py::module_& m) {
  auto& original = original_patterns();
  original.youtube = compile_pattern(tvr_router::YOUTUBE_PATTERN);
  py::list drive;
  for (const auto text : tvr_router::GOOGLE_DRIVE_PATTERNS) {
    original.drive.push_back(compile_pattern(text));
    // The list and the vector share the pattern objects. Hosts can reach only the list, so the
    // vector remains the reference for later comparison.
    drive.append(original.drive.back());
  }
  original.drive_list = drive;
  original.disposition = compile_pattern(tvr_router::CONTENT_DISPOSITION_FILENAME_PATTERN);
  py::object member_class = py::module_::import("sorvane._native.model.downloader_type").attr("DownloaderType");
  // No original is kept for this table: router_settings reads the whole dictionary on each call,
  // so changes made in place count without any comparison.
  py::dict bypass;
  for (const auto& [text, kind] : tvr_router::default_input_type_bypass())
    bypass[py::str(text)] = member_class(py::str(std::string(model::text_of(kind))));
  m.attr("_YOUTUBE_PATTERN") = original.youtube;
  m.attr("_GOOGLE_DRIVE_PATTERNS") = original.drive_list;
  m.attr("_HEAD_REQUEST_TIMEOUT") = tvr_router::HEAD_REQUEST_TIMEOUT;
  m.attr("_CONTENT_DISPOSITION_FILENAME_PATTERN") = original.disposition;
  m.attr("_INPUT_TYPE_BYPASS") = bypass;
}

template <class Class>
void add_logger_property(Class& cls) {
  declare_readonly_property(cls, "logger", [](py::object self) {
    // Gives Python code the standard logging logger under the class name that logger_of also uses.
    // It is looked up on each access, and getLogger returns the same object for the same name.
    return py::module_::import("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
  });
}

}  // namespace

void bind_tvr_router(py::module_& root) {
  // Registered first because pybind11 must know a base class before a class that derives from it
  // is bound. The shared_ptr holder has to be the same in base and derived classes, so change it
  // in all four or in none.
  py::class_<BaseTVRRouter, PyRouter, std::shared_ptr<BaseTVRRouter>> base(
      native_module(root, "tvr_router.base_tvr_router"), "BaseTVRRouter", py::dynamic_attr(),
      py::metaclass(native_base_metaclass()), "Base class for routing in document processing.");
  {
    declare_constructor(base, {}, [] { return new PyRouter(); });
    declare_method(
        base, "route", {extra_positional("args"), extra_keywords("kwargs")},
        [](py::object, py::args, py::kwargs) { return py::none(); },
        "Routes the input into different processing pipelines based on certain criteria.");
    set_public_module(base, "sorvane.tvr_router.base_tvr_router");
    enforce_abstract_methods(base, {"route"});
  }
  {
    py::module_ m = native_module(root, "tvr_router.downloader_router");
    py::class_<DownloaderRouter, BaseTVRRouter, std::shared_ptr<DownloaderRouter>> cls(
        m, "DownloaderRouter", py::dynamic_attr(),
        "Names the kind of downloader a source text needs; unknown web addresses are probed with HEAD.");
    declare_constructor(cls, {}, [] { return new DownloaderRouter(); });
    declare_method(
        cls, "route", {parameter("source"), extra_positional("args"), extra_keywords("kwargs")},
        [](const DownloaderRouter& self, py::handle source, py::args, py::kwargs kwargs) {
          const RoutedSource routed = routed_source(source);
          Json options = Json::object();
          // An input_type that is not a str is ignored, not refused: input_type=3 routes as if the
          // option were absent.
          if (kwargs.contains("input_type") && py::isinstance<py::str>(kwargs["input_type"]))
            options["input_type"] = text_to_utf8(kwargs["input_type"]);
          if (kwargs.contains("ca_certs_path")) {
            // As the direct-file downloader reads it: a false value names no file.
            py::object ca_file = kwargs["ca_certs_path"];
            if (truth_of(ca_file)) options["ca_certs_path"] = path_from_python(ca_file, "ca_certs_path");
          }
          // Settings and logger are both made before the GIL is released, since both read Python
          // objects.
          const auto call = router_settings(py::reinterpret_borrow<py::object>(source));
          // Casting the address of a bound instance yields its existing Python object, so the
          // logger gets the name of the actual subclass.
          const auto logger = logger_of(py::cast(&self));
          Json result;
          {
            // Routing may wait on a HEAD request, and other Python threads can run meanwhile. The
            // inner block ends the release before as_result creates Python objects.
            GilRelease release;
            result = routed.path_only ? self.route_path(routed.text, options, logger, call->settings)
                                      : self.route(routed.text, options, logger, call->settings);
          }
          return as_result(result, "sorvane._native.model.downloader_type", "DownloaderType");
        },
        Shown{"route(self, source: Union[str, bytes, os.PathLike], *args, **kwargs) -> dict"},
        "{\"downloader_type\": DownloaderType} for the source; reads the options input_type and ca_certs_path.");
    bind_steps<DownloaderRouter>(cls);
    // Ours of the three tests read the module constants as they are at the call, as route does;
    // the first two need no router, so a call through the class runs them too.
    const auto source_test = [](bool (*test)(const std::string&, const tvr_router::RouterSettings&)) {
      return [test](py::handle source) {
        // Comes first because router_settings alone would also accept bytes and path objects,
        // which these tests refuse.
        require_text(source);
        const auto call = router_settings(py::reinterpret_borrow<py::object>(source));
        // Declared after `call`, so it is destroyed first: the GIL is held again when `call` drops
        // its Python references.
        GilRelease release;
        return test(call->source_bytes, call->settings);
      };
    };
    declare_static_method(cls, "_is_youtube_url", {parameter("source")}, source_test(&DownloaderRouter::is_youtube_url));
    declare_static_method(cls, "_is_google_drive_url", {parameter("source")},
                          source_test(&DownloaderRouter::is_google_drive_url));
    declare_method(
        cls, "_is_direct_file_url", {parameter("source"), parameter("ca_certs_path", py::none())},
        [](const DownloaderRouter& self, std::string source, std::optional<PathArgument> ca_certs_path) {
          // None becomes an empty text. Unlike route, this does not test the truth of the value;
          // any other argument is converted as a path.
          const std::string ca_file = ca_certs_path ? path_from_python(*ca_certs_path, "ca_certs_path") : std::string();
          const auto logger = logger_of(py::cast(&self));
          // Made without a source, so a replaced address pattern gets its text through
          // os.fsdecode, even when the text equals the argument.
          const auto call = router_settings();
          GilRelease release;
          return self.is_direct_file_url(source, ca_file, logger, call->settings);
        });
    add_logger_property(cls);
    set_public_module(cls, "sorvane.tvr_router.downloader_router");
    // The constants have to exist before the first route call, as router_settings reads them
    // without a fallback.
    bind_router_constants(m);
  }
  {
    py::module_ m = native_module(root, "tvr_router.loader_router");
    py::class_<LoaderRouter, BaseTVRRouter, std::shared_ptr<LoaderRouter>> cls(
        m, "LoaderRouter", py::dynamic_attr(),
        "Names the loader family of a local file by its extension, its JSON content and content detectors.");
    declare_constructor(cls, {}, [] { return new LoaderRouter(); });
    declare_method(
        cls, "route", {parameter("source"), extra_positional("args"), extra_keywords("kwargs")},
        [](const LoaderRouter& self, py::handle source, py::args, py::kwargs) {
          const RoutedSource routed = routed_source(source);
          // The path branch is a lambda called on the spot so that its GilRelease ends with it;
          // run_route limits its own release in the same way. In both cases the GIL is back for
          // as_result. Extra arguments are accepted but not passed on.
          const Json result = routed.path_only ? [&] {
            const auto logger = logger_of(py::cast(&self));
            GilRelease release;
            return self.route_path(routed.text, logger);
          }() : run_route(self, py::cast(&self), routed.text, Json::object());
          return as_result(result, "sorvane._native.model.loader_type", "LoaderType");
        },
        Shown{"route(self, source: Union[str, bytes, os.PathLike], *args, **kwargs) -> dict"},
        "{\"loader_type\": LoaderType} for the source.");
    declare_readonly_property(
        cls, "extension_mapping",
        [](const LoaderRouter&) {
          py::object loader_type = py::module_::import("sorvane._native.model.loader_type").attr("LoaderType");
          // A new dictionary for each access, so a caller who edits it does not change how the
          // router decides.
          py::dict mapping;
          for (const auto& [extension, kind] : LoaderRouter::extension_mapping())
            mapping[py::str(extension)] = loader_type(py::str(std::string(model::text_of(kind))));
          return mapping;
        },
        "The extensions that name a loader family by themselves.");
    declare_readonly_property(
        cls, "txt_loader", [](const LoaderRouter& self) -> const auto& { return self.txt_loader(); },
        "The text loader whose text test the router uses.");
    declare_readonly_property(
        cls, "image_loader", [](const LoaderRouter& self) -> const auto& { return self.image_loader(); },
        "The image loader whose image test the router uses.");
    bind_steps<LoaderRouter>(cls);
    // The address test needs no router: a call through the class runs it too.
    declare_static_method(cls, "_is_youtube_url", {parameter("source")},
                          [](std::string source) { return tvr_router::is_youtube_url(source); });
    add_logger_property(cls);
    set_public_module(cls, "sorvane.tvr_router.loader_router");
  }
  {
    py::module_ m = native_module(root, "tvr_router.parser_router");
    py::class_<ParserRouter, BaseTVRRouter, std::shared_ptr<ParserRouter>> cls(
        m, "ParserRouter", py::dynamic_attr(),
        "Names the parser family of an element list (a JSON file path or a list) from its first element.");
    declare_constructor(cls, {}, [] { return new ParserRouter(); });
    declare_method(
        cls, "route", {parameter("source"), extra_positional("args"), extra_keywords("kwargs")},
        [](const ParserRouter& self, py::handle source, py::args, py::kwargs) {
          HeldObjects held;
          Json source_json;
          // A path travels to the router as a JSON string and an element list as a JSON array, so
          // the JSON type is what tells the two apart from here on.
          if (PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()) || is_path_object(source)) {
            source_json = path_from_python(source, "source");
          } else {
            // Only plain data (lists, dicts, texts, numbers) is an element list; anything else
            // is an invalid structure, never an error.
            try {
              // Element records convert to JSON too, but only dictionaries are element data.
              if (py::isinstance<py::list>(source) || py::isinstance<py::tuple>(source))
                for (py::handle item : source)
                  if (!py::isinstance<py::dict>(item))
                    throw TypeError("an element must be a mapping, not " +
                                    std::string(py::str(py::type::of(item).attr("__name__"))));
              // Only the outermost items of a list or tuple were checked above. route([1]) fails
              // that check, and the message "an element must be a mapping, not int" becomes the
              // reason of an invalid-structure result. An empty list passes and is left to the
              // router.
              source_json = to_json(source);
            } catch (py::error_already_set& error) {
              // Returns a normal result dictionary, so callers see a ParserType and not an
              // exception when the data cannot be converted.
              return as_result(ParserRouter::invalid_structure(error.what(), logger_of(py::cast(&self))),
                               "sorvane._native.model.parser_type", "ParserType");
            } catch (const std::exception& error) {
              return as_result(ParserRouter::invalid_structure(error.what(), logger_of(py::cast(&self))),
                               "sorvane._native.model.parser_type", "ParserType");
            }
          }
          // Stands outside the try block: a failure during routing itself reaches the caller as an
          // exception and is not turned into an invalid structure.
          const Json result = run_route(self, py::cast(&self), source_json, Json::object());
          return as_result(result, "sorvane._native.model.parser_type", "ParserType");
        },
        Shown{"route(self, source: Union[str, bytes, os.PathLike, list], *args, **kwargs) -> dict"},
        "{\"parser_type\": ParserType} for the element list.");
    declare_readonly_property(cls, "source_type_to_parser_type", [](const ParserRouter& self) {
      py::object enum_class = py::module_::import("sorvane._native.model.parser_type").attr("ParserType");
      // Built anew from the router's own table on each access; changes to the returned dictionary
      // do not reach the router.
      py::dict out;
      for (const auto& [key, value] : self.source_type_to_parser_type())
        out[py::str(key)] = enum_class(py::str(std::string(model::text_of(value))));
      return out;
    });
    add_logger_property(cls);
    set_public_module(cls, "sorvane.tvr_router.parser_router");
  }
}

}  // namespace sorvane::bindings
