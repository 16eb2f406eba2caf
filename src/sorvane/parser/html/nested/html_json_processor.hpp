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
#include "sorvane/common/ordered_map.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/parser/html/nested/html_node.hpp"
#include "sorvane/parser/html/nested/nested_element.hpp"

namespace sorvane::parser::html::nested {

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
  std::vector<model::Element> process_item(const HtmlNode& item);

  // What a node's own tag tells the walk of its children ("list_number" for a list).
  using TagArgs = common::OrderedMap<std::string, Json>;

  // The walk's steps (the step table below), each called through it. A record passed by
  // reference is the caller's own: a step changes it in place, as the steps after it expect;
  // one answered by reference is the record it was given.
  void add_title_element(const HtmlNode& item);
  void extract_data(const HtmlNode& current, NestedElement& data);
  void handle_table_data(const HtmlNode& current, NestedElement& data);
  void handle_media_data(const HtmlNode& current, NestedElement& data);
  void handle_string_content(const HtmlNode& current, NestedElement& data);
  void handle_other_cases(const HtmlNode& current, NestedElement& data);
  std::pair<NestedElement&, TagArgs> handle_current_tag(const HtmlNode& current, NestedElement& data);
  // Prepares one record per child; the children are walked after the step returns, in order,
  // through `extract_data` (an explicit stack instead of recursion, so deep trees cannot
  // exhaust the native stack).
  void handle_content(const HtmlNode& current, const NestedElement& data, TagArgs& args);
  void add_result(NestedElement& data);
  NestedElement& add_link(NestedElement& data);
  NestedElement& add_index(NestedElement& data);
  NestedElement& handle_media(const HtmlNode& current, NestedElement& data);

  // Pipe-table text of a table node, one record per segment (a header row after a non-header
  // row starts a new one); footer rows close their segment. A table the loader could not read
  // (empty metadata and grid) gives no record.
  std::vector<NestedElement> handle_table(const HtmlNode& current, NestedElement& data);
  // One row line and one separator line (sorvane/utils/pipe_table_lines.hpp).
  static std::string print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size = {});
  static std::string print_table_separator(const std::vector<std::int64_t>& widths);
  // The same lines as steps of `handle_table`, which a host's subclass may replace (the step
  // table below): the host's `print_row` and `print_table_separator`.
  std::string table_row_line(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) const {
    return print_row(row, col_size);
  }
  std::string table_separator_line(const std::vector<std::int64_t>& row) const { return print_table_separator(row); }

  // Runs `step` as part of the walk in progress; outside a walk (a step called on its own), as
  // a walk of its own: the children it queued are walked before this returns.
  template <class Step>
  void run_in_walk(Step&& step) {
    if (walking_) return step();
    WalkScope scope(*this);
    step();
    walk_pending();
  }

  std::int64_t element_id = 1;
  std::vector<model::Element> processor_result;

 protected:
  platform::logging::Logger logger_;
  // Gives the logger the name of the class that really runs (a subclass's own name).
  void set_logger_name(const std::string& name);

 private:
  void finish_piece(NestedElement& data);
  // Marks the walk running; forgets what it left queued when it ends by an error.
  struct WalkScope {
    explicit WalkScope(HTMLJsonProcessor& processor) : self(processor) { self.walking_ = true; }
    ~WalkScope() {
      self.walking_ = false;
      self.pending_.clear();
    }
    HTMLJsonProcessor& self;
  };
  // Walks the children queued so far, first child first, until none is left.
  void walk_pending();

  std::vector<std::pair<HtmlNode, NestedElement>> pending_;  // children still to walk, last first
  bool walking_ = false;
};

}  // namespace sorvane::parser::html::nested

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::html::nested::HTMLJsonProcessor> = step_table(
    step<&parser::html::nested::HTMLJsonProcessor::add_title_element>("add_title_element", {"item"}),
    step<&parser::html::nested::HTMLJsonProcessor::extract_data>("extract_data", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_table_data>("handle_table_data", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_media_data>("handle_media_data", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_string_content>("handle_string_content", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_other_cases>("handle_other_cases", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_current_tag>("handle_current_tag", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_content>("handle_content", {"current", "data", "args"}),
    step<&parser::html::nested::HTMLJsonProcessor::add_result>("add_result", {"data"}),
    step<&parser::html::nested::HTMLJsonProcessor::add_link>("add_link", {"data"}),
    step<&parser::html::nested::HTMLJsonProcessor::add_index>("add_index", {"data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_media>("handle_media", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::handle_table>("handle_table", {"current", "data"}),
    step<&parser::html::nested::HTMLJsonProcessor::table_row_line>("print_row", {"row", "col_size"}),
    step<&parser::html::nested::HTMLJsonProcessor::table_separator_line>("print_table_separator", {"row"}));

}  // namespace sorvane::common
