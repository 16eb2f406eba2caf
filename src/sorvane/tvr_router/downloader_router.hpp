#pragma once
// Sorts a source text into the kind of downloader it needs: local file, YouTube address, Drive
// or Docs link, direct file address, web page, Vantiro request or uncategorized. An address no
// pattern recognises is probed with one HEAD request (two when the TLS check fails).

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"
#include "sorvane/model/downloader_type.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"

namespace sorvane::tvr_router {

inline constexpr double HEAD_REQUEST_TIMEOUT = 5;

class DownloaderRouter : public BaseTVRRouter {
 public:
  explicit DownloaderRouter(std::shared_ptr<const platform::http::HttpClient> client = platform::http::default_client());

  // `source` must be a text (TypeError otherwise). Options read: "input_type" ("vantiro" and
  // "youtube_url" decide at once) and "ca_certs_path" (CA file for the probe). Network waits
  // are bounded by HEAD_REQUEST_TIMEOUT per request.
  Json route(const Json& source, const Json& options, const platform::logging::Logger& logger) const override;

  static bool is_youtube_url(std::string_view source);
  static bool is_google_drive_url(std::string_view source);
  // Never raises: every failure is logged at warning and answers false.
  bool is_direct_file_url(const std::string& source, const std::string& ca_certs_path,
                          const platform::logging::Logger& logger) const;

 private:
  std::shared_ptr<const platform::http::HttpClient> client_;
};

// Whether a Content-Disposition value carries a file name parameter ("filename=" or
// "filename*=", any case, followed by a value).
bool has_disposition_filename(std::string_view disposition);

}  // namespace sorvane::tvr_router
