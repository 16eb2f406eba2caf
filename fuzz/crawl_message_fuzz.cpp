// The crawl child's message on arbitrary bytes: the frame and the message decoder either refuse
// the bytes with ValueError (or an invalid frame) or decode them, and a decoded message encodes
// back to exactly the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process/child_process.hpp"
#include "sorvane/downloader/html/scraper/crawl_message.hpp"
#include "base/errors.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view payload;
  if (platform::process::unframe_message(bytes, payload) && platform::process::frame_message(payload) != bytes)
    std::abort();
  try {
    const auto message = downloader::html::scraper::decode_crawl_message(bytes);
    if (downloader::html::scraper::encode_crawl_message(message) != bytes) std::abort();
  } catch (const ValueError&) {
  }
  return 0;
}
