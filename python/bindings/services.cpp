// sorvane.converter, sorvane.housekeeping, sorvane.request_handler, sorvane.response_handler:
// the abstract service interfaces that hosts implement. Python subclasses implement them; the
// trampolines let native callers reach those implementations.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "common/file_path.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "sorvane/converter/base_converter.hpp"
#include "sorvane/housekeeping/base_housekeeping.hpp"
#include "sorvane/request_handler/base_request_handler.hpp"
#include "sorvane/response_handler/base_response_handler.hpp"

namespace sorvane::bindings {

namespace {

using converter::BaseConverter;
using housekeeping::BaseHouseKeeping;
using request_handler::BaseRequestHandler;
using response_handler::BaseResponseHandler;

// Named options of a native call as the keyword arguments of the Python implementation.
py::kwargs options_to_kwargs(const Json& options) {
  // Needs the GIL, since it builds Python objects. Each member of the object becomes one keyword,
  // so {"path": "a.pdf", "tries": 2} calls the Python side with path="a.pdf", tries=2.
  py::kwargs kwargs;
  // Anything but a JSON object, null included, carries no names and gives empty kwargs instead of
  // an error.
  if (options.is_object())
    for (auto it = options.begin(); it != options.end(); ++it) kwargs[py::str(it.key())] = to_python(it.value());
  return kwargs;
}

// Native code that holds a BaseConverter pointer lands here on a virtual call, and the call is
// passed on to the Python method named "convert". The other trampolines below follow the same
// pattern.
class PyBaseConverter : public BaseConverter {
 public:
  void convert(const std::string& path_input, const std::string& path_output) override {
    // Taken before anything else because the path arguments of the next call are already Python
    // objects; native callers may arrive on a thread that does not hold the GIL.
    GilAcquire gil;
    // Whatever the Python method returns is dropped, as the native signature has no result.
    call_implementation<BaseConverter>(this, "convert", path_to_python(path_input), path_to_python(path_output));
  }
};

class PyBaseHouseKeeping : public BaseHouseKeeping {
 public:
  void housekeeping(const std::string& folder_path) override {
    GilAcquire gil;
    call_implementation<BaseHouseKeeping>(this, "housekeeping", path_to_python(folder_path));
  }
};

class PyBaseRequestHandler : public BaseRequestHandler {
 public:
  // The only trampoline here that hands a result back, so a native caller sees either a text or
  // nullopt.
  std::optional<std::string> handle_request(const Json& options) override {
    GilAcquire gil;
    // `result` is declared after `gil` and is therefore destroyed before it, so the Python object
    // it may hold is let go while the GIL is still held.
    const auto result = call_implementation<BaseRequestHandler>(this, "handle_request", **options_to_kwargs(options));
    if (!result) return std::nullopt;
    // A Python None turns into nullopt and a str into its text; a value that converts to neither,
    // such as a list, makes the cast throw.
    return result->cast<std::optional<std::string>>();
  }
};

class PyBaseResponseHandler : public BaseResponseHandler {
 public:
  // The three outcomes differ only in the Python method they reach. Each name must stay equal to
  // the one declared in bind_response_handler, because the method is looked up by this text.
  void handle_success_response(const Json& options) override { dispatch("handle_success_response", options); }
  void handle_deleted_response(const Json& options) override { dispatch("handle_deleted_response", options); }
  void handle_failed_response(const Json& options) override { dispatch("handle_failed_response", options); }

 private:
  // Takes the GIL before the options are converted, so the public handlers need not hold it.
  // Results of the Python methods are ignored.
  void dispatch(const char* name, const Json& options) {
    GilAcquire gil;
    call_implementation<BaseResponseHandler>(this, name, **options_to_kwargs(options));
  }
};

// The interface's own declaration of an operation that takes named options only: no effect and
// no result.
py::object no_effect(py::object, py::kwargs) { return py::none(); }

void bind_converter(py::module_& root) {
  py::module_ m = native_module(root, "converter.base_converter");
  py::class_<BaseConverter, PyBaseConverter> cls(m, "BaseConverter", py::metaclass(native_base_metaclass()), "A document converter that a host provides.");
  // Builds the trampoline, not the plain interface: without it a virtual call from native code
  // would have no way into the Python subclass.
  declare_constructor(cls, {}, [] { return new PyBaseConverter(); });
  // The interface's own body does nothing and returns None, so a subclass that calls
  // super().convert(...) gets no conversion from it.
  declare_method(
      cls, "convert", {parameter("path_input"), parameter("path_output")},
      [](py::object, PathArgument, PathArgument) { return py::none(); },
      "Converts the document at path_input and writes the result to path_output.");
  set_public_module(cls, "sorvane.converter.base_converter");
  // Comes after the declaration above, and the name listed must match it. An operation added to
  // the interface has to be added here as well.
  enforce_abstract_methods(cls, {"convert"});
}

void bind_housekeeping(py::module_& root) {
  py::module_ m = native_module(root, "housekeeping.base_housekeeping");
  py::class_<BaseHouseKeeping, PyBaseHouseKeeping> cls(m, "BaseHouseKeeping", py::metaclass(native_base_metaclass()), "Housekeeping of a working folder.");
  declare_constructor(cls, {}, [] { return new PyBaseHouseKeeping(); });
  declare_method(
      cls, "housekeeping", {parameter("folder_path")}, [](py::object, PathArgument) { return py::none(); },
      "Performs housekeeping tasks on the folder at folder_path.");
  set_public_module(cls, "sorvane.housekeeping.base_housekeeping");
  enforce_abstract_methods(cls, {"housekeeping"});
}

void bind_request_handler(py::module_& root) {
  py::module_ m = native_module(root, "request_handler.base_request_handler");
  py::class_<BaseRequestHandler, PyBaseRequestHandler> cls(m, "BaseRequestHandler", py::metaclass(native_base_metaclass()),
                                                           "Accepts document-processing requests.");
  declare_constructor(cls, {}, [] { return new PyBaseRequestHandler(); });
  // Declared with keywords only, which matches how PyBaseRequestHandler::handle_request spreads
  // the options; a Python override should accept **kwargs or the names its callers send.
  declare_method(cls, "handle_request", {extra_keywords("kwargs")}, &no_effect,
                 "Handles one request described by the named options; returns an optional result.");
  set_public_module(cls, "sorvane.request_handler.base_request_handler");
  enforce_abstract_methods(cls, {"handle_request"});
}

void bind_response_handler(py::module_& root) {
  py::module_ m = native_module(root, "response_handler.base_response_handler");
  py::class_<BaseResponseHandler, PyBaseResponseHandler> cls(m, "BaseResponseHandler", py::metaclass(native_base_metaclass()),
                                                             "Reacts to the outcome of processing a document.");
  declare_constructor(cls, {}, [] { return new PyBaseResponseHandler(); });
  declare_method(cls, "handle_success_response", {extra_keywords("kwargs")}, &no_effect,
                 "Handles a success response: a document was indexed.");
  declare_method(cls, "handle_deleted_response", {extra_keywords("kwargs")}, &no_effect,
                 "Handles a deleted response: a document was deleted.");
  declare_method(cls, "handle_failed_response", {extra_keywords("kwargs")}, &no_effect,
                 "Handles a failed response: indexing or deleting failed.");
  set_public_module(cls, "sorvane.response_handler.base_response_handler");
  // All three outcomes are listed, so an implementation is expected to cover success, deletion and
  // failure, even if a method of it does nothing.
  enforce_abstract_methods(cls, {"handle_success_response", "handle_deleted_response", "handle_failed_response"});
}

}  // namespace

// None of the four binders uses a class that another one registers; each adds its interface to a
// submodule of its own under `root`.
void bind_services(py::module_& root) {
  bind_converter(root);
  bind_housekeeping(root);
  bind_request_handler(root);
  bind_response_handler(root);
}

}  // namespace sorvane::bindings
