#include "platform/http/response_json.hpp"

#include "sorvane/utils/python_json.hpp"
#include "sorvane/utils/utf8.hpp"

namespace sorvane::platform::http {

Json response_json(const Response& response) {
  try {
    return utils::parse_json_exact(utils::strip_bom(response.body));
  } catch (const ValueError& error) {
    throw JSONDecodeError("the answer of " + redact_url(response.url) + " is not JSON: " + error.what());
  }
}

std::string response_json_text(const Response& response, int indent) {
  try {
    return utils::python_json_dumps_text(utils::strip_bom(response.body), indent);
  } catch (const ValueError& error) {
    throw JSONDecodeError("the answer of " + redact_url(response.url) + " is not JSON: " + error.what());
  }
}

}  // namespace sorvane::platform::http
