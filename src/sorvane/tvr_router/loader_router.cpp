/*
 * Picks the loader kind for a source that is a video-site address or an existing file. Both route
 * and route_path end in decide, which passes an existing file to determine_loader_type. There the
 * name, the shape of a JSON document and the content detectors are asked in turn, each stage only
 * when the one before decided nothing. A file that cannot be parsed or examined counts as no match
 * and the search goes on, whereas a lack of memory in the JSON and audio tests is passed to the
 * caller.
 */
#include "sorvane/tvr_router/loader_router.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>

#include "platform/magic/magic.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/csv/pandas_loader.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/video/video_loader_utils.hpp"
#include "base/json_file.hpp"
#include "sorvane/tvr_router/source_tests.hpp"

namespace sorvane::tvr_router {

using model::LoaderType;

namespace {

// The file parsed once for the three JSON tests; nothing when it cannot be read, is not strict
// UTF-8 JSON (a byte order mark included) or is too large to parse in memory. A lack of memory
// while reading it is raised as such.
std::optional<Json> read_routed_json(const std::string& path) {
  // std::bad_alloc derives from std::exception, so its handler has to stand first; the other way
  // round a lack of memory would pass for an unreadable file.
  try {
    std::error_code error;
    // The error_code form reports a missing file without raising. A file of exactly 268435456
    // bytes (256 times 2 to the power 20) is still parsed.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > MAX_ROUTED_JSON_BYTES) return std::nullopt;
    return base::read_json_file(path);
  } catch (const std::bad_alloc&) {
    throw;  // a lack of memory says nothing of the file
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool has_content_array(const Json& body) {
  if (!body.is_object()) return false;
  const auto content = body.find("content");
  return content != body.end() && content->is_array();
}

}  // namespace

bool is_audio_file(const std::string& path) {
  try {
    // libmagic takes a path as a C string, which ends at the first NUL, so such a path would be
    // examined under a shortened name.
    if (path.find('\0') != std::string::npos) return false;
    return platform::magic::mime_type_of_file(path).rfind("audio/", 0) == 0;
  } catch (const std::bad_alloc&) {
    throw;  // a lack of memory says nothing of the file
  } catch (const std::exception&) {
    return false;
  }
}

// Only the last component counts, so "v1.2/readme" has no extension, and "report.tar.gz" gives
// "gz". When nothing but dots stands before the last dot, as in "..json", the result is empty too.
// Letter case is kept.
std::string LoaderRouter::extension_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  if (std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot), [](char c) { return c == '.'; }))
    return {};
  return name.substr(dot + 1);
}

// An identifier alone is not enough: there must be a content array, even an empty one, in the body
// or in a tab. A body that lacks one does not end the test; the tabs are still walked.
bool LoaderRouter::is_google_docs_json(const Json& value) {
  if (!value.is_object() || !value.contains("documentId")) return false;
  if (const auto body = value.find("body"); body != value.end() && has_content_array(*body)) return true;
  const auto tabs = value.find("tabs");
  if (tabs == value.end()) return false;
  if (!tabs->is_array()) return false;
  for (const auto& tab : *tabs) {
    // A malformed tab ends the walk, even when a later one would qualify.
    if (!tab.is_object()) return false;
    // A tab that is an object but has no documentTab is passed over, so an empty object before a
    // qualifying tab does not change the answer.
    const auto document_tab = tab.find("documentTab");
    if (document_tab == tab.end()) continue;
    if (!document_tab->is_object()) return false;
    if (const auto body = document_tab->find("body"); body != document_tab->end() && has_content_array(*body))
      return true;
  }
  return false;
}

bool LoaderRouter::is_json_elements(const Json& value) {
  try {
    // The converted elements are dropped; what counts is whether the conversion raises.
    elements_from_value(value);
    return true;
  } catch (const std::bad_alloc&) {
    throw;  // a lack of memory says nothing of the value
  } catch (const std::exception&) {
    return false;
  }
}

bool LoaderRouter::is_html_json(const Json& value) {
  if (!value.is_object()) return false;
  const auto metadata = value.find("element_metadata");
  if (metadata == value.end()) return false;
  if (!metadata->is_object()) return false;
  const auto source_type = metadata->find("source_type");
  return source_type != metadata->end() && source_type->is_string() && source_type->get<std::string>() == "html";
}

bool LoaderRouter::is_html_from_json(const std::string& source) const {
  const auto value = read_routed_json(source);
  return value && is_html_json(*value);
}

bool LoaderRouter::is_google_docs_json_file(const std::string& source) const {
  const auto value = read_routed_json(source);
  return value && is_google_docs_json(*value);
}

bool LoaderRouter::is_json_elements_file(const std::string& source) const {
  const auto value = read_routed_json(source);
  return value && is_json_elements(*value);
}

const std::vector<std::pair<std::string, LoaderType>>& LoaderRouter::extension_mapping() {
  static const std::vector<std::pair<std::string, LoaderType>> mapping = {
      {"pdf", LoaderType::PDF_LOADER},   {"docx", LoaderType::DOCX_LOADER}, {"pptx", LoaderType::PPTX_LOADER},
      {"xlsx", LoaderType::XLSX_LOADER}, {"html", LoaderType::HTML_LOADER}};
  return mapping;
}

LoaderType LoaderRouter::determine_loader_type(const std::string& source) const {
  const std::string extension = extension_of(source);
  // The comparison is exact: "PDF" does not match "pdf" and goes on to the checks below.
  for (const auto& [known, kind] : extension_mapping())
    if (extension == known) return kind;
  const auto& csv = loader::csv::CSV_VARIANTS;
  if (std::find(csv.begin(), csv.end(), extension) != csv.end()) return LoaderType::CSV_LOADER;
  if (extension == loader::json::JSON) {
    // Replaced steps take effect only when called through the table, at the price of a reading for
    // each JSON test. Both branches have to keep the same order, or a value that fits two shapes
    // could get a different kind depending on the branch.
    if (common::any_step_replaced<LoaderRouter>(*this)) {
      if (common::call_step<&LoaderRouter::is_google_docs_json_file>(*this, source)) return LoaderType::GOOGLE_DOCS_LOADER;
      if (common::call_step<&LoaderRouter::is_json_elements_file>(*this, source)) return LoaderType::JSON_ELEMENTS_LOADER;
      if (common::call_step<&LoaderRouter::is_html_from_json>(*this, source)) return LoaderType::HTML_LOADER;
    } else if (const auto value = read_routed_json(source)) {
      // The three tests on one reading of the file.
      if (is_google_docs_json(*value)) return LoaderType::GOOGLE_DOCS_LOADER;
      if (is_json_elements(*value)) return LoaderType::JSON_ELEMENTS_LOADER;
      if (is_html_json(*value)) return LoaderType::HTML_LOADER;
    }
  }
  return loader_type_by_content(source);
}

// The first detector to answer yes decides, so a file that two of them would accept gets its kind
// from this order. JSON files that fitted no shape come here as well.
LoaderType LoaderRouter::loader_type_by_content(const std::string& source) const {
  if (is_audio_file(source)) return LoaderType::AUDIO_LOADER;
  if (loader::video::is_supported_video_file(source)) return LoaderType::VIDEO_LOADER;
  if (txt_loader_.is_text_file(source)) return LoaderType::TXT_LOADER;
  if (image_loader_.is_image_file(source)) return LoaderType::IMAGE_LOADER;
  return LoaderType::UNCATEGORIZED;
}

Json LoaderRouter::route(const Json& source_value, const Json&, const platform::logging::Logger& logger) const {
  if (!source_value.is_string())
    throw TypeError("the source must be a text, not " + std::string(source_value.type_name()));
  return decide(source_value.get_ref<const std::string&>(), true, logger);
}

Json LoaderRouter::route_path(const std::string& path, const platform::logging::Logger& logger) const {
  return decide(path, false, logger);
}

bool LoaderRouter::is_youtube_url_step(const std::string& source) const { return is_youtube_url(source); }

Json LoaderRouter::decide(const std::string& source, bool may_be_address, const platform::logging::Logger& logger) const {
  logger.debug("Routing source: " + source);
  LoaderType kind = LoaderType::UNCATEGORIZED;
  // The address test comes before the disk, and a match needs no file to exist. For route_path the
  // && skips the step altogether, so a path that does not exist stays uncategorized.
  if (may_be_address && common::call_step<&LoaderRouter::is_youtube_url_step>(*this, source))
    kind = LoaderType::AUDIO_LOADER;
  else if (is_existing_file(source))
    kind = common::call_step<&LoaderRouter::determine_loader_type>(*this, source);
  const std::string text(model::text_of(kind));
  logger.debug("Successfully routed source: " + source + " to loader type: " + text);
  Json result = Json::object();
  result[std::string(model::LOADER_TYPE_KEY)] = text;
  return result;
}

}  // namespace sorvane::tvr_router
