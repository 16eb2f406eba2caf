/*
 * Fetches a Google Drive file through Brantle Connectors and stores what comes back in a local
 * folder. Construction authenticates the user and checks for the Google Drive integration, so a
 * download starts with a token and a connector at hand. A download reduces the source to a file
 * identifier, runs one connector action with it and saves each returned item under a checked,
 * prefixed name. The items succeed or fail together: when one fails, those already written are
 * cleaned up and the error goes on to the caller.
 */
#include "sorvane/downloader/google_drive_downloader.hpp"

#include <filesystem>
#include <system_error>

#include "sorvane/downloader/partial_file.hpp"
#include "sorvane/downloader/download_paths.hpp"
#include "base/errors.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "base/python_text.hpp"
#include "base/uuid4.hpp"

namespace sorvane::downloader {

namespace {

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Leaves the text untouched on a mismatch, which lets a caller try one alternative after another
// on the same view.
bool consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Takes the longest run of identifier characters at the start, so "abc-1/view" gives "abc-1"; the
// result is empty when the first character does not qualify.
std::string_view id_run(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && is_id_char(text[end])) ++end;
  return text.substr(0, end);
}

// The identifier after the first place in `source` where "http://" or "https://", `host` and
// one of `paths` occur in a row; empty when there is none.
std::string_view search_link(std::string_view source, std::string_view host,
                             std::initializer_list<std::string_view> paths) {
  // A failed match moves the search on by one character only, so a link nested in the query of
  // another address is still found.
  for (size_t at = source.find("http"); at != std::string_view::npos; at = source.find("http", at + 1)) {
    std::string_view rest = source.substr(at);
    if (!consume(rest, "https://") && !consume(rest, "http://")) continue;
    if (!consume(rest, host)) continue;
    for (std::string_view path : paths) {
      // Each path is tried on a fresh copy, since a match shortens the view even when no
      // identifier follows.
      std::string_view after = rest;
      if (!consume(after, path)) continue;
      const std::string_view id = id_run(after);
      if (!id.empty()) return id;
    }
  }
  return {};
}

// The whole source as one identifier of 20 or more characters (a final line feed allowed).
std::string_view bare_identifier(std::string_view source) {
  if (!source.empty() && source.back() == '\n') source.remove_suffix(1);
  // One foreign character disqualifies the whole source, and the minimum length keeps short plain
  // words from passing as identifiers.
  if (source.size() < 20 || id_run(source).size() != source.size()) return {};
  return source;
}

}  // namespace

// Authentication goes through connectors_, so that member must be declared ahead of user_ in the
// class: members are initialised in declaration order, whatever the order written here.
GoogleDriveDownloader::GoogleDriveDownloader(const std::string& api_key, const std::string& identifier,
                                             const std::string& secret, const std::string& api_base_url,
                                             std::shared_ptr<const platform::http::HttpClient> client)
    : connectors_(platform::connectors::BrantleConnectors::create(api_key, api_base_url, std::move(client))),
      user_(connectors_->authenticate(identifier, secret)),
      logger_(platform::logging::LoggerManager().get_logger("sorvane.downloader.google_drive_downloader")) {
  if (!connectors_->user_has_integration(INTEGRATION, user_.token))
    throw ValueError("Brantle Connectors user " + identifier + " does not have Google Drive integration.");
  google_drive_ = connectors_->connect(INTEGRATION);
}

// Each link form is searched through the whole source before the next, so a "/file/d/" link wins
// over an "/open?id=" link that stands earlier in the text. The bare form comes last and applies
// only when no link matched.
std::optional<std::string> GoogleDriveDownloader::extract_file_id_from_source(const std::string& source) const {
  std::string_view id = search_link(source, "drive.google.com", {"/file/d/"});
  if (id.empty()) id = search_link(source, "drive.google.com", {"/open?id="});
  if (id.empty()) id = search_link(source, "drive.google.com", {"/uc?id="});
  if (id.empty())
    id = search_link(source, "docs.google.com",
                     {"/document/d/", "/spreadsheets/d/", "/presentation/d/", "/drawings/d/"});
  if (id.empty()) id = bare_identifier(source);
  if (id.empty()) {
    logger_.debug("Could not extract Google Drive file ID from source: " + source);
    return std::nullopt;
  }
  // The view points into the caller's string, so the identifier is copied before it is returned.
  std::string file_id(id);
  logger_.debug("Extracted file ID: " + file_id + " from source: " + source);
  return file_id;
}

void GoogleDriveDownloader::check_file_name(const std::string& name) {
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (!plain)
    throw ValueError("Refusing the file name " + base::quoted_literal(name) +
                     " returned by Google Drive: a file name must not be empty, '.' or '..', nor hold a path "
                     "separator or NUL");
}

std::optional<std::vector<std::string>> GoogleDriveDownloader::download(const std::string& source,
                                                                        const std::string& output,
                                                                        const Json& options) {
  const auto file_id = common::call_step<&GoogleDriveDownloader::extract_file_id_from_source>(*this, source);
  if (!file_id || file_id->empty()) throw ValueError("Could not extract Google Drive file ID from source: " + source);
  logger_.info("Downloading file from Google Drive with ID: " + *file_id);
  utils::create_folder(output);
  logger_.debug("Calling Brantle Connectors to download file from Google Drive with ID: " + *file_id);

  Json params = {{"id", *file_id}};
  // Options that are not an object, or a format that is empty or not a string, leave the parameter
  // out of the request.
  if (options.is_object()) {
    const auto format = options.find("export_format");
    if (format != options.end() && format->is_string() && !format->get_ref<const std::string&>().empty())
      params["export_format"] = *format;
  }
  const auto response = google_drive_->action(ACTION).params(params).token(user_.token).run();
  const Json& items = response.get_all_items();
  logger_.debug("Received " + std::to_string(items.size()) + " item(s) from Google Drive");
  if (items.empty()) throw ValueError("No files returned from Google Drive for file ID: " + *file_id);

  std::vector<std::string> file_paths;
  std::vector<std::string> saved_paths;
  try {
    for (const auto& item : items) {
      if (!item.contains("data")) throw KeyError("data");
      const auto connector_file = platform::connectors::connector_file(item["data"]);
      // The name comes from the remote side: it must name a file inside the output folder.
      check_file_name(connector_file.filename);
      // Eight characters of a fresh UUID keep items with equal names apart, as in
      // "1f0c9a2e_report.pdf".
      const std::string path = path_in_folder(output, base::uuid4().substr(0, 8) + "_" + connector_file.filename);
      // Written through a temporary file renamed at the end, so a failed write leaves no
      // partial file of this item either.
      utils::save_file(connector_file.file, path);
      logger_.info("Successfully downloaded file: " + path);
      file_paths.push_back(path);
      // Recorded only once the save has returned, so cleanup touches just the files this call
      // completed.
      saved_paths.push_back(path);
    }
    return file_paths;
  } catch (...) {
    common::call_step<&GoogleDriveDownloader::cleanup_files_on_error>(*this, common::local_paths(saved_paths));
    throw;
  }
}

// A file that cannot be removed costs a warning and the loop goes on to the rest, so the error
// that led here stays the one the caller sees.
void GoogleDriveDownloader::cleanup_files_on_error(const std::vector<common::LocalPath>& saved_paths) const {
  for (const auto& [path] : saved_paths) {
    if (!path_exists(path)) continue;
    if (const auto failure = unlink_file(path)) logger_.warning("Failed to clean up file " + path + ": " + failure->what());
    else logger_.debug("Cleaned up file: " + path);
  }
}

}  // namespace sorvane::downloader
