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
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/downloader/base_downloader.hpp"

namespace sorvane::downloader {

// The steps of GoogleDriveDownloader that a subclass may replace; `download` runs them.
enum class GoogleDriveDownloaderStep : size_t {
  kExtractFileIdFromSource,
  kCleanupFilesOnError,
  kCount,
};
constexpr common::StepNames<GoogleDriveDownloaderStep> step_names(GoogleDriveDownloaderStep) {
  using Step = GoogleDriveDownloaderStep;
  return {{Step::kExtractFileIdFromSource, "_extract_file_id_from_source"},
          {Step::kCleanupFilesOnError, "_cleanup_files_on_error"}};
}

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
  // connector's order.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // The file identifier of a Drive or Docs link (searched anywhere, case-sensitive) or of a
  // bare identifier of 20 or more characters; nullopt when none fits.
  virtual std::optional<std::string> extract_file_id_from_source(const std::string& source) const;

  // Removes those of the files that exist; a failed removal is logged, never raised.
  virtual void cleanup_files_on_error(const std::vector<std::string>& saved_paths) const;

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
