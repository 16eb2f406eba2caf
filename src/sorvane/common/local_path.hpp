#pragma once
// A path of the local file system as a step takes or gives it: its bytes as the system names
// the file. The host shows it in its own path form and takes any of the forms it has for one.

#include <string>
#include <utility>
#include <vector>

namespace sorvane::common {

struct LocalPath {
  std::string path;
};

inline std::vector<LocalPath> local_paths(const std::vector<std::string>& paths) {
  std::vector<LocalPath> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) out.push_back({path});
  return out;
}

}  // namespace sorvane::common
