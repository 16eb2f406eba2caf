/*
 * Turns the text next to a table into its caption. parse_with moves the elements of searched
 * structures into a list of their own, lets the upper and then the lower pass change it in place,
 * and puts the records back by position before dropping emptied ones. A pass asks predicate steps
 * for tables and further pieces, gathers them in a GatheredCaption, cuts an overlong caption with
 * an extractor and stores it through a set step. Steps can be overridden, so a true answer is
 * checked against the list before it is used as a position.
 */
#include "sorvane/parser/table/table_caption_parser.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "sorvane/parser/parser_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::parser::table {

using model::Element;

namespace {

// Testing single bytes is enough for UTF-8 text: these ASCII marks do not occur inside a
// multi-byte sequence, so a cut beside one cannot split a character.
bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }

// Options that are no object, null included, count as having no keys, so the defaults apply. The
// result points into `options` and is valid only as long as that is.
const Json* find_option(const Json& options, const char* key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  return it == options.end() ? nullptr : &*it;
}

// The fallback stands in for an absent key only; a key that is present decides by its truthiness.
bool flag_option(const Json& options, const char* key, bool fallback) {
  const Json* value = find_option(options, key);
  return value ? sorvane::is_truthy(*value) : fallback;
}

// A truth value passes as 1 or 0, and an integer too large for a double becomes an infinity, which
// works as no limit.
double number_option(const Json& options, const char* key, double fallback) {
  const Json* value = find_option(options, key);
  if (!value) return fallback;
  double out = 0;
  if (!number_value(*value, out))
    throw TypeError(std::string("option '") + key + "' must be a number, not " + host_type_name_of_option(*value));
  return out;
}

double length_of(const std::string& text) { return static_cast<double>(code_point_count(text)); }

// A list of the core's own, read by the tests.
ElementsAccess access(const std::vector<Element>& elements) {
  // The lambda refers to the caller's vector, which must outlive the result. The bounds test is
  // needed because operator[] makes none.
  return {elements.size(), [&elements](size_t index) -> const Element& {
            if (index >= elements.size()) throw IndexError("list index out of range");
            return elements[index];
          }};
}

// The name a host knows `step` by, for an error about its answer.
const char* name_of(TableCaptionParserStep step) {
  static constexpr common::StepNames<TableCaptionParserStep> names = step_names(TableCaptionParserStep{});
  return names[step];
}

// A predicate step (a host may have replaced it) answered true where the pass has no element
// to take: the pass stops here rather than read outside its list.
[[noreturn]] void refuse_true_answer(TableCaptionParserStep step, size_t index, const std::string& why) {
  throw ValueError(std::string(name_of(step)) + " answered True for index " + std::to_string(index) + ", but " + why);
}

// A pass (a host may have replaced it) gave back `size` records for a search list of `searched`.
// Each record of the search list takes its place back from the same position, and the passes
// work on the records themselves, not copies: a shorter list, an empty one included, would
// leave records without their own.
void check_pass_size(TableCaptionParserStep step, size_t size, size_t searched) {
  // A longer list passes: the write-back takes the first `searched` records and leaves the rest.
  if (size >= searched) return;
  throw ValueError(std::string(name_of(step)) + " returned " + std::to_string(size) +
                   " elements for a search list of " + std::to_string(searched) +
                   "; the pass keeps the list's length");
}

bool in_search(const std::string& structure) {
  const auto& names = table_and_caption_structure();
  return std::find(names.begin(), names.end(), structure) != names.end();
}

}  // namespace

// The length is counted in the initializer list, before the body moves the text away.
GatheredCaption::GatheredCaption(std::string nearest, bool upward) : upward_(upward), length_(length_of(nearest)) {
  pieces_.push_back(std::move(nearest));
}

GatheredCaption GatheredCaption::whole(std::string text) { return GatheredCaption(std::move(text), false); }

// The 1 is the line break that text() puts between pieces: "Table 1" (7) joined by "Results" (7)
// has length 15.
void GatheredCaption::join(std::string piece) {
  length_ += 1 + length_of(piece);
  pieces_.push_back(std::move(piece));
}

std::string GatheredCaption::text() const {
  // This size is in bytes, unlike length_; starting from the number of pieces leaves room for the
  // line breaks.
  std::size_t size = pieces_.size();
  for (const auto& piece : pieces_) size += piece.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (i) out += '\n';
    // Pieces are stored nearest first, so an upper caption is read backwards: of three pieces, the
    // first one written is number 2, the topmost in the document.
    out += pieces_[upward_ ? pieces_.size() - 1 - i : i];
  }
  return out;
}

const std::vector<std::string>& table_and_caption_structure() {
  // Built on the first call and shared afterwards; C++ makes the initialization of a local static
  // safe across threads.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{std::string(model::TABLE), std::string(model::PARAGRAPH), std::string(model::TITLE),
                                 std::string(model::UNCATEGORIZED_TEXT)};
    for (auto heading : model::HEADING) out.emplace_back(heading);
    return out;
  }();
  return names;
}

CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element) {
  return [remove_caption_from_element](const std::string& text) {
    // Start of the last piece between sentence marks that is not blank.
    size_t last_start = std::string::npos;
    size_t piece_start = 0;
    // The loop runs one step past the last character to close a final piece that has no mark. For
    // "Intro. Table 1 shows sales." the pieces start at 0, 6 and 27; the last is empty, so the
    // caption starts at 6 and "Intro." remains when removal is on. The caption's leading space is
    // stripped by the set step.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || is_sentence_mark(text[i])) {
        if (!base::is_blank(std::string_view(text).substr(piece_start, i - piece_start))) last_start = piece_start;
        piece_start = i + 1;
      }
    }
    // A text of marks and blanks only has no sentence: it is the caption as a whole.
    if (last_start == std::string::npos) last_start = 0;
    std::string caption = text.substr(last_start);
    std::string remaining = remove_caption_from_element ? text.substr(0, last_start) : text;
    return std::make_pair(std::move(caption), std::move(remaining));
  };
}

CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element) {
  return [remove_caption_from_element](const std::string& text) {
    const auto mark = std::find_if(text.begin(), text.end(), is_sentence_mark);
    // The mark belongs to the caption: in "Table 2. Sales by year." it is at 7, so end is 8 and
    // "Sales by year." remains when removal is on. Without a mark the whole text is the caption,
    // and removal leaves nothing.
    const size_t end = mark == text.end() ? text.size() : static_cast<size_t>(mark - text.begin()) + 1;
    std::string caption = text.substr(0, end);
    std::string remaining =
        remove_caption_from_element ? std::string(base::lstrip_space(std::string_view(text).substr(end))) : text;
    return std::make_pair(std::move(caption), std::move(remaining));
  };
}

Json TableCaptionParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options);
}

Json TableCaptionParser::parse_with(const Json& loaded_elements, const model::CallOptions& call_options) {
  const Json& options = call_options.json();
  // Element by element: a copy of the whole list first would double the memory the parse
  // walks through.
  if (!loaded_elements.is_array()) return Element::to_list_dict(Element::read_element_list(loaded_elements));
  Elements elements;
  elements.reserve(loaded_elements.size());
  for (size_t i = 0; i < loaded_elements.size(); ++i) {
    base::poll_stop();  // a list of a million elements
    Element element = Element::from_list_item(Json(loaded_elements[i]), i);
    // Blank elements go before the search, so none can stand between a table and its caption.
    if (!base::is_blank(element.text)) elements.push_back(std::move(element));
  }

  // The search list takes the records themselves: the write-back below puts every one of them
  // back in its place, so no copy is needed.
  std::vector<bool> searched(elements.size(), false);
  Elements parsed;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Skipped elements do not separate their neighbours: a title, an element of another structure
    // and a table become title and table in `parsed`, so the title can be the table's caption.
    if (!in_search(elements[i].structure)) continue;
    searched[i] = true;
    parsed.push_back(std::move(elements[i]));
  }

  // Taken before the passes, which receive the list by reference and could resize it.
  const size_t searched_count = parsed.size();
  if (flag_option(options, UPPER_ELEMENT_IS_CAPTION, true)) {
    extract_upper_table_caption(parsed, call_options);
    check_pass_size(TableCaptionParserStep::kExtractUpperTableCaption, parsed.size(), searched_count);
  }
  // Works on what the upper pass left. For a short paragraph between two tables, removal gives it
  // to the table below only, since its text is then empty for the table above; without removal
  // both tables can take it.
  if (flag_option(options, LOWER_ELEMENT_IS_CAPTION, false)) {
    extract_lower_table_caption(parsed, call_options);
    check_pass_size(TableCaptionParserStep::kExtractLowerTableCaption, parsed.size(), searched_count);
  }

  // Both lists keep their order, so the n-th searched slot takes the n-th record; the size checks
  // keep curr_index inside `parsed`.
  size_t curr_index = 0;
  for (size_t i = 0; i < elements.size(); ++i)
    if (searched[i]) elements[i] = std::move(parsed[curr_index++]);

  // Emptied elements are dropped only now, because erasing them during a pass would shift the
  // positions it works with.
  Elements kept;
  kept.reserve(elements.size());
  for (auto& element : elements)
    if (!base::is_blank(element.text)) kept.push_back(std::move(element));
  return Element::to_list_dict(std::move(kept));
}

bool TableCaptionParser::upper_caption_table(const ElementsAccess& elements, size_t index) {
  // Index 0 is ruled out first, as index - 1 would wrap around. Of two adjacent tables, only the
  // first can have an upper caption.
  return index != 0 && elements.at(index).structure == model::TABLE && elements.at(index - 1).structure != model::TABLE;
}

bool TableCaptionParser::previous_element_joins(const ElementsAccess& elements, double caption_length, size_t index,
                                                size_t caption_elements_count, const Json& options) {
  // The caption already covers index - 1 down to index - caption_elements_count. With index 3 and
  // one element taken the candidate is at 1; with three taken nothing is left, and the subtraction
  // below would wrap.
  if (index < caption_elements_count + 1) return false;
  const Element& candidate = elements.at(index - caption_elements_count - 1);
  if (candidate.structure == model::TABLE) return false;
  // The count includes the nearest element, so the default of 1 lets nothing join it.
  if (!(static_cast<double>(caption_elements_count) < number_option(options, MAX_CAPTION_ELEMENTS, 1))) return false;
  // The joining line break is not in this sum, but the strict comparison leaves room for it: 200
  // and 199 characters pass as 399 and make a caption of 400, which the pass does not cut.
  return caption_length + length_of(candidate.text) < number_option(options, MAX_CAPTION_LENGTH, 400);
}

bool TableCaptionParser::lower_caption_table(const ElementsAccess& elements, size_t index) {
  // An empty list has no last index; size - 1 would wrap to a huge value.
  if (elements.size == 0) throw IndexError("list index out of range");
  const size_t last_index = elements.size - 1;
  return index != last_index && elements.at(index).structure == model::TABLE &&
         elements.at(index + 1).structure != model::TABLE;
}

bool TableCaptionParser::next_element_joins(const ElementsAccess& elements, double caption_length, size_t index,
                                            size_t caption_elements_count, size_t last_index, const Json& options) {
  // The first position below the caption so far: for a table at 2 with one element taken it is 4,
  // which is refused when last_index is 3.
  const size_t j = index + caption_elements_count + 1;
  if (j > last_index) return false;
  const Element& candidate = elements.at(j);
  if (candidate.structure == model::TABLE) return false;
  if (!(static_cast<double>(caption_elements_count) < number_option(options, MAX_CAPTION_ELEMENTS, 1))) return false;
  return caption_length + length_of(candidate.text) < number_option(options, MAX_CAPTION_LENGTH, 400);
}

bool TableCaptionParser::is_table_with_upper_caption(const Elements& elements, size_t index) const {
  // The access object refers to `elements` without copying and lives only for this call.
  return upper_caption_table(access(elements), index);
}

bool TableCaptionParser::can_include_previous_element(const Elements& elements, const GatheredCaption& table_caption,
                                                      size_t index, size_t caption_elements_count,
                                                      const model::CallOptions& options) const {
  return previous_element_joins(access(elements), table_caption.length(), index, caption_elements_count,
                                options.json());
}

void TableCaptionParser::set_element_table_upper_caption(Element& table, const std::string& table_caption) const {
  const std::string caption(base::strip_space(table_caption));
  // A caption that is blank (its element emptied by an earlier pass) says nothing.
  if (caption.empty()) return;
  // A blank line separates caption and table content; the metadata holds the same stripped caption
  // by itself.
  table.text = caption + "\n\n" + table.text;
  table.metadata.set("upper_table_caption", caption);
}

// Changes texts in place and neither inserts nor erases, so positions stay valid through the whole
// pass.
void TableCaptionParser::extract_upper_table_caption(Elements& elements, const model::CallOptions& call_options) const {
  const Json& options = call_options.json();
  const bool remove = flag_option(options, REMOVE_CAPTION_FROM_ELEMENT, false);
  for (size_t index = 0; index < elements.size(); ++index) {
    base::poll_stop();
    if (!is_table_with_upper_caption(elements, index)) continue;
    if (index == 0)
      refuse_true_answer(TableCaptionParserStep::kIsTableWithUpperCaption, index, "no element is above it");
    size_t count = 1;
    // Copied even when removal is on: whether the nearest element is emptied or keeps a remainder
    // is decided only after the caption's full length is known.
    GatheredCaption gathered(elements[index - 1].text, true);
    while (can_include_previous_element(elements, gathered, index, count, call_options)) {
      // The built-in test has already answered false here; an override that answers true would
      // make index - count wrap or reach no element.
      if (count >= index)
        refuse_true_answer(TableCaptionParserStep::kCanIncludePreviousElement, index,
                           "no element is left above its " + std::to_string(count) + " caption elements");
      ++count;
      Element& above = elements[index - count];
      gathered.join(remove ? std::move(above.text) : above.text);
      if (remove) {
        // A moved-from string has an unspecified value, so it is emptied explicitly for the final
        // blank filter to drop the element.
        above.text.clear();
        // Reported at once, because the next predicate call may read a host's copy of the list.
        element_changed(elements, index - count);
      }
    }
    std::string table_caption = gathered.text();
    // With the built-in test and a whole-number limit, joined pieces stay within the limit, so
    // only a nearest element that is too long by itself is cut.
    if (gathered.length() > number_option(options, MAX_CAPTION_LENGTH, 400)) {
      auto [caption, remaining] = extractor_for(call_options, UPPER_CAPTION_EXTRACTOR, true)(table_caption);
      table_caption = std::move(caption);
      // The remainder goes to the nearest element. The default extractor returns the full text
      // when removal is off, so a caption of one element leaves that element as it was.
      elements[index - 1].text = std::move(remaining);
      element_changed(elements, index - 1);
    } else if (remove) {
      elements[index - 1].text.clear();
      element_changed(elements, index - 1);
    }
    set_element_table_upper_caption(elements[index], table_caption);
    element_changed(elements, index);
  }
}

bool TableCaptionParser::is_table_with_lower_caption(const Elements& elements, size_t index) const {
  return lower_caption_table(access(elements), index);
}

bool TableCaptionParser::can_include_next_element(const Elements& elements, const GatheredCaption& table_caption,
                                                  size_t index, size_t caption_elements_count, size_t last_index,
                                                  const model::CallOptions& options) const {
  return next_element_joins(access(elements), table_caption.length(), index, caption_elements_count, last_index,
                            options.json());
}

void TableCaptionParser::set_element_table_lower_caption(Element& table, const std::string& table_caption) const {
  const std::string caption(base::strip_space(table_caption));
  if (caption.empty()) return;
  // Appended after the content, so a table with both captions reads upper caption, content, lower
  // caption.
  table.text = table.text + "\n\n" + caption;
  table.metadata.set("lower_table_caption", caption);
}

void TableCaptionParser::extract_lower_table_caption(Elements& elements, const model::CallOptions& call_options) const {
  const Json& options = call_options.json();
  // Must come before last_index, since size() - 1 wraps on an empty list.
  if (elements.empty()) return;
  const bool remove = flag_option(options, REMOVE_CAPTION_FROM_ELEMENT, false);
  const size_t last_index = elements.size() - 1;
  for (size_t index = 0; index < elements.size(); ++index) {
    base::poll_stop();
    if (!is_table_with_lower_caption(elements, index)) continue;
    if (index >= last_index)
      refuse_true_answer(TableCaptionParserStep::kIsTableWithLowerCaption, index, "no element is below it");
    size_t count = 1;
    GatheredCaption gathered(elements[index + 1].text, false);
    while (can_include_next_element(elements, gathered, index, count, last_index, call_options)) {
      // last_index - index is the number of elements below the table: with a table at 2 and
      // last_index 4, a third caption element is refused. The check above keeps this subtraction
      // from wrapping.
      if (count >= last_index - index)
        refuse_true_answer(TableCaptionParserStep::kCanIncludeNextElement, index,
                           "no element is left below its " + std::to_string(count) + " caption elements");
      ++count;
      Element& below = elements[index + count];
      // Pieces join downwards, which is already reading order. With removal the text is moved out,
      // without it copied.
      gathered.join(remove ? std::move(below.text) : below.text);
      if (remove) {
        below.text.clear();
        element_changed(elements, index + count);
      }
    }
    std::string table_caption = gathered.text();
    if (gathered.length() > number_option(options, MAX_CAPTION_LENGTH, 400)) {
      // The default extractor keeps the first sentence, so with removal on, the rest of the text
      // stays in the element right below the table.
      auto [caption, remaining] = extractor_for(call_options, LOWER_CAPTION_EXTRACTOR, false)(table_caption);
      table_caption = std::move(caption);
      elements[index + 1].text = std::move(remaining);
      element_changed(elements, index + 1);
    } else if (remove) {
      elements[index + 1].text.clear();
      element_changed(elements, index + 1);
    }
    set_element_table_lower_caption(elements[index], table_caption);
    element_changed(elements, index);
  }
}

CaptionExtractor TableCaptionParser::supplied_extractor(const model::CallOptions& options, const std::string& key) const {
  // at() finds the key because extractor_for calls this only after finding it in the options.
  throw TypeError("option '" + key + "' must be callable, not " + host_type_name_of_option(options.json().at(key)));
}

CaptionExtractor TableCaptionParser::extractor_for(const model::CallOptions& call_options, const std::string& key,
                                                   bool upper) const {
  const Json& options = call_options.json();
  // Presence alone counts as supplied, so a null value is not replaced by the default. This runs
  // only for a caption over the limit, so an unusable value goes unreported until one occurs.
  if (find_option(options, key.c_str())) return supplied_extractor(call_options, key);
  const bool remove = flag_option(options, REMOVE_CAPTION_FROM_ELEMENT, false);
  return upper ? curry_upper_caption_extractor(remove) : curry_lower_caption_extractor(remove);
}

}  // namespace sorvane::parser::table
