// Answers of the scraping service are untrusted bytes: reading the result and building the
// page record from it must give a record without null entries or a clear error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/firecrawl/firecrawl_client.hpp"
#include "platform/http/http_client.hpp"
#include "sorvane/downloader/html/firecrawl_downloader.hpp"
#include "base/errors.hpp"
#include "sorvane/utils/file_utils.hpp"

using namespace sorvane;
using downloader::html::HTMLFirecrawlDownloader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform::http::Response answer;
  answer.status = data[0] < 224 ? 200 : 400 + (data[0] - 224);
  answer.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const Json result = platform::firecrawl::read_scrape_answer(answer);
    const Json cleaned = HTMLFirecrawlDownloader::clean_firecrawl_response(result);
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it)
      if (it.value().is_null()) __builtin_trap();
    const Json formats[] = {Json::array({"html"}), Json::array({"rawHtml", "markdown"}), Json::array()};
    for (const auto& wanted : formats) {
      const Json record = HTMLFirecrawlDownloader::set_content_from_formats(cleaned, wanted);
      if (record.contains("html") && record.contains("content") && wanted == formats[0]) __builtin_trap();
      (void)utils::json_text(record);
    }
  } catch (const ValueError&) {  // also the JSON decoding error
  } catch (const platform::http::ServiceError&) {
  }
  return 0;
}
