#include "sorvane/chunker/table/table_chunker.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/dataframe/frame_text.hpp"
#include "sorvane/chunker/chunk_relations.hpp"
#include "platform/yaml/records_yaml.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/hashing.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::chunker::table {

namespace {

using model::Element;
using model::ElementMetadata;
namespace dataframe = platform::dataframe;
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> separators_for(const std::string& format) {
  if (format == HTML) return {"<tr>"};
  if (format == MARKDOWN || format == CSV) return {"\n"};
  if (format == YAML) return {"\n- ", "\n  ", "\n", " ", ""};
  throw ValueError("Unsupported table format: " + format);
}

// A cell's text as the data frame shows it: texts as they are, other values in their text form.
std::string cell_text(const Json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_null()) return "";
  if (cell.is_boolean()) return cell.get<bool>() ? "True" : "False";
  return display_text(cell);
}

const Json* raw_table_of(const ElementMetadata& metadata) {
  const Json* table = metadata.find("raw_table");
  if (!table || table->is_null()) return nullptr;
  if (!table->is_array()) throw TypeError("raw_table must be a list of rows");
  for (const Json& row : *table)
    if (!row.is_array()) throw TypeError("raw_table must be a list of rows, each a list of cells");
  return table;
}

// A table element without a grid ("raw_table" absent or null) is a table only as text, made by a
// parser that renders its tables itself: that text is what its chunks carry.
bool has_grid(const ElementMetadata& metadata) { return raw_table_of(metadata) != nullptr; }

// The rows of a grid (a list of rows, each a list of cells) as the frame shows their cells.
Rows rows_of(const Json& table) {
  Rows rows;
  rows.reserve(table.size());
  for (const Json& row : table) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const Json& cell : row) cells.push_back(cell_text(cell));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The table as a frame straight from its JSON rows; with `header` row 0 gives the labels.
// Columns: the widest row (and the header); short rows get empty cells.
dataframe::CellTable frame_of(const ElementMetadata& metadata, bool header) {
  const Json* table = raw_table_of(metadata);
  if (!table || table->empty()) return dataframe::make_frame({}, {});
  size_t columns = 0;
  for (const Json& row : *table) columns = std::max(columns, row.size());
  std::vector<std::string> labels;
  size_t first = 0;
  if (header) {
    for (const Json& cell : (*table)[0]) labels.push_back(cell_text(cell));
    while (labels.size() < columns) labels.push_back(std::to_string(labels.size()));
    first = 1;
  }
  std::string text;
  std::vector<size_t> ends;
  ends.reserve((table->size() - first) * columns);
  for (size_t r = first; r < table->size(); ++r) {
    const Json& row = (*table)[r];
    for (size_t c = 0; c < columns; ++c) {
      if (c < row.size()) {
        const Json& cell = row[c];
        if (cell.is_string()) text += cell.get_ref<const std::string&>();
        else text += cell_text(cell);
      }
      ends.push_back(text.size());
    }
  }
  return dataframe::CellTable(std::move(labels), columns, std::move(text), std::move(ends), table->size() - first);
}

// A caption, "" when absent; TypeError for a value that is not text.
std::string caption_of(const ElementMetadata& metadata, const char* key) {
  const Json* caption = metadata.find(key);
  if (!caption) return "";
  if (!caption->is_string()) throw TypeError(std::string(key) + " must be a string, not " + host_type_name(*caption));
  return caption->get<std::string>();
}

std::string yaml_text(const std::vector<dataframe::Record>& records) {
  return std::string(base::strip_space(platform::yaml::dump_records(records)));
}

std::string wrap_in_captions(const std::string& upper, const std::string& rendering, const std::string& lower) {
  std::string text;
  text.reserve(upper.size() + rendering.size() + lower.size() + 4);
  text.append(upper).append("\n\n").append(rendering).append("\n\n").append(lower);
  return std::string(base::strip_space(text));
}

// Records of the table for the YAML rendering: with more than one row, row 0 keys the later
// rows; otherwise the frame's rows keyed by its labels (`frame_records`, asked for only then).
template <class FrameRecords>
std::vector<dataframe::Record> yaml_records(FrameRecords&& frame_records, const Rows& rows, bool is_table_need_index) {
  std::vector<dataframe::Record> records;
  if (rows.size() > 1) {
    const auto& header = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
      dataframe::Record record;
      const size_t width = std::min(header.size(), rows[r].size());
      for (size_t c = 0; c < width; ++c) {
        const dataframe::RecordScalar key = header[c];
        auto same = std::find_if(record.begin(), record.end(), [&](const auto& field) { return field.first == key; });
        if (same != record.end()) same->second = rows[r][c];
        else record.emplace_back(key, rows[r][c]);
      }
      records.push_back(std::move(record));
    }
  } else {
    records = frame_records();
  }
  if (is_table_need_index) {
    const dataframe::RecordScalar index_key = std::string("index");
    for (size_t i = 0; i < records.size(); ++i) {
      auto& record = records[i];
      dataframe::RecordScalar value = static_cast<long long>(i);
      auto same = std::find_if(record.begin(), record.end(), [&](const auto& field) { return field.first == index_key; });
      if (same != record.end()) {
        value = same->second;
        record.erase(same);
      }
      record.insert(record.begin(), {index_key, std::move(value)});
    }
  }
  return records;
}

// Lines of `text` up to (not including) the `count`-th line feed.
std::string first_lines(const std::string& text, size_t count) {
  size_t pos = 0;
  for (size_t line = 0; line < count; ++line) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return text;
    ++pos;
  }
  return text.substr(0, pos == 0 ? 0 : pos - 1);
}

// Lines a markdown header takes: its tallest label (labels break at every CR and LF).
size_t header_height(const std::vector<std::string>& labels) {
  size_t height = 1;
  for (const auto& label : labels)
    height = std::max(height, 1 + static_cast<size_t>(std::count_if(label.begin(), label.end(), [](char c) {
                                return c == '\n' || c == '\r';
                              })));
  return height;
}

// A grid handed to the YAML step: a list of rows, each a list of cells.
const Json& checked_grid(const Json& raw_table) {
  if (!raw_table.is_array()) throw TypeError("raw_table must be a list of rows");
  for (const Json& row : raw_table)
    if (!row.is_array()) throw TypeError("raw_table must be a list of rows, each a list of cells");
  return raw_table;
}

}  // namespace

TableChunker::TableChunker(long long chunk_size, long long chunk_overlap, std::string table_format)
    : chunk_size_(chunk_size),
      chunk_overlap_(chunk_overlap),
      table_format_(std::move(table_format)),
      table_splitter_(separators_for(table_format_), chunk_size_, chunk_overlap_) {}

std::optional<std::string> TableChunker::setting_text(std::string_view name) const {
  if (name == "chunk_size") return std::to_string(chunk_size_);
  if (name == "chunk_overlap") return std::to_string(chunk_overlap_);
  if (name == "table_format") return table_format_;
  return std::nullopt;
}

std::string TableChunker::yaml_text_of_frame_records(const std::function<std::vector<FrameRecord>()>& frame_records,
                                                     const Json& raw_table, bool is_table_need_index) {
  const Rows rows = rows_of(checked_grid(raw_table));
  const auto records = [&] {
    std::vector<dataframe::Record> out;
    for (const FrameRecord& frame_record : frame_records()) {
      dataframe::Record record;
      for (const auto& [label, cell] : frame_record) record.emplace_back(label, cell_text(cell));
      out.push_back(std::move(record));
    }
    return out;
  };
  return yaml_text(yaml_records(records, rows, is_table_need_index));
}

std::string TableChunker::to_yaml_text(const dataframe::CellTable& table_df, const Json& raw_table,
                                       bool is_table_need_index) const {
  const Rows rows = rows_of(checked_grid(raw_table));
  return yaml_text(yaml_records([&] { return dataframe::frame_to_records(table_df, false); }, rows, is_table_need_index));
}

std::string TableChunker::render(const Element& table, bool is_header_exist, bool is_table_need_index) const {
  const std::string upper = caption_of(table.metadata, "upper_table_caption");
  const std::string lower = caption_of(table.metadata, "lower_table_caption");
  const Json* raw_table = raw_table_of(table.metadata);
  if (!raw_table) return wrap_in_captions(upper, table.text, lower);
  const dataframe::CellTable frame = frame_of(table.metadata, is_header_exist);
  std::string rendering;
  if (table_format_ == MARKDOWN) {
    rendering = dataframe::frame_to_markdown(frame, is_table_need_index);
  } else if (table_format_ == CSV) {
    rendering = std::string(base::strip_space(dataframe::frame_to_csv(frame, is_table_need_index)));
  } else if (table_format_ == HTML) {
    rendering = std::string(base::strip_space(dataframe::frame_to_html(frame, is_table_need_index)));
  } else if (table_format_ == YAML) {
    rendering = common::call_step<&TableChunker::to_yaml_text>(*this, frame, *raw_table, is_table_need_index);
  } else {
    throw ValueError("Unsupported table format: " + table_format_);
  }
  return wrap_in_captions(upper, rendering, lower);
}

std::string TableChunker::table_id(const ElementMetadata& metadata) {
  const std::string content = wrap_in_captions(caption_of(metadata, "upper_table_caption"),
                                               dataframe::frame_to_markdown(frame_of(metadata, false), true),
                                               caption_of(metadata, "lower_table_caption"));
  return base::sha256_hex(content);
}

Json TableChunker::chunk(const Json& elements, const Json& options) { return chunk(Json(elements), options); }

Json TableChunker::chunk(Json&& elements, const Json& options) {
  std::vector<Element> tables = Element::from_list_dict(std::move(elements));
  if (tables.size() != 1 || tables[0].structure != model::TABLE)
    throw ValueError("Table Chunker only accepts a single table element as input.");
  bool is_table_need_index = true;
  if (options.is_object()) {
    auto it = options.find("is_table_need_index");
    if (it != options.end()) is_table_need_index = is_truthy(*it);
  }
  return Element::to_list_dict(chunk_table(std::move(tables[0]), is_table_need_index));
}

std::vector<Element> TableChunker::chunk_table(Element table, bool is_table_need_index) const {
  common::call_step<&TableChunker::convert_table_to_expected_format>(*this, table, false, is_table_need_index);
  // With this class's own steps, a table with a grid rendered in numbered markdown is, between
  // its captions, the very text its identifier is the digest of: the digest is taken of that
  // text rather than of a second rendering. A subclass's step may render or relate otherwise.
  std::optional<std::string> known_id;
  if (table_format_ == MARKDOWN && is_table_need_index && has_grid(table.metadata) &&
      !common::any_step_replaced<TableChunker>(*this))
    known_id = base::sha256_hex(table.text);
  std::vector<Element> chunks;
  if (static_cast<long long>(base::code_points(table.text)) <= chunk_size_) {
    chunks.push_back(std::move(table));
    // The identifier is read from the metadata before the keys are written into it.
    if (known_id) relate(chunks, *known_id);
    else common::call_step<&TableChunker::add_chunks_relation_metadata>(*this, chunks, std::as_const(chunks[0].metadata));
    return chunks;
  }
  const ElementMetadata base(table.metadata.source(), table.metadata.source_type(), table.metadata.loaded_datetime());
  chunks = common::call_step<&TableChunker::split_table>(*this, table, is_table_need_index, base);
  if (known_id) relate(chunks, *known_id);
  else common::call_step<&TableChunker::add_chunks_relation_metadata>(*this, chunks, std::as_const(table.metadata));
  return chunks;
}

void TableChunker::convert_table_to_expected_format(Element& table, bool is_header_exist,
                                                    bool is_table_need_index) const {
  table.text = render(table, is_header_exist, is_table_need_index);
}

std::vector<Element> TableChunker::split_table(Element& table, bool is_table_need_index,
                                               const ElementMetadata& base_metadata) const {
  std::vector<std::string> pieces;
  std::string upper;
  std::string lower;
  const Json* raw = raw_table_of(table.metadata);
  if (raw && raw->size() > 1) {
    // Fill every row to the widest one, so the header labels every column and the identifier
    // is taken over the rectangular table.
    size_t width = 0;
    for (const Json& row : *raw) width = std::max(width, row.size());
    Json filled = *raw;
    for (Json& row : filled)
      while (row.size() < width) row.push_back("");
    table.metadata.set("raw_table", std::move(filled));
    common::call_step<&TableChunker::convert_table_to_expected_format>(*this, table, true, is_table_need_index);
    std::tie(upper, lower) = common::call_step<&TableChunker::update_upper_lower_caption>(*this, std::as_const(table),
                                                                                          is_table_need_index);
    pieces = table_splitter_.split_text(table.text);
  } else if (!raw) {
    // Only the text: cut where the format's separators allow, the captions around every piece.
    std::tie(upper, lower) = common::call_step<&TableChunker::update_upper_lower_caption>(*this, std::as_const(table),
                                                                                          is_table_need_index);
    pieces = table_splitter_.split_text(table.text);
  } else {
    // One row, or none (captions alone longer than the chunk size): nothing to repeat, so the
    // table stays one chunk with the whole text.
    pieces.push_back(table.text);
  }

  std::vector<Element> chunks;
  chunks.reserve(pieces.size());
  const size_t last = pieces.empty() ? 0 : pieces.size() - 1;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string text;
    if (last == 0) {
      text = pieces[i];
    } else {
      if (i > 0) text.append(upper).append("\n");
      text.append(pieces[i]);
      if (i < last) text.append("\n").append(lower);
      text = std::string(base::strip_space(text));
    }
    chunks.emplace_back(std::move(text), std::string(model::TABLE), base_metadata);
  }
  return chunks;
}

std::pair<std::string, std::string> TableChunker::update_upper_lower_caption(const Element& table,
                                                                             bool is_table_need_index) const {
  std::vector<std::string> header;
  if (const Json* raw = raw_table_of(table.metadata); raw && !raw->empty())
    for (const Json& cell : (*raw)[0]) header.push_back(cell_text(cell));
  const std::string upper = caption_of(table.metadata, "upper_table_caption");
  const std::string lower = caption_of(table.metadata, "lower_table_caption");
  // A table known only as text has no header to repeat.
  if (!has_grid(table.metadata)) return {upper + "\n", "\n" + lower};
  if (table_format_ == MARKDOWN) {
    const std::string rendering = dataframe::frame_to_markdown(frame_of(table.metadata, true), is_table_need_index);
    // The header lines and the separator line under them.
    return {upper + "\n\n" + first_lines(rendering, header_height(header) + 1), "\n" + lower};
  }
  if (table_format_ == CSV) {
    const std::string labels = dataframe::frame_to_csv(dataframe::make_frame(header, {}), is_table_need_index);
    return {upper + "\n\n" + std::string(base::strip_space(labels)), "\n" + lower};
  }
  if (table_format_ == YAML) return {upper + "\n\n", lower};
  const std::string html = dataframe::frame_to_html(dataframe::make_frame(header, {}), is_table_need_index);
  const size_t body_end = html.find("</tbody>");
  return {upper + "\n\n" + std::string(base::rstrip_space(std::string_view(html).substr(0, body_end))),
          "</tbody>\n</table>\n\n" + lower};
}

void TableChunker::add_chunks_relation_metadata(std::vector<Element>& chunks,
                                                const ElementMetadata& table_element_metadata) const {
  std::string file_id;
  if (has_grid(table_element_metadata)) {
    file_id = table_id(table_element_metadata);
  } else {
    // Without a grid the content is the text itself: the digest of the chunks' texts, which for
    // a table that fits one chunk is its text between its captions.
    std::string content;
    for (size_t i = 0; i < chunks.size(); ++i) content.append(i > 0 ? "\n" : "").append(chunks[i].text);
    file_id = base::sha256_hex(content);
  }
  relate(chunks, file_id);
}

void TableChunker::relate(std::vector<Element>& chunks, const std::string& file_id) const {
  const ChunkRelations relations(Json(file_id),
                                 file_id + "-TableChunker-" + std::to_string(chunk_size_) + "-" +
                                     std::to_string(chunk_overlap_) + "-" + table_format_,
                                 chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) relations.apply(i, chunks[i].metadata);
}

}  // namespace sorvane::chunker::table
