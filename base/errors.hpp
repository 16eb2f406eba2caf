#pragma once
// The library's one exception hierarchy. The Python bindings map each kind once onto the
// matching Python exception (KeyError, ValueError, TypeError, ...).

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required key is missing; `key()` is the key itself (Python: KeyError(key)).
class KeyError : public Error {
 public:
  explicit KeyError(std::string key) : Error("'" + key + "'"), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 protected:
  // what() is `message` instead of the quoted key.
  KeyError(std::string key, std::string message) : Error(std::move(message)), key_(std::move(key)) {}

 private:
  std::string key_;
};

// A required key is missing, told in a sentence that says where (Python: an exception that is
// both a KeyError and a ValueError, whose str() is the sentence rather than the quoted key).
class MissingKeyError : public KeyError {
 public:
  MissingKeyError(std::string key, std::string message) : KeyError(std::move(key), std::move(message)) {}
};

class ValueError : public Error {
 public:
  using Error::Error;
};

class TypeError : public Error {
 public:
  using Error::Error;
};

class AttributeError : public Error {
 public:
  using Error::Error;
};

// Calls nested past a bound (Python: RecursionError).
class RecursionError : public Error {
 public:
  using Error::Error;
};

// A position outside a sequence (Python: IndexError).
class IndexError : public Error {
 public:
  using Error::Error;
};

class NotImplementedError : public Error {
 public:
  using Error::Error;
};

class MissingFeatureError : public Error {
 public:
  using Error::Error;
  // `cause`: why the feature is unavailable (the loading failure), shown to the host as the
  // error's cause.
  MissingFeatureError(const std::string& message, std::string cause) : Error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// A file-system failure tied to one path, carrying the errno value.
class OSError : public Error {
 public:
  OSError(int error_number, std::string path);
  int error_number() const { return errno_; }
  const std::string& path() const { return path_; }

 private:
  int errno_;
  std::string path_;
};

// A missing file reported with a message of its own (Python: FileNotFoundError(message)).
class FileNotFoundError : public Error {
 public:
  using Error::Error;
};

// Bytes that do not decode in the named encoding (Python: UnicodeDecodeError).
class DecodeError : public ValueError {
 public:
  DecodeError(std::string encoding, std::string bytes, size_t start, size_t end, std::string reason);
  const std::string& encoding() const { return encoding_; }
  const std::string& bytes() const { return bytes_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string encoding_;
  std::string bytes_;  // the offending bytes (or a window around them)
  size_t start_;
  size_t end_;
  std::string reason_;
};

// One failed field of a record validation.
struct FieldError {
  std::string field;
  std::string message;  // "Field required", "Input should be a valid string", ...
  std::string type;     // "missing", "string_type", ...
};

// A record refused on construction; names every offending field.
class ValidationError : public ValueError {
 public:
  ValidationError(std::string record, std::vector<FieldError> errors);
  const std::string& record() const { return record_; }
  const std::vector<FieldError>& errors() const { return errors_; }

 private:
  std::string record_;
  std::vector<FieldError> errors_;
};

// An exception class of the library's own that exists in Python at a module path, built there
// from its constructor arguments (UnsupportedFileExtensionError, VideoConversionError, ...).
class LibraryError : public Error {
 public:
  LibraryError(std::string message, std::string python_module, std::string python_class,
               std::vector<std::string> arguments)
      : Error(std::move(message)),
        python_module_(std::move(python_module)),
        python_class_(std::move(python_class)),
        arguments_(std::move(arguments)) {}
  const std::string& python_module() const { return python_module_; }
  const std::string& python_class() const { return python_class_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::string python_module_;
  std::string python_class_;
  std::vector<std::string> arguments_;
};

// Wraps an interruption of the host (a cancelled coroutine, KeyboardInterrupt): code that
// absorbs ordinary failures lets it pass. Deliberately not a std::exception.
class Interruption {
 public:
  explicit Interruption(std::exception_ptr inner) : inner_(std::move(inner)) {}
  const std::exception_ptr& inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

}  // namespace sorvane
