#pragma once
// The host's validator input as the core reads it: a native view whose stream reads through the
// host's file object (or, for a plain file, its descriptor), and the converters that carry an
// input to a replaced step of a validator and back.

#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/record_class.hpp"
#include "common/record_converters.hpp"
#include "base/errors.hpp"
#include "sorvane/validator/model/input_stream.hpp"
#include "sorvane/validator/model/validator_input.hpp"

namespace sorvane::bindings {

namespace py = pybind11;
using validator::model::InputStream;
using validator::model::ValidatorInput;

// The input's stream as the core reads it. Called without the interpreter lock; takes it for
// every call into the host's file object. For a plain file opened for reading by the host
// (io.BufferedReader or io.FileIO on a regular file), reads go to the descriptor at the
// tracked position instead, and `sync` moves the file object to the final position.
class PythonStream : public InputStream {
 public:
  // `record` is the host's input whose file this is; `through_file_object` keeps every call on
  // the file object (for a view whose end no one hands back to it).
  PythonStream(py::object record, py::object file, bool through_file_object = false)
      : record_(std::move(record)), file_(std::move(file)) {
    if (through_file_object) return;
    try {
      py::module_ io = py::module_::import("io");
      py::handle type = py::type::handle_of(file_);
      if (!type.is(io.attr("BufferedReader")) && !type.is(io.attr("FileIO"))) return;
      if (py::bool_(file_.attr("closed"))) return;
      const int fd = file_.attr("fileno")().cast<int>();
      struct stat info;
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
      position_ = file_.attr("tell")().cast<int64_t>();
      fd_ = fd;
    } catch (py::error_already_set&) {
      fd_ = -1;  // anything unusual: every call goes through the file object
    }
  }

  ~PythonStream() override {
    GilAcquire gil;
    file_ = py::object();
    record_ = py::object();
  }

  size_t read(char* buffer, size_t size) override {
    if (fd_ >= 0) {
      for (;;) {
        const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(position_));
        if (got >= 0) {
          position_ += got;
          moved_ = true;
          return static_cast<size_t>(got);
        }
        if (errno != EINTR) throw OSError(errno, path_text());
      }
    }
    GilAcquire gil;
    py::object data = file_.attr("read")(size);
    if (data.is_none()) return 0;
    if (!PyObject_CheckBuffer(data.ptr()))
      throw py::type_error("a bytes-like object is required, not '" + type_name_of(data) + "'");
    py::buffer_info view = py::reinterpret_borrow<py::buffer>(data).request();
    const auto length = static_cast<size_t>(view.size * view.itemsize);
    if (length > size) throw ValueError("read() returned more bytes than were asked for");
    std::memcpy(buffer, view.ptr, length);
    return length;
  }

  int64_t seek(int64_t offset, int whence) override {
    if (fd_ >= 0) {
      int64_t base = 0;
      if (whence == SEEK_CUR) {
        base = position_;
      } else if (whence == SEEK_END) {
        struct stat info;
        if (::fstat(fd_, &info) != 0) throw OSError(errno, path_text());
        base = info.st_size;
      }
      const int64_t target = base + offset;
      if (target < 0) throw ValueError("negative seek position " + std::to_string(target));
      position_ = target;
      moved_ = true;
      return position_;
    }
    GilAcquire gil;
    py::object result = file_.attr("seek")(offset, whence);
    if (PyLong_Check(result.ptr())) return result.cast<int64_t>();
    return file_.attr("tell")().cast<int64_t>();
  }

  bool closed() const override {
    GilAcquire gil;
    return py::bool_(file_.attr("closed"));
  }

  void close() override {
    GilAcquire gil;
    file_.attr("close")();
  }

  std::optional<std::string> name() const override {
    GilAcquire gil;
    py::object value = py::getattr(file_, "name", py::none());
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr())) return std::nullopt;
    return path_from_python(value, "name");
  }

  // With the interpreter lock held: the file object takes the position the reads reached.
  void sync() {
    if (fd_ < 0 || !moved_) return;
    moved_ = false;
    file_.attr("seek")(position_);
  }

  // With the interpreter lock held: the host's input, for host code that reads the file itself.
  // The file object takes the position reached, and every later call goes through it, so the
  // positions the host and the core see stay one.
  py::object hand_over() {
    sync();
    fd_ = -1;
    return record_;
  }

 private:
  std::string path_text() const {
    auto path = name();
    return path ? *path : std::string();
  }

  py::object record_;
  py::object file_;
  int fd_ = -1;
  int64_t position_ = 0;
  bool moved_ = false;
};

enum Needs : unsigned { NAME = 1, EXTENSION = 2, SIZE = 4, STREAM = 8 };

struct NativeInput {
  ValidatorInput input;
  std::shared_ptr<PythonStream> stream;
};

// The parts of the host's input `record` that `needs` names, as the core reads them; with
// `through_file_object`, a stream that never bypasses the host's file object.
NativeInput native_input(py::handle record, unsigned needs, bool through_file_object = false);

// A text field as the core keeps host text: a name that is not UTF-8 keeps its bytes.
std::string text_of(py::handle value);

template <>
inline constexpr bool converted_by_value<ValidatorInput> = true;

// An input handed to one of our steps by the host: every field, its stream read through the
// host's file object.
template <>
struct Converter<ValidatorInput> {
  static std::string annotation() { return "ValidatorInput"; }
  static bool load(py::handle value, std::optional<ValidatorInput>& out) {
    if (!py::hasattr(value, "file") || !py::hasattr(value, "name") || !py::hasattr(value, "extension")) return false;
    out.emplace(native_input(value, NAME | EXTENSION | STREAM, true).input);
    return true;
  }
};

// An input handed to a host's replacement of a step: the host's own input it was made from.
template <>
struct HostValue<ValidatorInput> {
  static py::object of(const ValidatorInput& input) {
    auto* stream = dynamic_cast<PythonStream*>(input.file.get());
    if (!stream) throw TypeError("a validator input made without a host file cannot be handed to the host");
    return stream->hand_over();
  }
};

}  // namespace sorvane::bindings
