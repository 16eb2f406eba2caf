#pragma once
// Image-to-caption converters written in Python, as the core's converter contract. Their
// `convert` is a coroutine; during one captioning run every call goes to one event loop of the
// run's own, in a thread of its own, so the host's coroutines share a loop as they expect, and
// a caller that already runs a loop of its own is never touched.

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "platform/multimodal/image_to_caption.hpp"
#include "base/errors.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A converter result read from what a Python converter's `convert` returned: `result` (text)
// and `metadata` (a record with model_dump, a dictionary, or none).
inline platform::multimodal::TextResult caption_result_from_python(py::handle value) {
  if (py::isinstance<platform::multimodal::TextResult>(value)) return value.cast<platform::multimodal::TextResult>();
  if (!py::hasattr(value, "result"))
    throw TypeError(std::string("convert returned ") + Py_TYPE(value.ptr())->tp_name + ", expected TextResult");
  platform::multimodal::TextResult out;
  py::object result = value.attr("result");
  if (!PyUnicode_Check(result.ptr()))
    throw TypeError("the caption result must be text, not " +
                    py::type::handle_of(result).attr("__name__").cast<std::string>());
  out.result = result.cast<std::string>();
  py::object metadata = py::getattr(value, "metadata", py::none());
  if (py::hasattr(metadata, "model_dump")) metadata = metadata.attr("model_dump")();
  if (!metadata.is_none()) {
    out.metadata = to_json(metadata);
    if (!out.metadata.is_object()) throw TypeError("the caption result's metadata must be a mapping");
  }
  return out;
}

inline py::dict caption_options_to_python(const Json& options) {
  py::dict kwargs;
  if (options.is_object())
    for (auto it = options.begin(); it != options.end(); ++it) kwargs[utf8_to_text(it.key())] = to_python(it.value());
  return kwargs;
}

// Calls of one run on the run's own event loop thread.
class PythonCaptionSession : public platform::multimodal::CaptionSession {
 public:
  explicit PythonCaptionSession(py::object converter) {
    GilAcquire gil;
    converter_ = std::move(converter);
    loop_ = call_host([] { return py::module_::import("sorvane.utils.async_utils").attr("_LoopThread")(); });
  }
  ~PythonCaptionSession() override {
    GilAcquire gil;
    try {
      loop_.attr("close")();
    } catch (py::error_already_set&) {
      // Closing only cancels what is left; nothing to report.
    }
    loop_ = py::object();
    converter_ = py::object();
  }
  platform::multimodal::TextResult convert(const std::string& image_source, const Json& options) override {
    GilAcquire gil;
    return call_host([&] {
      py::object result = loop_.attr("call")(converter_.attr("convert"), py::str(image_source),
                                             **caption_options_to_python(options));
      return caption_result_from_python(result);
    });
  }

  // The call is scheduled on the run's loop at once: calls started one after another begin
  // there in that order.
  std::unique_ptr<platform::multimodal::PendingCaption> start(const std::string& image_source,
                                                              const Json& options) override {
    GilAcquire gil;
    auto done = std::make_shared<Done>();
    py::object future = call_host([&] {
      py::object submitted =
          loop_.attr("submit")(converter_.attr("convert"), py::str(image_source), **caption_options_to_python(options));
      submitted.attr("add_done_callback")(py::cpp_function([done](py::handle) { done->set(); }));
      return submitted;
    });
    return std::make_unique<Pending>(std::move(future), std::move(done));
  }

 private:
  // Set by the future once the call has ended, so a waiting worker needs no GIL until then.
  class Done {
   public:
    void set() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      ended_.notify_all();
    }
    void wait() {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_.wait(lock, [&] { return done_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
  };

  class Pending : public platform::multimodal::PendingCaption {
   public:
    Pending(py::object future, std::shared_ptr<Done> done) : future_(std::move(future)), done_(std::move(done)) {}
    ~Pending() override {
      GilAcquire gil;
      future_ = py::object();
    }
    platform::multimodal::TextResult result() override {
      if (PyGILState_Check()) {
        GilRelease release;  // the call runs on the loop's thread, which needs it
        done_->wait();
      } else {
        done_->wait();
      }
      GilAcquire gil;
      return call_host([&] { return caption_result_from_python(future_.attr("result")()); });
    }

   private:
    py::object future_;
    std::shared_ptr<Done> done_;
  };

  py::object converter_;
  py::object loop_;
};

// One call of `convert` (a converter's method) outside a run: the coroutine runs to completion
// through the host's runner.
inline platform::multimodal::TextResult convert_with_python_caption(py::handle convert, const std::string& source,
                                                                    const Json& options) {
  GilAcquire gil;
  return call_host([&] {
    py::object awaitable = convert(py::str(source), **caption_options_to_python(options));
    py::object result =
        py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(std::move(awaitable));
    return caption_result_from_python(result);
  });
}

// Any object with a `convert` coroutine method, taken by what it offers.
class PythonObjectImageToCaption : public platform::multimodal::BaseImageToCaption {
 public:
  explicit PythonObjectImageToCaption(py::object object) : object_(std::move(object)) {}
  ~PythonObjectImageToCaption() override {
    GilAcquire gil;
    object_ = py::object();
  }
  platform::multimodal::TextResult convert(const std::string& source, const Json& options) override {
    GilAcquire gil;
    return convert_with_python_caption(object_.attr("convert"), source, options);
  }
  std::unique_ptr<platform::multimodal::CaptionSession> open_session() override {
    GilAcquire gil;
    return std::make_unique<PythonCaptionSession>(object_);
  }
  const py::object& object() const { return object_; }

 private:
  py::object object_;
};

// A native converter (or a Python subclass of the base) kept alive with its Python object;
// any other object is wrapped.
inline std::shared_ptr<platform::multimodal::BaseImageToCaption> image_to_caption_of(py::object object) {
  using platform::multimodal::BaseImageToCaption;
  if (py::isinstance<BaseImageToCaption>(object)) {
    auto* raw = object.cast<BaseImageToCaption*>();
    auto keeper = std::make_shared<py::object>(std::move(object));
    return std::shared_ptr<BaseImageToCaption>(raw, [keeper](BaseImageToCaption*) mutable {
      GilAcquire gil;
      *keeper = py::object();
    });
  }
  if (!py::hasattr(object, "convert")) throw TypeError("image_to_caption must have a convert coroutine method");
  return std::make_shared<PythonObjectImageToCaption>(std::move(object));
}

}  // namespace sorvane::bindings
