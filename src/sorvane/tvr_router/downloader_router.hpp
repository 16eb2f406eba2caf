#pragma once
// Sorts a source text into the kind of downloader it needs: local file, YouTube address, Drive
// or Docs link, direct file address, web page, Vantiro request or uncategorized. An address no
// pattern recognises is probed with one HEAD request (two when the TLS check fails).

#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "sorvane/common/local_path.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/model/downloader_type.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"

namespace sorvane::tvr_router {

inline constexpr int HEAD_REQUEST_TIMEOUT = 5;  // seconds, for connecting and for the answer

// The router's patterns as texts of the host's pattern engine, each used without regard to
// case: the YouTube and Drive patterns match at the start of a source, the file-name pattern
// anywhere in a Content-Disposition value. The built-in tests decide exactly as these do.
inline constexpr std::string_view YOUTUBE_PATTERN = R"((?:https?://)?(?:(?:www|m)\.)?(?:youtube\.com|youtu\.be)(?:/|$))";
inline constexpr std::array<std::string_view, 4> GOOGLE_DRIVE_PATTERNS = {
    R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))",
    R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))",
    R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))",
    R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))",
};
inline constexpr std::string_view CONTENT_DISPOSITION_FILENAME_PATTERN =
    R"(filename\*?=(?:UTF-8'')?(?:\"([^\"]*)\"|'([^']*)'|([^;,\s]+)))";

// The kinds a caller names outright through the option "input_type".
const std::vector<std::pair<std::string, model::DownloaderType>>& default_input_type_bypass();

// What the router reads of its fixed settings; a host may give its own for a call. A test left
// empty is the built-in one (the patterns above).
struct RouterSettings {
  std::vector<std::pair<std::string, model::DownloaderType>> input_type_bypass = default_input_type_bypass();
  double head_request_timeout = HEAD_REQUEST_TIMEOUT;  // 0: no limit
  std::function<bool(const std::string& source)> youtube_test;
  std::function<bool(const std::string& source)> google_drive_test;
  // Takes the Content-Disposition value as it came, its bytes read one to one (Latin-1).
  std::function<bool(const std::string& disposition)> disposition_filename_test;
};

class DownloaderRouter : public BaseTVRRouter {
 public:
  explicit DownloaderRouter(std::shared_ptr<const platform::http::HttpClient> client = platform::http::default_client());

  // `source` must be a text (TypeError otherwise). Options read: "input_type" (a key of the
  // bypass table decides at once) and "ca_certs_path" (CA file for the probe). Network waits
  // are bounded by the HEAD time-out per request.
  Json route(const Json& source, const Json& options, const platform::logging::Logger& logger) const override;
  Json route(const Json& source, const Json& options, const platform::logging::Logger& logger,
             const RouterSettings& settings) const;
  // The same for a source that is a file path and never an address: a local file, or
  // uncategorized (unless "input_type" decides).
  Json route_path(const std::string& path, const Json& options, const platform::logging::Logger& logger,
                  const RouterSettings& settings = {}) const;

  static bool is_youtube_url(std::string_view source);
  static bool is_google_drive_url(std::string_view source);
  static bool is_youtube_url(const std::string& source, const RouterSettings& settings);
  static bool is_google_drive_url(const std::string& source, const RouterSettings& settings);
  // Never raises: every failure is logged at warning and answers false.
  bool is_direct_file_url(const std::string& source, const std::string& ca_certs_path,
                          const platform::logging::Logger& logger, const RouterSettings& settings = {}) const;

  // The address tests as `route` calls them, through the step table. Each reads the settings
  // and the logger of the route call running on this thread (the defaults outside one).
  bool is_youtube_url_step(const std::string& source) const;
  bool is_google_drive_url_step(const std::string& source) const;
  bool is_direct_file_url_step(const std::string& source, const std::optional<common::LocalPath>& ca_certs_path) const;

 private:
  Json decide(const std::string& source, bool may_be_address, const Json& options,
              const platform::logging::Logger& logger, const RouterSettings& settings) const;

  std::shared_ptr<const platform::http::HttpClient> client_;
};

// Whether a Content-Disposition value carries a file name parameter ("filename=" or
// "filename*=", any case, followed by a value).
bool has_disposition_filename(std::string_view disposition);

}  // namespace sorvane::tvr_router

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<tvr_router::DownloaderRouter> = step_table(
    step<&tvr_router::DownloaderRouter::is_youtube_url_step>("_is_youtube_url", {"source"}),
    step<&tvr_router::DownloaderRouter::is_google_drive_url_step>("_is_google_drive_url", {"source"}),
    step<&tvr_router::DownloaderRouter::is_direct_file_url_step>("_is_direct_file_url", {"source", "ca_certs_path"}));

}  // namespace sorvane::common
