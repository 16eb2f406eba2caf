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
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/model/loader_type.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"

namespace sorvane::tvr_router {

// JSON files larger than this are not parsed for the content tests; the detectors decide.
inline constexpr std::uintmax_t MAX_ROUTED_JSON_BYTES = std::uintmax_t{256} << 20;

// The operations of LoaderRouter that a subclass may replace; `route` calls them.
enum class LoaderRouterStep : size_t { kIsYoutubeUrl, kDetermineLoaderType, kCount };
constexpr common::StepNames<LoaderRouterStep> step_names(LoaderRouterStep) {
  return {{LoaderRouterStep::kIsYoutubeUrl, "_is_youtube_url"},
          {LoaderRouterStep::kDetermineLoaderType, "_determine_loader_type"}};
}

class LoaderRouter : public BaseTVRRouter {
 public:
  LoaderRouter() = default;

  // `source` must be a text (TypeError otherwise); no option is read.
  Json route(const Json& source, const Json& options, const platform::logging::Logger& logger) const override;
  // The same for a source that is a file path and never a video-site address.
  Json route_path(const std::string& path, const platform::logging::Logger& logger) const;

  // The decision for an existing file, by name, JSON content and detectors.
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

 protected:
  // The steps as `route` calls them.
  virtual bool youtube_step(const std::string& source) const;
  virtual model::LoaderType loader_type_step(const std::string& source) const { return determine_loader_type(source); }

 private:
  Json decide(const std::string& source, bool may_be_address, const platform::logging::Logger& logger) const;

  loader::txt::TXTLoader txt_loader_;
  loader::image::ImageLoader image_loader_;
};

// Whether libmagic names the file's content as audio; never raises.
bool is_audio_file(const std::string& path);

}  // namespace sorvane::tvr_router
