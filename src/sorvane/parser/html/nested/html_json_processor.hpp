#pragma once
// Walks the nested HTML loader's tree of one page into numbered elements: the title, then one
// element per text, media node and table segment, depth-first, left to right. Each element's
// metadata records what its ancestors said (lists, groups, formats, links, continuation).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/parser/html/nested/nested_element.hpp"

namespace sorvane::parser::html::nested {

// The steps of the walk, which a host's subclass may replace; `process_item` takes them.
enum class HTMLJsonProcessorStep : size_t {
  kAddTitleElement, kExtractData, kHandleTableData, kHandleMediaData,
  kHandleStringContent, kHandleOtherCases, kHandleCurrentTag, kHandleContent,
  kAddResult, kAddLink, kAddIndex, kHandleMedia, kHandleTable,
  kCount,
};
constexpr common::StepNames<HTMLJsonProcessorStep> step_names(HTMLJsonProcessorStep) {
  using Step = HTMLJsonProcessorStep;
  return {{Step::kAddTitleElement, "add_title_element"},
          {Step::kExtractData, "extract_data"},
          {Step::kHandleTableData, "handle_table_data"},
          {Step::kHandleMediaData, "handle_media_data"},
          {Step::kHandleStringContent, "handle_string_content"},
          {Step::kHandleOtherCases, "handle_other_cases"},
          {Step::kHandleCurrentTag, "handle_current_tag"},
          {Step::kHandleContent, "handle_content"},
          {Step::kAddResult, "add_result"},
          {Step::kAddLink, "add_link"},
          {Step::kAddIndex, "add_index"},
          {Step::kHandleMedia, "handle_media"},
          {Step::kHandleTable, "handle_table"}};
}

// A replaced step answered something the walk cannot use. The fault is the replacing class's, not
// the page's: `process_item` raises it rather than logging the page as failed.
class RefusedStepAnswer : public TypeError {
 public:
  using TypeError::TypeError;
};

class HTMLJsonProcessor : public common::StepOwner {
 public:
  explicit HTMLJsonProcessor(const std::string& logger_name = "HTMLJsonProcessor");
  virtual ~HTMLJsonProcessor() = default;

  // The elements of one page; numbering restarts at 1. Any failure of the page is logged as
  // "Failed to process item <source>" and gives an empty list; when the source itself cannot be
  // read (no nodes, no head metadata, no "source"), that lookup's error is raised. The
  // elements move to the caller; `processor_result` holds them only while the walk runs. A
  // replaced step's answer that cannot be used raises RefusedStepAnswer instead.
  std::vector<model::Element> process_item(const Json& item);

  // The walk's steps. A record passed by reference is the caller's own: a step changes it in
  // place, as the steps after it expect.
  virtual void add_title_element(const Json& item);
  virtual void extract_data(const Json& current, NestedElement& data);
  virtual void handle_table_data(const Json& current, NestedElement& data);
  virtual void handle_media_data(const Json& current, NestedElement& data);
  virtual void handle_string_content(const Json& current, NestedElement& data);
  virtual void handle_other_cases(const Json& current, NestedElement& data);
  virtual Json handle_current_tag(const Json& current, NestedElement& data);
  // Prepares one record per child; the children are walked by `walk_pending` after the
  // caller's step returns, in order, through `extract_data` (an explicit stack instead of
  // recursion, so deep trees cannot exhaust the native stack). `current` must outlive that walk.
  virtual void handle_content(const Json& current, const NestedElement& data, Json& args);
  virtual void add_result(NestedElement& data);
  virtual NestedElement& add_link(NestedElement& data);
  virtual NestedElement& add_index(NestedElement& data);
  virtual NestedElement& handle_media(const Json& current, NestedElement& data);

  // Pipe-table text of a table node, one record per segment (a header row after a non-header
  // row starts a new one); footer rows close their segment. A table the loader could not read
  // (empty metadata and grid) gives no record.
  virtual std::vector<NestedElement> handle_table(const Json& current, NestedElement& data);
  // One row line and one separator line (sorvane/utils/pipe_table_lines.hpp).
  static std::string print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size = {});
  static std::string print_table_separator(const std::vector<std::int64_t>& widths);
  // The same lines as steps of `handle_table`, which a host's subclass may replace (the step
  // table below): the host's `print_row` and `print_table_separator`.
  std::string table_row_line(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) const {
    return print_row(row, col_size);
  }
  std::string table_separator_line(const std::vector<std::int64_t>& row) const { return print_table_separator(row); }

  // Walks the children that `handle_content` queued, first child first, until none is left.
  // `process_item` does this after every top-level node; a caller that runs a step on its own
  // calls it afterwards.
  void walk_pending();
  // Forgets the children still queued (after a step failed).
  void discard_pending() { pending_.clear(); }

  std::int64_t element_id = 1;
  std::vector<model::Element> processor_result;

 protected:
  platform::logging::Logger logger_;
  // Gives the logger the name of the class that really runs (a subclass's own name).
  void set_logger_name(const std::string& name);

 private:
  std::vector<std::pair<const Json*, NestedElement>> pending_;  // children still to walk, last first
};

}  // namespace sorvane::parser::html::nested

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::html::nested::HTMLJsonProcessor> = step_table(
    step<&parser::html::nested::HTMLJsonProcessor::table_row_line>("print_row", {"row", "col_size"}),
    step<&parser::html::nested::HTMLJsonProcessor::table_separator_line>("print_table_separator", {"row"}));

}  // namespace sorvane::common
