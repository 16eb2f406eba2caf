#pragma once
// Sorts a local file (or a video-site address) into the loader family that fits it: by the
// file name's extension first, by the content of JSON files next, then by content detectors in
// the order audio, video, text, image.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/loader/image/image_loader.hpp"
#include "sorvane/loader/txt/txt_loader.hpp"
#include "base/json.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/model/loader_type.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"

namespace sorvane::tvr_router {

// JSON files larger than this are not parsed for the content tests; the detectors decide.
inline constexpr std::uintmax_t MAX_ROUTED_JSON_BYTES = std::uintmax_t{256} << 20;

class LoaderRouter : public BaseTVRRouter {
 public:
  LoaderRouter() = default;

  // `source` must be a text (TypeError otherwise); no option is read.
  Json route(const Json& source, const Json& options, const platform::logging::Logger& logger) const override;
  // The same for a source that is a file path and never a video-site address.
  Json route_path(const std::string& path, const platform::logging::Logger& logger) const;

  // The steps `route` calls, which a subclass may replace (see the table below the class).
  // Whether the source is a video-site address.
  bool is_youtube_url_step(const std::string& source) const;
  // The decision for an existing file, by name, JSON content and detectors. The three JSON
  // tests read the file once between them unless a subclass replaces one of the steps; then
  // each is called and reads the file anew.
  model::LoaderType determine_loader_type(const std::string& source) const;

  // The JSON tests on the file at `source`, each reading it anew; false on any failure.
  bool is_html_from_json(const std::string& source) const;
  bool is_google_docs_json_file(const std::string& source) const;
  bool is_json_elements_file(const std::string& source) const;

  // Shape tests on a parsed JSON value.
  static bool is_google_docs_json(const Json& value);
  static bool is_json_elements(const Json& value);
  static bool is_html_json(const Json& value);

  // The extension of the final path component without its dot; empty for none (".json",
  // "name.").
  static std::string extension_of(const std::string& path);

  // The exact extensions that name a loader family by themselves, in the order tested.
  static const std::vector<std::pair<std::string, model::LoaderType>>& extension_mapping();

  const loader::txt::TXTLoader& txt_loader() const { return txt_loader_; }
  const loader::image::ImageLoader& image_loader() const { return image_loader_; }

 private:
  // The decision by the file's content once its name decided nothing.
  model::LoaderType loader_type_by_content(const std::string& source) const;

  Json decide(const std::string& source, bool may_be_address, const platform::logging::Logger& logger) const;

  loader::txt::TXTLoader txt_loader_;
  loader::image::ImageLoader image_loader_;
};

// Whether libmagic names the file's content as audio; never raises.
bool is_audio_file(const std::string& path);

}  // namespace sorvane::tvr_router

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<tvr_router::LoaderRouter> = step_table(
    step<&tvr_router::LoaderRouter::is_youtube_url_step>("_is_youtube_url", {"source"}),
    step<&tvr_router::LoaderRouter::determine_loader_type>("_determine_loader_type", {"source"}),
    step<&tvr_router::LoaderRouter::is_google_docs_json_file>("_is_google_docs_json", {"source"}),
    step<&tvr_router::LoaderRouter::is_json_elements_file>("_is_json_elements", {"source"}),
    step<&tvr_router::LoaderRouter::is_html_from_json>("is_html_from_json", {"source"}));

}  // namespace sorvane::common
