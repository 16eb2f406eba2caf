/*
 * Turns a picture reference into raw bytes plus a MIME type. Surrounding blanks are stripped
 * first, then the prefix decides the path: an http or https address is fetched, and everything
 * else ends in the same base64 decoding, with a data URL's header cut off beforehand.
 */
#include "platform/multimodal/image_utils.hpp"

#include "platform/http/http_client.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"
#include "base/python_text.hpp"

namespace sorvane::platform::multimodal {

namespace {

// Only the text is lowered, so the prefix must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::pair<std::string, std::string> get_image_binary(const std::string& media_content,
                                                     const ImageBinaryOptions& options) {
  const std::string_view content = base::strip_space(media_content);
  if (starts_with_ci(content, "http://") || starts_with_ci(content, "https://")) {
    const http::Response response = http::default_client()->get(std::string(content), options.timeout_seconds,
                                                                options.max_bytes);
    http::raise_for_status(response);
    const std::string* type = response.header("Content-Type");
    std::string mime = type ? type->substr(0, type->find(';')) : std::string();
    return {response.body, std::string(base::strip_space(mime))};
  }
  std::string mime;
  std::string_view data = content;
  if (starts_with_ci(content, "data:")) {
    const size_t comma = content.find(',');
    if (comma == std::string_view::npos) throw ValueError("A data URL without a comma holds no data");
    // For "data:image/png;base64,AAAA" the comma is at 21, the header is "image/png;base64" and
    // the type is "image/png".
    const std::string_view header = content.substr(5, comma - 5);
    mime = std::string(header.substr(0, header.find(';')));
    data = content.substr(comma + 1);
  }
  std::string bytes = base::base64_decode(data);
  // An empty decode raises here, so this path does not return an empty picture.
  if (bytes.empty()) throw ValueError("The media content holds no image data");
  return {std::move(bytes), std::move(mime)};
}

}  // namespace sorvane::platform::multimodal
