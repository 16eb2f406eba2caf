// Answers of the connector service are untrusted bytes: reading the items, their files and the
// file names must give files with safe names or a clear error, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/connectors/brantle_connectors.hpp"
#include "platform/http/http_client.hpp"
#include "sorvane/downloader/google_drive_downloader.hpp"
#include "base/errors.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform::http::Response answer;
  answer.status = data[0] < 224 ? 200 : 400 + (data[0] - 224);
  answer.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const auto response = platform::connectors::ConnectorResponse::from_answer(answer);
    for (const auto& item : response.get_all_items()) {
      if (!item.is_object()) __builtin_trap();
      if (!item.contains("data")) continue;
      try {
        const auto file = platform::connectors::connector_file(item["data"]);
        try {
          downloader::GoogleDriveDownloader::check_file_name(file.filename);
          if (file.filename.empty() || file.filename.find('/') != std::string::npos ||
              file.filename.find('\0') != std::string::npos || file.filename == "..")
            __builtin_trap();
        } catch (const ValueError&) {
        }
      } catch (const ValueError&) {
      } catch (const TypeError&) {
      }
    }
  } catch (const ValueError&) {  // also the JSON decoding error
  } catch (const platform::http::ServiceError&) {
  }
  (void)platform::connectors::answer_error_text(answer);
  return 0;
}
