#pragma once
// Downloads one Google Drive file (a stored file or an exported Docs document) through the
// user's Google Drive integration in Brantle Connectors, and writes every file the connector
// returns as "<8 hex digits>_<file name>" into the output folder. A failure while writing
// removes the files this call wrote.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connectors/brantle_connectors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/local_path.hpp"
#include "sorvane/downloader/base_downloader.hpp"

namespace sorvane::downloader {

class GoogleDriveDownloader : public BaseDownloader {
 public:
  static constexpr const char* INTEGRATION = "google_drive";
  static constexpr const char* ACTION = "download_file";

  // Authenticates the user and connects to their Google Drive integration: the client's errors
  // as they come, ValueError when the user has no such integration. An empty base address
  // means the service's standard one.
  GoogleDriveDownloader(const std::string& api_key, const std::string& identifier, const std::string& secret,
                        const std::string& api_base_url = {},
                        std::shared_ptr<const platform::http::HttpClient> client = nullptr);

  // Option read: "export_format" (sent when a non-empty text). Returns the written paths in the
  // connector's order. Takes its two steps below through the step table.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // The file identifier of a Drive or Docs link (searched anywhere, case-sensitive) or of a
  // bare identifier of 20 or more characters; nullopt when none fits.
  std::optional<std::string> extract_file_id_from_source(const std::string& source) const;

  // Removes those of the files that exist; a failed removal is logged, never raised.
  void cleanup_files_on_error(const std::vector<common::LocalPath>& saved_paths) const;

  const platform::connectors::BrantleConnectors& brantle_connectors() const { return *connectors_; }
  const platform::connectors::ConnectorUser& user() const { return user_; }
  const platform::connectors::Integration& google_drive() const { return *google_drive_; }
  const platform::logging::Logger& logger() const { return logger_; }

  // ValueError unless `name` is a plain file name: not empty, not "." or "..", without a path
  // separator or NUL.
  static void check_file_name(const std::string& name);

 private:
  std::shared_ptr<platform::connectors::BrantleConnectors> connectors_;
  platform::connectors::ConnectorUser user_;
  std::optional<platform::connectors::Integration> google_drive_;
  platform::logging::Logger logger_;
};

}  // namespace sorvane::downloader

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::GoogleDriveDownloader> = step_table(
    step<&downloader::GoogleDriveDownloader::extract_file_id_from_source>("_extract_file_id_from_source", {"source"}),
    step<&downloader::GoogleDriveDownloader::cleanup_files_on_error>("_cleanup_files_on_error", {"saved_paths"}));

}  // namespace sorvane::common
