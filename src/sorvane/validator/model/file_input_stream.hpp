#pragma once
// An InputStream on a file opened for binary reading.

#include <optional>
#include <string>

#include "sorvane/validator/model/input_stream.hpp"

namespace sorvane::validator::model {

class FileInputStream : public InputStream {
 public:
  // Opens `path` for reading. OSError (with errno and the path) when it cannot be opened or
  // is a directory; ValueError("embedded null byte") for a path holding a NUL byte.
  explicit FileInputStream(const std::string& path);
  ~FileInputStream() override;
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  // Reads and seeks on a closed stream raise ValueError("I/O operation on closed file."),
  // as the host's files do; failed system calls raise OSError.
  size_t read(char* buffer, size_t size) override;
  int64_t seek(int64_t offset, int whence = SEEK_SET) override;
  bool closed() const override { return fd_ < 0; }
  void close() override;
  std::optional<std::string> name() const override { return path_; }

 private:
  void require_open() const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace sorvane::validator::model
