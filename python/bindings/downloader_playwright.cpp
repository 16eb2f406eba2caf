// sorvane.platform.browser: the browser layer's failure kinds; sorvane.downloader.html.
// playwright_downloader: the page downloader that renders pages in a headless browser.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/downloader_converters.hpp"
#include "common/file_path.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/saturated_int.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "platform/browser/browser_errors.hpp"
#include "sorvane/downloader/base_downloader.hpp"
#include "sorvane/downloader/html/playwright_downloader.hpp"

namespace sorvane::bindings {

namespace {

using downloader::html::PlaywrightDownloader;

// Answers true once a Python exception has been set for a browser failure, and false when the
// error is of another kind and nothing was set, so the caller can tell whether the error was
// handled here.
bool translate_browser_error(const std::exception_ptr& error) {
  namespace browser = platform::browser;
  try {
    // An exception_ptr can't be inspected directly; throwing it again lets the catch clauses sort
    // it by type.
    std::rethrow_exception(error);
  } catch (const browser::PlaywrightError& e) {
    // Looked up when an error is translated, so the module must already hold the classes that
    // bind_browser_errors copies into it.
    py::module_ m = py::module_::import("sorvane._native.platform.browser");
    // The catch takes the base type, so the more specific timeout has to be recovered here: a
    // browser TimeoutError becomes Python's "TimeoutError" from this module, any other
    // PlaywrightError becomes "Error".
    py::object cls = m.attr(dynamic_cast<const browser::TimeoutError*>(&e) ? "TimeoutError" : "Error");
    py::object instance = cls(utf8_to_text(e.what()));
    // PyErr_SetObject takes its own references, so the local objects may be released on return
    // while the error stays pending.
    PyErr_SetObject(cls.ptr(), instance.ptr());
    return true;
  } catch (...) {
    // Swallows the rethrown error so that it doesn't escape from the translator; the caller still
    // holds it through the exception_ptr.
    return false;
  }
}

// The exception classes are defined in Python and shared with the native module as the same
// objects, so an except clause matches whichever module the name was imported from. A name missing
// from the Python module's __all__ is not copied, and the translator needs both "Error" and
// "TimeoutError".
void bind_browser_errors(py::module_& root) {
  py::module_ m = native_module(root, "platform.browser");
  const py::module_ errors = py::module_::import("sorvane.platform._browser_errors");
  for (py::handle name : errors.attr("__all__")) m.attr(name) = errors.attr(name);
  add_error_translator(&translate_browser_error);
}

// A whole number comes back as a Python int, as the settings are documented.
py::object number(double value) {
  // The finite test sends NaN and infinity to the float branch. The 9e15 limit lies just under
  // 2^53, where a double still holds each whole number exactly and the cast to long long can't
  // overflow. So 30000.0 gives 30000, while 0.5 and 1e16 stay floats.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15)
    return py::int_(static_cast<long long>(value));
  return py::float_(value);
}

// Python's bool is a subclass of int and would pass PyLong_Check, so True is refused first.
// Numeric text such as "5" is refused too. No range is checked here.
double number_argument(py::handle value, const char* name) {
  if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())))
    throw TypeError(std::string(name) + " must be a number");
  return real_of(value);
}

// None is passed on as empty text rather than refused for its type; another non-str value, bytes
// included, raises TypeError before the downloader is reached.
std::string text_source(py::handle source) {
  if (source.is_none()) return "";
  if (!py::isinstance<py::str>(source)) throw TypeError("source must be a URL text");
  return source.cast<std::string>();
}

void bind_playwright_downloader(py::module_& root) {
  py::module_ m = native_module(root, "downloader.html.playwright_downloader");
  py::class_<downloader::html::PlaywrightResources, std::shared_ptr<downloader::html::PlaywrightResources>> resources(
      m, "PlaywrightResources", "The browser, context and page of one download, until they are released.");
  set_public_module(resources, "sorvane.downloader.html.playwright_downloader");
  // These attributes and the constructor's defaults below come from the same constants, so
  // changing a constant moves both together.
  m.attr("DEFAULT_TIMEOUT") = downloader::html::PLAYWRIGHT_DEFAULT_TIMEOUT;
  m.attr("DEFAULT_WAIT_UNTIL") = downloader::html::PLAYWRIGHT_DEFAULT_WAIT_UNTIL;
  m.attr("DEFAULT_MAX_RETRIES") = downloader::html::PLAYWRIGHT_DEFAULT_MAX_RETRIES;
  m.attr("DEFAULT_BACKOFF_FACTOR") = downloader::html::PLAYWRIGHT_DEFAULT_BACKOFF_FACTOR;
  // The list holds Python copies of the patterns: editing it from Python leaves the C++ collection
  // as it was.
  py::list patterns;
  for (const auto& pattern : downloader::html::NON_RETRYABLE_ERROR_PATTERNS()) patterns.append(pattern);
  m.attr("NON_RETRYABLE_ERROR_PATTERNS") = patterns;
  // Takes the class object that the translator raises, which makes catching this name work for
  // translated errors. It needs the errors bound beforehand.
  m.attr("PlaywrightError") = py::module_::import("sorvane._native.platform.browser").attr("Error");

  // The base class must already be registered with pybind11 when this runs. dynamic_attr gives
  // instances a __dict__, so Python code can set extra attributes on them.
  py::class_<PlaywrightDownloader, downloader::BaseDownloader, std::shared_ptr<PlaywrightDownloader>>
      cls(m, "PlaywrightDownloader", py::dynamic_attr(),
      "Fetches one web page through a headless Chromium (navigation retried with doubling waits) "
      "and saves the rendered HTML as a web-page JSON file.");
  declare_constructor(
      cls,
      {parameter("headless", true).means("whether the browser runs without a window"),
       parameter("timeout", downloader::html::PLAYWRIGHT_DEFAULT_TIMEOUT)
           .means("how long a navigation may take, in milliseconds"),
       parameter("wait_until", downloader::html::PLAYWRIGHT_DEFAULT_WAIT_UNTIL)
           .means("the page event a navigation waits for: 'load', 'domcontentloaded', 'networkidle' or 'commit'"),
       parameter("user_agent", py::none()).means("the browser's user agent; None or empty: the browser's own"),
       parameter("max_retries", downloader::html::PLAYWRIGHT_DEFAULT_MAX_RETRIES)
           .means("how many times a failed navigation is repeated"),
       parameter("backoff_factor", downloader::html::PLAYWRIGHT_DEFAULT_BACKOFF_FACTOR)
           .means("the wait before the first repetition, doubled for each next one, in seconds")},
      [](bool headless, py::handle timeout, std::string wait_until, std::optional<std::string> user_agent,
         py::handle max_retries, py::handle backoff_factor) {
        // Stricter than number_argument: a float is refused even when whole, so 3 is accepted but
        // 3.0 and True raise TypeError.
        if (PyBool_Check(max_retries.ptr()) || !PyLong_Check(max_retries.ptr()))
          throw TypeError("max_retries must be an integer");
        // The upper bound of 1000000 fits an int, so the narrowing cast below loses nothing.
        const std::int64_t retries = int_in_range(max_retries, "max_retries", 0, 1000000);
        return new PlaywrightDownloader(headless, number_argument(timeout, "timeout"), std::move(wait_until),
                                          std::move(user_agent), static_cast<int>(retries),
                                          number_argument(backoff_factor, "backoff_factor"));
      });
  declare_readonly_property(cls, "headless", [](const PlaywrightDownloader& self) { return self.headless(); });
  declare_readonly_property(cls, "timeout", [](const PlaywrightDownloader& self) { return number(self.timeout()); });
  declare_readonly_property(cls, "wait_until", [](const PlaywrightDownloader& self) { return self.wait_until(); });
  declare_readonly_property(cls, "user_agent", [](const PlaywrightDownloader& self) { return self.user_agent(); });
  declare_readonly_property(cls, "max_retries", [](const PlaywrightDownloader& self) { return self.max_retries(); });
  declare_readonly_property(cls, "backoff_factor",
                            [](const PlaywrightDownloader& self) { return number(self.backoff_factor()); });
  // logging.getLogger returns the same object for the same name, so handlers or levels set through
  // this property apply to the logger Python code gets by that name.
  declare_readonly_property(cls, "logger", [](const PlaywrightDownloader& self) {
    return py::module_::import("logging").attr("getLogger")(self.logger().name());
  });
  declare_method(
      cls, "download", {parameter("source"), parameter("output"), extra_keywords("kwargs")},
      [](py::object self, py::handle source, py::object output, py::kwargs kwargs) -> py::object {
        auto& downloader = self.cast<PlaywrightDownloader&>();
        const std::string source_text = text_source(source);
        const std::string output_text = path_from_python(output, "output");
        // All Python arguments are turned into C++ values before the GIL is released, since Python
        // objects must not be touched without it.
        const Json options = to_json(kwargs);
        // Declared outside the inner block so the result outlives it; the block's end takes the
        // GIL back before the paths become Python objects.
        std::optional<std::vector<std::string>> written;
        {
          // Lets other Python threads run during the download. The destructor also runs when
          // download throws, so the GIL is held again by the time the error is translated.
          GilRelease release;
          written = downloader.download(source_text, output_text, options);
        }
        return paths_to_python(*written);
      },
      "Renders the page and saves it as web-page JSON in `output` (keyword options wait_for_selector and "
      "wait_timeout in ms); returns the one path written.");
  bind_steps<PlaywrightDownloader>(cls);
  // These steps need no downloader: a call through the class runs them too.
  declare_static_method(
      cls, "_validate_source_url", {parameter("source")},
      [](py::handle source) { PlaywrightDownloader::validate_source_url(text_source(source)); },
      "ValueError unless the source has a scheme and a network location.");
  // The argument is passed through str(), so an exception object and its plain message are judged
  // alike: only the text counts, not the exception's type.
  declare_static_method(
      cls, "_is_non_retryable_playwright_error", {parameter("error")},
      [](py::handle error) { return PlaywrightDownloader::is_non_retryable_error(py::str(error).cast<std::string>()); },
      "Whether the error's text names a network failure that retrying cannot mend.");
  declare_static_method(
      cls, "_convert_to_dict", {parameter("url"), parameter("html_content")},
      [](std::string url, std::string html_content) {
        return to_python(PlaywrightDownloader::convert_to_dict(url, html_content));
      },
      "The web-page record for an address and its HTML.");
  set_public_module(cls, "sorvane.downloader.html.playwright_downloader");
}

}  // namespace

// The order matters: the downloader's binding reads "Error" from the module that
// bind_browser_errors fills, and would fail with an AttributeError if it ran first.
void bind_downloader_playwright(py::module_& root) {
  bind_browser_errors(root);
  bind_playwright_downloader(root);
}

}  // namespace sorvane::bindings
