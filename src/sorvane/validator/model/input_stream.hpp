#pragma once
// The open binary stream a ValidatorInput carries: read and seek for the validators that look
// at the content, and close for the input's owner.

#include <optional>
#include <string>

#include "platform/stream/seekable_reader.hpp"

namespace sorvane::validator::model {

class InputStream : public platform::stream::SeekableReader {
 public:
  int64_t tell() { return seek(0, SEEK_CUR); }
  virtual bool closed() const = 0;
  // Closes the stream; closing a closed stream does nothing.
  virtual void close() = 0;
  // The path the stream was opened with, exactly as given; none for streams without one.
  virtual std::optional<std::string> name() const = 0;
};

}  // namespace sorvane::validator::model
