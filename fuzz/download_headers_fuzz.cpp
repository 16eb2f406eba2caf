// Headers of a file download are untrusted bytes: the Content-Range and Content-Disposition
// readers and the header extension rule must never crash, and an extension they give must be
// UTF-8 that names no other folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/http_client.hpp"
#include "sorvane/downloader/direct_file_url_downloader.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"

using namespace sorvane;

namespace {

void check_extension(const std::string& extension) {
  if (extension.empty()) return;
  if (extension.front() != '.' || extension.find('/') != std::string::npos || extension.find('\\') != std::string::npos)
    __builtin_trap();
  if (!base::scan_utf8(extension).ok()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto range = downloader::parse_content_range(text)) {
    if (range->satisfied && range->last < range->first) __builtin_trap();
    if (range->satisfied && range->complete_length && range->last >= *range->complete_length) __builtin_trap();
    if (!range->satisfied && !range->complete_length) __builtin_trap();
  }
  check_extension(downloader::extension_from_content_disposition(text));

  // The same bytes as both headers of one answer, split at the first line break.
  static const downloader::DirectFileURLDownloader instance;
  platform::http::Response response;
  const size_t cut = text.find('\n');
  response.headers.push_back({"Content-Disposition", text.substr(0, cut)});
  if (cut != std::string::npos) response.headers.push_back({"Content-Type", text.substr(cut + 1)});
  const std::string extension = instance.file_extension_from_response(response);
  check_extension(extension);
  try {
    (void)downloader::with_suffix("out/download_1_x.tmp", extension);
  } catch (const ValueError&) {
  }
  return 0;
}
