#pragma once
// Errors of reading text in a named encoding: a name the codec registry does not know, and bytes
// of a file that do not decode, with the file named.

#include <string>
#include <utility>

#include "base/errors.hpp"

namespace sorvane {

// A name that a registry does not know, such as an encoding's (Python: LookupError).
class LookupError : public Error {
 public:
  using Error::Error;
};

// Bytes read from `file()` that do not decode (Python: UnicodeDecodeError, with the file named
// in a note).
class FileDecodeError : public DecodeError {
 public:
  FileDecodeError(const DecodeError& error, std::string file) : DecodeError(error), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// What `read` returns; a DecodeError it raises is raised again naming `path` as the file whose
// bytes did not decode.
template <class Read>
decltype(auto) naming_undecodable_file(const std::string& path, Read&& read) {
  try {
    return read();
  } catch (const FileDecodeError&) {
    throw;
  } catch (const DecodeError& error) {
    throw FileDecodeError(error, path);
  }
}

}  // namespace sorvane
