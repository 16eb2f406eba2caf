#pragma once
// The browser's side of the DevTools pipe: messages are JSON objects, each ended by one NUL
// byte. The bytes come from another process and are handled as untrusted: a frame that is too
// large, not JSON, not an object or of an unknown shape is reported as a protocol error
// instead of being trusted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::browser {

// Splits the incoming byte stream into NUL-ended frames. A frame growing beyond `max_frame`
// bytes (without its NUL) makes `feed` throw ProtocolError; the framer is unusable after that.
class MessageFramer {
 public:
  explicit MessageFramer(size_t max_frame) : max_frame_(max_frame) {}

  // Appends `bytes` and returns the frames completed by them, in order.
  std::vector<std::string> feed(std::string_view bytes);

  // Bytes of a frame not yet ended.
  size_t pending() const { return buffer_.size(); }

 private:
  size_t max_frame_;
  std::string buffer_;
};

// One message of the browser: the answer to a command (`id` set; `result` or `error`) or an
// event (`method` and `params`). `session_id` names the attached target, empty for the
// browser itself.
struct DevToolsMessage {
  std::optional<long long> id;
  std::string method;
  std::string session_id;
  Json params;         // the event's parameters; an empty object when absent
  Json result;         // the command's result; an empty object when absent
  bool failed = false; // the command answered with an error
  std::string error_message;
};

// Parses one frame. Throws ProtocolError for anything that is not one of the two shapes.
DevToolsMessage parse_devtools_message(std::string_view frame);

// The JSON text with every \uXXXX escape of an unpaired UTF-16 surrogate replaced by \ufffd.
std::string replace_lone_surrogates(std::string_view frame);

// The text of a command frame (without the NUL).
std::string devtools_command(long long id, std::string_view method, const Json& params, std::string_view session_id);

}  // namespace sorvane::platform::browser
