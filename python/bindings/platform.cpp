// sorvane.platform.datastore: the result cache of pipelines and its cache keys.
// sorvane.platform.core: the retry configuration record.
// sorvane.platform.http: the kinds of HTTP failures and the answer they carry.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/errors.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/saturated_int.hpp"
#include "common/json_conversion.hpp"
#include "common/retry_binding.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/response_json.hpp"
#include "common/modules.hpp"
#include "platform/datastore/cache_key.hpp"
#include "platform/datastore/hybrid_cache.hpp"

namespace sorvane::bindings {

namespace {

using platform::datastore::HybridCache;
using platform::core::RetryConfig;

// Publishes three native submodules to Python: a result cache with its key function, a retry
// record, and HTTP answers with their failures. bind_platform at the end fills them in turn. Cache
// calls convert Python values while they hold the interpreter lock and drop it around the native
// work. Fields written to the retry record, by keyword, dict or property, pass through
// retry_config_from_fields, while reads, comparison and printing share retry_config_dump. The HTTP
// part copies Python exception classes onto its module, and the registered translator looks them
// up there by name when a C++ error has to become a Python one.
void bind_datastore(py::module_& root) {
  py::module_ m = native_module(root, "platform.datastore");
  py::class_<HybridCache, std::shared_ptr<HybridCache>> cls(
      m, "HybridCache", py::is_final(),
      "A result cache: a bounded in-memory tier over an optional SQLite file (path=None keeps "
      "entries in memory only). `ttl` is in seconds.");
  declare_constructor(cls,
                      {parameter("path", py::none())
                           .means("the SQLite file that keeps entries across runs; None: entries live in memory only"),
                       parameter("memory_entries", 1024).means("how many entries the in-memory tier holds at most")},
                      [](std::optional<PathArgument> path, std::size_t memory_entries) {
                        // Stays empty when Python passes None, which gives the memory-only cache.
                        // The path is converted before GilRelease, because the argument comes from
                        // Python and may be read only under the interpreter lock.
                        std::optional<std::filesystem::path> file;
                        if (path) file = path_from_python(*path, "path");
                        GilRelease release;
                        return new HybridCache(std::move(file), memory_entries);
                      });
  declare_method(
      cls, "retrieve", {parameter("key")},
      [](HybridCache& self, const std::string& key) -> py::object {
        // Declared outside the inner block so that the result outlives it. The block's end takes
        // the interpreter lock back, which to_python needs to build objects.
        std::optional<Json> value;
        {
          GilRelease release;
          value = self.retrieve(key);
        }
        return value ? to_python(*value) : py::none();
      },
      "The value stored under the key (a new copy each time), or None.");
  declare_method(
      cls, "store", {parameter("key"), parameter("value"), parameter("ttl", py::none())},
      [](HybridCache& self, const std::string& key, py::handle value, std::optional<std::int64_t> ttl) {
        // Converting first matters twice: to_json reads Python objects and so needs the lock, and
        // a value it refuses throws before the cache is touched. The native store then works on
        // the JSON copy alone.
        const Json json = to_json(value);
        GilRelease release;
        self.store(key, json, ttl);
      },
      "Keeps a copy of the value under the key for `ttl` seconds (None: until replaced).");
  declare_method(
      cls, "close", {},
      [](HybridCache& self) {
        GilRelease release;
        self.close();
      },
      "Releases the cache's file and memory now; later calls raise ValueError. Closing again does nothing.");
  // The cache itself (the very object: the binding library finds it by its address).
  declare_method(cls, "__enter__", {}, [](HybridCache& self) { return &self; });
  declare_method(
      cls, "__exit__", {parameter("exc_type"), parameter("exc_value"), parameter("traceback")},
      [](HybridCache& self, py::object, py::object, py::object) {
        GilRelease release;
        self.close();
        return false;
      },
      "Closes the cache; an exception of the block goes on.");
  set_public_module(cls, "sorvane.platform.datastore");

  set_public_module(declare_function(
                        m, "generate_cache_key", {parameter("source"), parameter("prefix")},
                        [](std::string source, std::string prefix) {
                          return platform::datastore::generate_cache_key(source, prefix);
                        },
                        "The cache key of a source processed as the prefix describes."),
                    "sorvane.platform.datastore");
}



// Field values of a RetryConfig from keyword arguments or a dict; ValueError for an unknown
// field or a value of the wrong kind.
RetryConfig retry_config_from_fields(const py::dict& fields, RetryConfig config = RetryConfig()) {
  // config is the function's own copy, so a field that throws half way leaves the caller's record
  // as it was. Fields not named in the dict keep the value config came with: the defaults for the
  // constructor and model_validate, the present values for model_copy and the property setters.
  for (auto [key, value] : fields) {
    const std::string name = py::str(key).cast<std::string>();
    // Python's bool is a subclass of int, so PyLong_Check accepts True; without the bool test
    // first, base_delay=True would pass as 1. Integers and floats both go on to real_of.
    auto number = [&](const char* field) {
      if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())))
        throw ValueError(std::string("RetryConfig.") + field + " must be a number, not " + py::repr(value).cast<std::string>());
      return real_of(value);
    };
    if (name == "max_retries") {
      // Stricter than number(): a float is refused too, so 3.0 raises instead of being cut to 3.
      if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
        throw ValueError("RetryConfig.max_retries must be an integer, not " + py::repr(value).cast<std::string>());
      // The bounds 0 and 1000000 fit in an int, so the cast loses nothing.
      config.max_retries = static_cast<int>(int_in_range(value, "RetryConfig.max_retries", 0, 1000000));
    } else if (name == "base_delay") {
      config.base_delay = number("base_delay");
    } else if (name == "max_delay") {
      config.max_delay = number("max_delay");
    } else if (name == "jitter") {
      // Takes a real bool alone; 0 and 1 raise, as does any other object that merely has a truth
      // value.
      if (!PyBool_Check(value.ptr())) throw ValueError("RetryConfig.jitter must be a bool, not " + py::repr(value).cast<std::string>());
      config.jitter = value.cast<bool>();
    } else if (name == "timeout") {
      // None clears the limit. It has to be tested before number() runs, which would refuse None
      // as not a number.
      config.timeout = value.is_none() ? std::nullopt : std::optional<double>(number("timeout"));
    } else if (name == "retry_on_exceptions") {
      config.retry_on_exceptions = exception_classes_from_python(value);
    } else {
      // A misspelt name raises instead of being skipped: max_retry=3 would otherwise leave
      // max_retries at its old value without a word.
      throw ValueError("RetryConfig has no field '" + name + "'");
    }
  }
  // Runs once after the loop, so fields given together are judged in their final combination and
  // their order in the dict does not matter to the check.
  config.validate();
  return config;
}

// Property reads, __eq__ and __repr__ all work from this dict, so a field left out here would be
// missing from each of them. Insertion order fixes the order that model_dump and __repr__ show.
py::dict retry_config_dump(const RetryConfig& config) {
  py::dict out;
  out["max_retries"] = config.max_retries;
  out["base_delay"] = config.base_delay;
  out["max_delay"] = config.max_delay;
  out["jitter"] = config.jitter;
  // Both arms are wrapped as py::object because the conditional operator needs one common type,
  // and a float and None have none of their own.
  out["timeout"] = config.timeout ? py::object(py::float_(*config.timeout)) : py::object(py::none());
  out["retry_on_exceptions"] = exception_classes_to_python(config.retry_on_exceptions);
  return out;
}

void bind_core(py::module_& root) {
  py::module_ m = native_module(root, "platform.core");
  py::class_<RetryConfig> cls(m, "RetryConfig",
                              "How a component repeats failed calls: `max_retries` repetitions after the first "
                              "attempt, waits from `base_delay` growing up to `max_delay` seconds (with random "
                              "jitter when `jitter`), `timeout` seconds per request (None: no limit), and the "
                              "exception classes `retry_on_exceptions` that count as transient.");
  declare_constructor(cls, {extra_keywords("kwargs")},
                      [](py::kwargs kwargs) { return new RetryConfig(retry_config_from_fields(kwargs)); });
  declare_static_method(
      cls, "model_validate", {parameter("obj")},
      [](py::handle fields) {
        // A RetryConfig comes back as a copy, without another validation; changing the result
        // leaves the argument alone.
        if (py::isinstance<RetryConfig>(fields)) return fields.cast<RetryConfig>();
        if (!py::isinstance<py::dict>(fields))
          throw ValueError("RetryConfig.model_validate needs a dict, not " +
                           py::type::handle_of(fields).attr("__name__").cast<std::string>());
        return retry_config_from_fields(py::reinterpret_borrow<py::dict>(fields));
      },
      "A new record from a dict of fields (ValueError for an unknown field or a bad value).");
  declare_method(
      cls, "model_copy", {parameter("update", py::none()), parameter("deep", false)},
      [](const RetryConfig& self, py::object update, bool) {
        // The `deep` argument is accepted and has no effect. Without an update the copy skips
        // validation; with one, py::dict also accepts what Python's dict() does, such as a list of
        // pairs, and the merged record is checked as a whole.
        if (update.is_none()) return RetryConfig(self);
        return retry_config_from_fields(py::dict(update), self);
      },
      "A copy with the fields in `update` replaced.");
  declare_method(cls, "model_dump", {}, &retry_config_dump, "The fields as a dict, in declaration order.");
  // A read dumps the whole record and picks one entry. A write sends a one-entry dict through the
  // same checks as the constructor, and self is assigned only once they pass, so a refused value
  // changes nothing. The inner lambdas copy the name pointer because they outlive this call; it
  // points at string literals, which last for the whole run.
  auto field = [&](const char* name) {
    declare_property(
        cls, name, [name](const RetryConfig& self) { return py::object(retry_config_dump(self)[name]); },
        [name](RetryConfig& self, py::object value) {
          py::dict update;
          update[name] = value;
          self = retry_config_from_fields(update, self);
        });
  };
  // Each name must match both a key of retry_config_dump and a branch of retry_config_from_fields,
  // or reading or writing the property raises.
  for (const char* name : {"max_retries", "base_delay", "max_delay", "jitter", "timeout", "retry_on_exceptions"}) field(name);
  declare_method(cls, "__eq__", {parameter("other")}, [](const RetryConfig& self, py::handle other) -> py::object {
    // NotImplemented lets Python ask the other operand and then fall back to identity, so
    // comparing with a foreign object normally gives False and not an error.
    if (!py::isinstance<RetryConfig>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(retry_config_dump(self).equal(retry_config_dump(other.cast<RetryConfig>())));
  });
  // Gives text such as RetryConfig(max_retries=3, base_delay=1.0, ...): names by str, values by
  // repr, with a comma before each field but the first.
  declare_method(cls, "__repr__", {}, [](const RetryConfig& self) {
    std::string out = "RetryConfig(";
    bool first = true;
    for (auto [key, value] : retry_config_dump(self)) {
      if (!first) out += ", ";
      out += py::str(key).cast<std::string>();
      out += '=';
      out += py::repr(value).cast<std::string>();
      first = false;
    }
    return out + ")";
  });
  set_public_module(cls, "sorvane.platform.core");
}

// The names returned here are looked up as attributes of the native module by
// translate_http_error, so each must be among those bind_http copies there. A kind without its own
// case becomes the general RequestException.
const char* http_exception_name(platform::http::RequestError::Kind kind) {
  using Kind = platform::http::RequestError::Kind;
  switch (kind) {
    case Kind::Connection: return "ConnectError";
    case Kind::ConnectTimeout: return "ConnectTimeout";
    case Kind::Timeout: return "ReadTimeout";
    case Kind::Protocol: return "ProtocolError";
    case Kind::RetryExhausted: return "RetryError";
    case Kind::TooManyRedirects: return "TooManyRedirects";
    case Kind::InvalidUrl: return "InvalidURL";
    case Kind::BodyTooLarge: return "ResponseTooLarge";
    default: return "RequestException";
  }
}

// Copies because the answer belongs to a C++ exception that ends with its handler, while the
// Python exception may keep its response for much longer.
py::object response_to_python(const platform::http::Response& response) {
  return py::cast(response, py::return_value_policy::copy);
}

// Returns true once a Python error is set, and false with none set when the exception is not one
// of these kinds.
bool translate_http_error(const std::exception_ptr& error) {
  namespace http = platform::http;
  py::module_ m = py::module_::import("sorvane._native.platform.http");
  // Builds the instance first, so that the `response` keyword reaches its constructor, and then
  // raises that very object under its own type. PyErr_SetObject takes its own references, so the
  // local one may go.
  auto raise = [&](const char* name, const std::string& message, py::object response) {
    py::object exception = m.attr(name)(utf8_to_text(message), py::arg("response") = response);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    return true;
  };
  try {
    // An exception_ptr shows its type only when rethrown. The first matching clause wins, so a
    // clause for a derived class has to stand before the one for its base.
    std::rethrow_exception(error);
  } catch (const http::HTTPError& e) {
    return raise("HTTPStatusError", e.what(), response_to_python(e.response()));
  } catch (const http::SSLError& e) {
    return raise("SSLError", e.what(), py::none());
  } catch (const http::RequestError& e) {
    return raise(http_exception_name(e.kind()), e.what(), py::none());
  } catch (const http::JSONDecodeError& e) {
    // Passes the class and a text, so Python makes the instance from the message alone; this kind
    // carries no response.
    PyErr_SetObject(m.attr("JSONDecodeError").ptr(), utf8_to_text(e.what()).ptr());
    return true;
  } catch (...) {
    return false;
  }
}

void bind_http(py::module_& root) {
  namespace http = platform::http;
  py::module_ m = native_module(root, "platform.http");
  // The failure kinds are Python classes (callers subclass and catch them as such); the native
  // module offers them beside the answer they carry.
  const py::module_ errors = py::module_::import("sorvane.platform._http_errors");
  // The same class objects become reachable under both modules, so an except clause works with
  // either name. They must be in place before an error can be translated.
  for (py::handle name : errors.attr("__all__")) m.attr(name) = errors.attr(name);

  py::class_<http::Response> response(m, "Response", "An HTTP answer: status, final address, headers and body.");
  declare_readonly_property(response, "status_code", [](const http::Response& r) { return r.status; });
  declare_readonly_property(response, "reason", [](const http::Response& r) { return r.reason; });
  declare_readonly_property(response, "url", [](const http::Response& r) { return r.url; });
  declare_readonly_property(response, "headers", [](const http::Response& r) {
    // A dict keeps one value per name: of two Set-Cookie headers spelled alike, the later one
    // remains. __getstate__ keeps the full list instead.
    py::dict out;
    for (const auto& header : r.headers) out[py::str(header.name)] = header.value;
    return out;
  });
  declare_readonly_property(response, "content", [](const http::Response& r) { return py::bytes(r.body); });
  declare_readonly_property(response, "text", [](const http::Response& r) {
    // Decodes as UTF-8 whatever charset the headers declare; invalid bytes become U+FFFD instead
    // of raising. The call returns a new reference, hence the steal.
    return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(r.body.data(), static_cast<Py_ssize_t>(r.body.size()), "replace"));
  });
  declare_method(
      response, "json", {}, [](const http::Response& r) { return to_python(http::response_json(r)); },
      "The body parsed as JSON (JSONDecodeError when it is not JSON).");
  declare_method(response, "__repr__", {},
                 [](const http::Response& r) { return "<Response [" + std::to_string(r.status) + "]>"; });
  // An HTTPStatusError carries its answer into another process: the answer pickles as its bytes.
  declare_method(response, "__getstate__", {}, [](const http::Response& r) {
    // Texts travel as bytes, so an answer that is not valid UTF-8 still pickles. The order status,
    // reason, url, headers, body is what the restoring constructor below reads by index.
    py::list headers;
    for (const auto& header : r.headers) headers.append(py::make_tuple(py::bytes(header.name), py::bytes(header.value)));
    return py::make_tuple(r.status, py::bytes(r.reason), py::bytes(r.url), headers, py::bytes(r.body));
  });
  // The binding library's own constructor makes the native part of the bare object that
  // unpickling made; it is kept for __setstate__ alone, and the class keeps the __init__ it had
  // (none that makes a Response).
  const py::object no_constructor = response.attr("__dict__")["__init__"];
  response.def(py::init([](py::tuple state) {
    constexpr const char* kNotAResponse = "Response: the pickled state is not one of a Response";
    if (state.size() != 5) throw py::value_error(kNotAResponse);
    http::Response r;
    // A state whose items are of other types is refused as a whole, in our words.
    try {
      r.status = state[0].cast<long>();
      r.reason = state[1].cast<std::string>();
      r.url = state[2].cast<std::string>();
      for (py::handle header : state[3].cast<py::list>()) {
        auto pair = header.cast<py::tuple>();
        // This value_error is not a cast_error, so it passes the handler below unchanged.
        if (pair.size() != 2) throw py::value_error(kNotAResponse);
        r.headers.push_back({pair[0].cast<std::string>(), pair[1].cast<std::string>()});
      }
      r.body = state[4].cast<std::string>();
    } catch (const py::cast_error&) {
      throw py::value_error(kNotAResponse);
    }
    return r;
  }));
  // The class dict holds the new __init__ wrapped as an instance method; the function inside takes
  // the object as a plain first argument. It has to be fetched before the next statement replaces
  // __init__, and is borrowed because the macro hands out no reference of its own.
  const py::object fill = py::reinterpret_borrow<py::object>(
      PyInstanceMethod_GET_FUNCTION(py::object(response.attr("__dict__")["__init__"]).ptr()));
  py::setattr(response, "__init__", no_constructor);
  declare_method(response, "__setstate__", {parameter("state")},
                 [fill](py::object self, py::tuple state) { fill(self, state); });
  // Made and filled by the pickled state under every protocol (the old ones would otherwise
  // make the bare base object).
  declare_method(response, "__reduce__", {}, [](py::handle self) {
    // __newobj__ calls __new__ on the object's own type, so a subclass comes back as itself;
    // pickle then passes the third item to __setstate__.
    py::object make = py::module_::import("copyreg").attr("__newobj__");
    return py::make_tuple(make, py::make_tuple(py::type::handle_of(self)), self.attr("__getstate__")());
  });
  set_public_module(response, "sorvane.platform.http");
  add_error_translator(&translate_http_error);
}

}  // namespace

void bind_platform(py::module_& root) {
  bind_datastore(root);
  bind_core(root);
  bind_http(root);
}

}  // namespace sorvane::bindings
