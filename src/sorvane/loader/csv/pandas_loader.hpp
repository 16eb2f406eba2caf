#pragma once
// Loads a whole delimited-text file (CSV, TSV, PSV or SSV) into one table element: the
// table's markdown as text and its cells, as read, under the metadata key "raw_table".

#include <string>
#include <vector>

#include "platform/dataframe/cell_table.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element_metadata.hpp"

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

  // The one element of a load in parts, for a caller that makes its own form of the cells: the
  // metadata without "raw_table" (which load() adds last), the markdown text, and the table,
  // whose labels (when it has them) and rows are the raw_table's rows.
  struct TableElement {
    model::ElementMetadata metadata;
    std::string text;
    platform::dataframe::CellTable table;
  };
  // Reads and checks as load() does, with the same options.
  TableElement load_table(const std::string& source, const Json& options) const;

  // The separator for the file: from the extension for TSV, PSV and SSV (the file is not
  // opened), else sniffed from the first 4096 characters among tab, "|", "," and ";". Never
  // fails: whatever goes wrong is logged as a warning and gives ",".
  std::string _detect_separator(const std::string& source, const std::string& encoding = "utf-8") const;

 private:
};

}  // namespace sorvane::loader::csv

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::csv::PandasLoader> = step_table(
    step<&loader::csv::PandasLoader::_detect_separator>("_detect_separator", {"source", "encoding"}));

}  // namespace sorvane::common
