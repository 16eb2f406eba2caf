#pragma once
// Reading a picture given as base64 text, a data URL or an address.

#include <cstddef>
#include <string>
#include <utility>

namespace sorvane::platform::multimodal {

struct ImageBinaryOptions {
  double timeout_seconds = 30;
  size_t max_bytes = size_t{64} << 20;  // larger answers fail rather than fill memory
};

// The picture's encoded bytes and its MIME type when known ("" otherwise). An http(s) address
// is fetched (error statuses raise); a data URL or bare base64 text is decoded (ValueError for
// text that is not base64).
std::pair<std::string, std::string> get_image_binary(const std::string& media_content,
                                                     const ImageBinaryOptions& options = {});

}  // namespace sorvane::platform::multimodal
