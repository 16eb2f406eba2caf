#pragma once
// An InputStream over bytes held in memory (content that never was a file, tests, fuzzing).

#include <optional>
#include <string>

#include "sorvane/validator/model/input_stream.hpp"

namespace sorvane::validator::model {

class MemoryInputStream : public InputStream {
 public:
  explicit MemoryInputStream(std::string bytes, std::optional<std::string> name = std::nullopt)
      : bytes_(std::move(bytes)), name_(std::move(name)) {}

  // Reads and seeks on a closed stream raise ValueError; a seek before the start raises
  // ValueError("negative seek value ...") as the host's in-memory files do.
  size_t read(char* buffer, size_t size) override;
  int64_t seek(int64_t offset, int whence = SEEK_SET) override;
  bool closed() const override { return closed_; }
  void close() override { closed_ = true; }
  std::optional<std::string> name() const override { return name_; }

 private:
  std::string bytes_;
  std::optional<std::string> name_;
  int64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace sorvane::validator::model
