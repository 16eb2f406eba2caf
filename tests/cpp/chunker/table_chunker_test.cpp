#include "sorvane/chunker/table/table_chunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::chunker::table {
namespace {

// Opened to a host that claims every step: `chunk_table` takes the step-by-step road, on which
// each step, having no replacement to call, runs ours.
class StepByStepChunker : public TableChunker {
 public:
  explicit StepByStepChunker(long long chunk_size, std::string table_format)
      : TableChunker(chunk_size, 0, std::move(table_format)) {
    common::step_probe<TableChunker> = [](const TableChunker&, const char*) { return true; };
    open_steps_to_host();
  }
};

Json table_element(Json raw_table, Json metadata = Json::object()) {
  metadata["source"] = "book.xlsx";
  metadata["source_type"] = "xlsx";
  metadata["loaded_datetime"] = "2024-05-01 10:00:00";
  if (!raw_table.is_null()) metadata["raw_table"] = std::move(raw_table);
  return Json::array({Json{{"text", "a table known only as text, long enough to be cut"}, {"structure", "table"},
                           {"metadata", std::move(metadata)}}});
}

Json long_table(bool ragged) {
  Json rows = Json::array({Json::array({"name", "value"})});
  for (int i = 0; i < 12; ++i) {
    Json row = Json::array({"row " + std::to_string(i)});
    if (!ragged || i % 3) row.push_back(std::to_string(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The plain chunker takes the table identifier from the text it rendered; the step-by-step road
// renders the table again for it. Both must name every table alike, in every format, whole or
// cut in pieces, with or without the index.
TEST(TableChunker, StepByStepRoadGivesThePlainChunks) {
  const std::vector<Json> inputs = {
      table_element(Json::array({Json::array({"a"}), Json::array({"b"})})),
      table_element(long_table(false), Json{{"upper_table_caption", "Above"}, {"lower_table_caption", "Below"}}),
      table_element(long_table(true)),
      table_element(Json::array({Json::array({std::string(80, 'x')})})),
      table_element(Json()),
  };
  for (const char* format : {"markdown", "csv", "html", "yaml"}) {
    for (long long chunk_size : {4000LL, 40LL}) {
      for (bool index : {true, false}) {
        for (const Json& input : inputs) {
          SCOPED_TRACE(std::string(format) + " " + std::to_string(chunk_size) + " " + std::to_string(index) + " " +
                       input.dump());
          const Json options{{"is_table_need_index", index}};
          EXPECT_EQ(StepByStepChunker(chunk_size, format).chunk(input, options),
                    TableChunker(chunk_size, 0, format).chunk(input, options));
        }
      }
    }
  }
}

}  // namespace
}  // namespace sorvane::chunker::table
