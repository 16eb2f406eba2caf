#pragma once
// Reading an answer's body as JSON, with integers of any size kept exactly.

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::http {

// The body is not JSON; the message ends in "line L column C (char N)".
class JSONDecodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The answer's body parsed as JSON (a UTF-8 byte order mark is skipped); JSONDecodeError when
// it is not JSON.
Json response_json(const Response& response);

// The body's JSON written as the host's json.dump(value, indent=indent) writes it (integers of
// any size exact), without keeping the parsed value; JSONDecodeError when it is not JSON.
std::string response_json_text(const Response& response, int indent = 2);

}  // namespace sorvane::platform::http
