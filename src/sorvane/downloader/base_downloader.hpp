#pragma once
// The interface of every downloader: fetch a source, write it as files into an output
// directory, return the paths written.

#include "sorvane/common/step_table.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "sorvane/common/host_overrides.hpp"

namespace sorvane::downloader {

// The operation of a downloader that a subclass implements.
enum class BaseDownloaderStep : size_t { kDownload, kCount };
constexpr common::StepNames<BaseDownloaderStep> step_names(BaseDownloaderStep) {
  return {{BaseDownloaderStep::kDownload, "download"}};
}

class BaseDownloader : public common::StepOwner {
 public:
  virtual ~BaseDownloader() = default;
  // `options` is a JSON object of the per-call keyword options. Returns the written paths (an
  // empty list when nothing was written); nullopt is left to older downloaders.
  virtual std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                           const Json& options) = 0;
};

}  // namespace sorvane::downloader
