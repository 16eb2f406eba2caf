#pragma once
// A list of records as YAML text: block style, keys in record order, non-ASCII characters
// written as they are. A text that would read back as another type (a number, a boolean, null)
// is quoted, so the text survives a round trip.

#include <string>
#include <vector>

#include "platform/dataframe/frame_text.hpp"

namespace sorvane::platform::yaml {

std::string dump_records(const std::vector<dataframe::Record>& records);

}  // namespace sorvane::platform::yaml
