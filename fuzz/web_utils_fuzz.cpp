// The web address utilities on arbitrary text: is_valid_url never throws, clean_url leaves no
// forbidden character and no run of "_", and a generated file-name stem is one path component
// of the promised length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorvane/downloader/html/utils/web_utils.hpp"

using namespace sorvane::downloader::html::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  (void)is_valid_url(url);

  const std::string cleaned = clean_url(url);
  if (cleaned.find_first_of("<>:\"/\\|?*") != std::string::npos) std::abort();
  if (cleaned.find("__") != std::string::npos) std::abort();

  const long long limit = size ? static_cast<long long>(data[0]) - 20 : 128;
  const std::string stem = generate_filename_from_url(url, limit);
  if (stem.find('/') != std::string::npos || stem.size() < 9) std::abort();
  size_t characters = 0;
  for (unsigned char c : stem)
    if ((c & 0xc0) != 0x80) ++characters;
  const size_t cap = static_cast<size_t>(std::max(1LL, limit - 9)) + 9;
  if (characters > cap) std::abort();
  return 0;
}
