#pragma once
// Captions for tables: the text elements right above (and, on request, right below) a table
// become its caption, in its text and in its metadata.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/common/host_overrides.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::table {

// Option keys of `parse`.
inline constexpr const char* UPPER_ELEMENT_IS_CAPTION = "upper_element_is_caption";
inline constexpr const char* LOWER_ELEMENT_IS_CAPTION = "lower_element_is_caption";
inline constexpr const char* MAX_CAPTION_LENGTH = "max_caption_length";
inline constexpr const char* REMOVE_CAPTION_FROM_ELEMENT = "remove_caption_from_element";
inline constexpr const char* MAX_CAPTION_ELEMENTS = "max_caption_elements";
inline constexpr const char* UPPER_CAPTION_EXTRACTOR = "upper_caption_extractor";
inline constexpr const char* LOWER_CAPTION_EXTRACTOR = "lower_caption_extractor";

// Structures that take part in the caption search: tables and the caption candidates.
const std::vector<std::string>& table_and_caption_structure();

// Takes a caption text and returns (caption to keep, text the nearest caption element keeps).
using CaptionExtractor = std::function<std::pair<std::string, std::string>(const std::string&)>;

// Keeps the last sentence; with `remove_caption_from_element` the remaining text is what comes
// before it, else the whole text.
CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element);
// Keeps the first sentence, mark included; with `remove_caption_from_element` the remaining
// text is what follows it, left-trimmed, else the whole text.
CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element);

// The caption gathered so far for one table: the nearest caption element's text, then the
// texts that join it, one line each in reading order. Its length is counted as it grows, so a
// long run of caption elements costs its own length; the text is joined only when asked for.
class GatheredCaption {
 public:
  // `upward`: the pieces that join come from above the nearest one (the upper caption).
  GatheredCaption(std::string nearest, bool upward);
  // A caption given whole (a host calling a step with its own text).
  static GatheredCaption whole(std::string text);

  void join(std::string piece);
  double length() const { return length_; }  // characters, line breaks included
  std::string text() const;

 private:
  std::vector<std::string> pieces_;  // nearest first
  bool upward_;
  double length_;
};

// The search list as the tests of the steps read it: its length and its elements by position
// (IndexError past the end), so a host can hand in a list of its own without copying it.
struct ElementsAccess {
  size_t size;
  std::function<const model::Element&(size_t)> at;
};

// The steps of TableCaptionParser that a subclass may replace: `parse` runs them.
enum class TableCaptionParserStep {
  kIsTableWithUpperCaption,
  kCanIncludePreviousElement,
  kSetElementTableUpperCaption,
  kExtractUpperTableCaption,
  kIsTableWithLowerCaption,
  kCanIncludeNextElement,
  kSetElementTableLowerCaption,
  kExtractLowerTableCaption,
  kCount
};
constexpr common::StepNames<TableCaptionParserStep> step_names(TableCaptionParserStep) {
  using Step = TableCaptionParserStep;
  return {{Step::kIsTableWithUpperCaption, "_is_table_with_upper_caption"},
          {Step::kCanIncludePreviousElement, "_can_include_previous_element"},
          {Step::kSetElementTableUpperCaption, "_set_element_table_upper_caption"},
          {Step::kExtractUpperTableCaption, "_extract_upper_table_caption"},
          {Step::kIsTableWithLowerCaption, "_is_table_with_lower_caption"},
          {Step::kCanIncludeNextElement, "_can_include_next_element"},
          {Step::kSetElementTableLowerCaption, "_set_element_table_lower_caption"},
          {Step::kExtractLowerTableCaption, "_extract_lower_table_caption"}};
}

class TableCaptionParser : public BaseParser {
 public:
  Json parse(const Json& loaded_elements, const Json& options) override;
  // The parse itself: its steps, which a derived class may replace, and the extractors the
  // caller supplies get the options as the caller gave them.
  Json parse_with(const Json& loaded_elements, const model::CallOptions& call_options) override;

  using Elements = std::vector<model::Element>;

  // The tests of the four predicate steps below, on any list.
  static bool upper_caption_table(const ElementsAccess& elements, size_t index);
  static bool previous_element_joins(const ElementsAccess& elements, double caption_length, size_t index,
                                     size_t caption_elements_count, const Json& options);
  static bool lower_caption_table(const ElementsAccess& elements, size_t index);
  static bool next_element_joins(const ElementsAccess& elements, double caption_length, size_t index,
                                 size_t caption_elements_count, size_t last_index, const Json& options);

  // The steps of `parse`, each of which a derived class may replace. An index outside the list
  // raises IndexError.
  virtual bool is_table_with_upper_caption(const Elements& elements, size_t index) const;
  // Whether the element above the caption gathered so far joins it.
  virtual bool can_include_previous_element(const Elements& elements, const GatheredCaption& table_caption,
                                            size_t index, size_t caption_elements_count,
                                            const model::CallOptions& options) const;
  virtual void set_element_table_upper_caption(model::Element& table, const std::string& table_caption) const;
  virtual void extract_upper_table_caption(Elements& elements, const model::CallOptions& options) const;

  virtual bool is_table_with_lower_caption(const Elements& elements, size_t index) const;
  virtual bool can_include_next_element(const Elements& elements, const GatheredCaption& table_caption, size_t index,
                                        size_t caption_elements_count, size_t last_index,
                                        const model::CallOptions& options) const;
  virtual void set_element_table_lower_caption(model::Element& table, const std::string& table_caption) const;
  virtual void extract_lower_table_caption(Elements& elements, const model::CallOptions& options) const;

 protected:
  // Called after a pass changed the element at `index` of the list it works on, for a host that
  // keeps a copy of that list for its own steps.
  virtual void element_changed(const Elements& /*elements*/, size_t /*index*/) const {}

  // The extractor for option `key` when the caller supplied one. The core knows only the
  // defaults: a supplied value arrives without a JSON form, so hosts that can call their own
  // callables override this (the Python binding does, from the host's values of the options).
  virtual CaptionExtractor supplied_extractor(const model::CallOptions& options, const std::string& key) const;

 private:
  CaptionExtractor extractor_for(const model::CallOptions& options, const std::string& key, bool upper) const;
};

}  // namespace sorvane::parser::table
