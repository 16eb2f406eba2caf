/*
 * Turns a response body into a Json value or into re-dumped JSON text, dropping a leading byte
 * order mark first; a ValueError on the way becomes a JSONDecodeError naming the redacted address.
 */
#include "platform/http/response_json.hpp"

#include "base/python_json.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::http {

Json response_json(const Response& response) {
  try {
    return base::parse_json_exact(base::strip_bom(response.body));
  } catch (const ValueError& error) {
    // Other exception types pass through unchanged.
    throw JSONDecodeError("the answer of " + redact_url(response.url) + " is not JSON: " + error.what());
  }
}

std::string response_json_text(const Response& response, int indent) {
  try {
    return base::python_json_dumps_text(base::strip_bom(response.body), indent);
  } catch (const ValueError& error) {
    throw JSONDecodeError("the answer of " + redact_url(response.url) + " is not JSON: " + error.what());
  }
}

}  // namespace sorvane::platform::http
