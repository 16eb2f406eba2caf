#pragma once
// Housekeeping of a working folder, provided by a host.

#include <string>

namespace sorvane::housekeeping {

class BaseHouseKeeping {
 public:
  virtual ~BaseHouseKeeping() = default;

  // Tidies the folder at `folder_path`.
  virtual void housekeeping(const std::string& folder_path) = 0;
};

}  // namespace sorvane::housekeeping
