/*
 * Gives table elements handed in by the caller the text and metadata of tables freshly read from
 * the same source, or returns the fresh tables when the caller has no elements. The reading passes
 * through a filter into a list of candidates; each incoming table takes the first candidate whose
 * cell texts fit, and that candidate then leaves the list. The steps run through
 * common::call_step, so a replaced step takes effect, and the search's answer is looked up among
 * the candidates before it is used.
 */
#include "sorvane/loader/docx/python_docx_table_loader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/loader/docx/python_docx_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::docx {

namespace {

const Json kNoTable = Json::array();

// The element's raw_table metadata; a table without one counts as a table without rows.
const Json& raw_table_of(const model::Element& element) {
  // A missing key and an explicit null are treated alike. The reference stays valid in both cases
  // because kNoTable lives as long as the program.
  const Json* table = element.metadata.find("raw_table");
  return table && !table->is_null() ? *table : kNoTable;
}

}  // namespace

Json PythonDOCXTableLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  check_loaded_elements(loaded_elements, "PythonDOCXTableLoader");
  const std::string recorded_source = metadata_source(source, options);
  Json reading_options = Json::object();
  reading_options["original_source"] = recorded_source;
  std::vector<model::Element> candidates = common::call_step<&PythonDOCXTableLoader::filter_table_elements>(
      *this, model::Element::from_list_dict(PythonDOCXLoader().load(source, Json(), reading_options)));
  if (loaded_elements.is_null() || (loaded_elements.is_array() && loaded_elements.empty()))
    return model::Element::to_list_dict(std::move(candidates));

  std::vector<model::Element> elements = model::Element::from_list_dict(loaded_elements);
  // A candidate serves at most one table: of two incoming tables with equal cells and a single
  // fitting candidate, the first is updated and the second keeps its own text.
  for (auto& element : elements) {
    if (element.structure != model::TABLE) continue;
    const std::optional<model::Element> match =
        common::call_step<&PythonDOCXTableLoader::find_matching_merged_table>(*this, element, candidates);
    if (!match) continue;
    // The candidate taken is the one the answer equals, as a list removes it; a replaced search
    // may answer anything, and an element that is no candidate is refused.
    const auto taken = std::find(candidates.begin(), candidates.end(), *match);
    if (taken == candidates.end())
      throw ValueError(std::string(common::step_row<&PythonDOCXTableLoader::find_matching_merged_table>().name) +
                       " returned an element that is not one of the candidates");
    // Moving out of the candidate is sound because it is erased right after and never compared
    // again.
    element.text = std::move(taken->text);
    element.metadata = std::move(taken->metadata);
    candidates.erase(taken);
  }
  return model::Element::to_list_dict(std::move(elements));
}

std::vector<model::Element> PythonDOCXTableLoader::table_candidates(const std::vector<model::Element>& elements) {
  std::vector<model::Element> out;
  for (const auto& element : elements) {
    if (element.structure != model::TABLE) continue;
    const Json& table = raw_table_of(element);
    // A table without rows ends the filter with an error instead of being skipped. After that the
    // first row alone decides: [["a"], ["b", "c"]] is left out.
    if (!table.is_array() || table.empty()) throw IndexError("list index out of range");
    if (table.front().is_array() && table.front().size() > 1) out.push_back(element);
  }
  return out;
}

ContentCount PythonDOCXTableLoader::content_count(const Json& raw_table) {
  ContentCount counts;
  if (!raw_table.is_array()) throw TypeError("raw_table must be a list of rows, not " + host_type_name(raw_table));
  for (const auto& row : raw_table) {
    if (!row.is_array()) throw TypeError("a row of raw_table must be a list of cell texts, not " + host_type_name(row));
    for (const auto& cell : row) {
      if (!cell.is_string()) throw TypeError("a cell of raw_table must be text, not " + host_type_name(cell));
      // Texts are compared stripped, so " A " and "A" in one grid give A a count of 2.
      const std::string_view text = base::strip_space(cell.get_ref<const std::string&>());
      if (!text.empty()) ++counts[std::string(text)];
    }
  }
  return counts;
}

bool PythonDOCXTableLoader::counts_match(const ContentCount& table, const ContentCount& merged_table) {
  // Equal sizes together with every text being found mean equal sets of texts. Merged cells are
  // repeated in the candidate, so its counts may be higher: {A:1, B:2} fits {A:3, B:2}, but not
  // the other way round. Two tables with blank cells alone also match.
  if (table.size() != merged_table.size()) return false;
  for (const auto& [text, count] : table) {
    const auto it = merged_table.find(text);
    if (it == merged_table.end() || count > it->second) return false;
  }
  return true;
}

std::optional<size_t> PythonDOCXTableLoader::first_matching_candidate(const model::Element& table,
                                                                      const std::vector<model::Element>& merged_table) {
  const ContentCount wanted = content_count(raw_table_of(table));
  for (size_t i = 0; i < merged_table.size(); ++i)
    if (counts_match(wanted, content_count(raw_table_of(merged_table[i])))) return i;
  return std::nullopt;
}

std::optional<model::Element> PythonDOCXTableLoader::find_matching_merged_table(
    const model::Element& table, const std::vector<model::Element>& merged_table) const {
  const ContentCount wanted = common::call_step<&PythonDOCXTableLoader::get_table_content_count>(*this, raw_table_of(table));
  for (const auto& candidate : merged_table) {
    const ContentCount offered =
        common::call_step<&PythonDOCXTableLoader::get_table_content_count>(*this, raw_table_of(candidate));
    if (common::call_step<&PythonDOCXTableLoader::is_table_match>(*this, wanted, offered)) return candidate;
  }
  return std::nullopt;
}

}  // namespace sorvane::loader::docx
