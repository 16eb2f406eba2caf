#pragma once
// The interface of every downloader: fetch a source, write it as files into an output
// directory, return the paths written.

#include "sorvane/common/step_table.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::downloader {

class BaseDownloader : public common::StepOwner {
 public:
  virtual ~BaseDownloader() = default;
  // `options` is a JSON object of the per-call keyword options. Returns the written paths (an
  // empty list when nothing was written); nullopt is left to older downloaders.
  virtual std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                           const Json& options) = 0;
};

}  // namespace sorvane::downloader

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<downloader::BaseDownloader> =
    step_table(step<&downloader::BaseDownloader::download>("download", {"source", "output", "options"}));

}  // namespace sorvane::common
