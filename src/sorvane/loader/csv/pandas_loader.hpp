#pragma once
// Loads a whole delimited-text file (CSV, TSV, PSV or SSV) into one table element: the
// table's markdown as text and its cells, as read, under the metadata key "raw_table".

#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::loader::csv {

// The file extensions this loader reads, in this order.
inline const std::vector<std::string> CSV_VARIANTS = {"csv", "tsv", "psv", "ssv"};

class PandasLoader : public BaseLoader {
 public:
  // Options: original_source, sep (null: detect), encoding (default "utf-8"), header (null: no
  // header row; a row number: that row holds the column labels). Everything else is ignored,
  // `loaded_elements` included.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "PandasLoader"; }

  // The separator for the file: from the extension for TSV, PSV and SSV (the file is not
  // opened), else sniffed from the first 4096 characters among tab, "|", "," and ";". Never
  // fails: whatever goes wrong is logged as a warning and gives ",".
  std::string _detect_separator(const std::string& source, const std::string& encoding = "utf-8") const;

 private:
};

}  // namespace sorvane::loader::csv
