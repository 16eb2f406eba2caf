#pragma once
// Chunks one table element: the table rendered in markdown, CSV, HTML or YAML between its
// captions; a table longer than the chunk size is cut into pieces that repeat the captions and
// (but in YAML) the header. Every chunk carries a table identifier derived from the content.
// A table element without a grid ("raw_table") keeps its own text between its captions.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dataframe/frame_text.hpp"
#include "platform/text_splitter/recursive_character_text_splitter.hpp"
#include "sorvane/chunker/base_chunker.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::chunker::table {

inline constexpr std::string_view MARKDOWN = "markdown";
inline constexpr std::string_view CSV = "csv";
inline constexpr std::string_view HTML = "html";
inline constexpr std::string_view YAML = "yaml";

class TableChunker : public BaseChunker {
 public:
  // ValueError "Unsupported table format: x" for another format; ValueError for a chunk size
  // below 1 or an overlap outside 0..chunk_size.
  explicit TableChunker(long long chunk_size = 4000, long long chunk_overlap = 0,
                        std::string table_format = std::string(MARKDOWN));

  // Reads option "is_table_need_index" (default true). `elements` must hold exactly one
  // element of structure "table" (ValueError otherwise).
  Json chunk(const Json& elements, const Json& options) override;
  Json chunk(Json&& elements, const Json& options);
  std::vector<model::Element> chunk_table(model::Element table, bool is_table_need_index) const;

  std::optional<std::string> setting_text(std::string_view name) const override;

  long long chunk_size() const { return chunk_size_; }
  long long chunk_overlap() const { return chunk_overlap_; }
  const std::string& table_format() const { return table_format_; }
  const platform::text_splitter::RecursiveCharacterTextSplitter& table_splitter() const { return table_splitter_; }

  // The table's text in this chunker's format between its captions. With `is_header_exist` row
  // 0 gives the column labels, otherwise columns are numbered and every row is data. A table
  // without a grid gives its own text between its captions.
  std::string render(const model::Element& table, bool is_header_exist, bool is_table_need_index) const;
  // A row of a frame a host hands in: its cells keyed by the frame's column labels (positions or
  // texts).
  using FrameRecord = std::vector<std::pair<platform::dataframe::RecordScalar, Json>>;
  // `to_yaml_text` for a frame the host made: its rows are asked of `frame_records` only when
  // they are the records. TypeError for a grid that is not a list of rows.
  static std::string yaml_text_of_frame_records(const std::function<std::vector<FrameRecord>()>& frame_records,
                                                const Json& raw_table, bool is_table_need_index);
  // The table identifier: SHA-256 of the captions around the numbered markdown rendering.
  static std::string table_id(const model::ElementMetadata& metadata);

  // The steps of `chunk_table`, each of which a host's subclass may replace (kStepTable below);
  // the chunker calls each one through the table.
  // Sets the table's text to `render` of it.
  void convert_table_to_expected_format(model::Element& table, bool is_header_exist, bool is_table_need_index) const;
  // The YAML text of a table: with more than one row in `raw_table`, row 0 keys the later rows;
  // otherwise the rows of `table_df` are the records. With `is_table_need_index` each record
  // starts with "index", its position. TypeError for a grid that is not a list of rows.
  std::string to_yaml_text(const platform::dataframe::CellTable& table_df, const Json& raw_table,
                           bool is_table_need_index) const;
  // Cuts a table too long for one chunk into pieces that repeat its captions and header; fills
  // a table of several rows to a rectangle in its metadata first and renders it again.
  std::vector<model::Element> split_table(model::Element& table, bool is_table_need_index,
                                          const model::ElementMetadata& base_metadata) const;
  // The texts put before and after each piece of a split table.
  std::pair<std::string, std::string> update_upper_lower_caption(const model::Element& table,
                                                                 bool is_table_need_index) const;
  // Relation keys of the chunks of the table whose metadata is given (its identifier is taken
  // from that metadata before any chunk is written; for a table without a grid, from the
  // chunks' texts).
  void add_chunks_relation_metadata(std::vector<model::Element>& chunked_elements,
                                    const model::ElementMetadata& table_element_metadata) const;

 private:
  // Writes the relation keys of the chunks of a table whose identifier is `file_id`.
  void relate(std::vector<model::Element>& chunks, const std::string& file_id) const;

  long long chunk_size_;
  long long chunk_overlap_;
  std::string table_format_;
  platform::text_splitter::RecursiveCharacterTextSplitter table_splitter_;
};

}  // namespace sorvane::chunker::table

namespace sorvane::common {

// `split_table` changes the table it is handed (its grid filled out, its text rendered again)
// and answers the pieces: a host's replacement changes the table object it was handed.
template <>
inline constexpr auto kStepTable<chunker::table::TableChunker> = [] {
  using C = chunker::table::TableChunker;
  return step_table(
      step<&C::convert_table_to_expected_format>("_convert_table_to_expected_format",
                                                 {"table", "is_header_exist", "is_table_need_index"}),
      step<&C::to_yaml_text>("_to_yaml_text", {"table_df", "raw_table", "is_table_need_index"}),
      step<&C::split_table>("_split_table", {"table", "is_table_need_index", "base_metadata"}),
      step<&C::update_upper_lower_caption>("_update_upper_lower_caption", {"table", "is_table_need_index"}),
      step<&C::add_chunks_relation_metadata>("_add_chunks_relation_metadata",
                                             {"chunked_elements", "table_element_metadata"}));
}();

}  // namespace sorvane::common
