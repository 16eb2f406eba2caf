/*
 * Labels slide elements in one pass: the loaded JSON becomes element records, each uncategorized
 * one gets its structure from a table lookup on its upper-cased placeholder, and the records are
 * filtered and written back as JSON. The table comes from a virtual method and the filter runs
 * through the step table, so a subclass can change either and keep the loop. Elements that arrive
 * already labelled skip the lookup but still go through the filter.
 */
#include "sorvane/parser/document/pptx_parser.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/parser/document/blank_elements.hpp"

namespace sorvane::parser::document {

namespace {

// Full Unicode upper-casing, as the host's str.upper() does it ("ı" gives "I", "ß" gives "SS").
std::string upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

PPTXParser::PlaceholderTable PPTXParser::placeholder_to_structure() const {
  PlaceholderTable out;
  for (const auto& [key, structure] : PLACEHOLDER_TO_STRUCTURE) out.emplace_back(key, structure);
  return out;
}

Json PPTXParser::parse(const Json& loaded_elements, const Json& /*options*/) {
  if (loaded_elements.is_array())
    logger().debug("Parsing %d loaded elements", static_cast<std::int64_t>(loaded_elements.size()));
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  // Fetched once, before the loop, because each call builds a new vector of strings.
  const PlaceholderTable table = placeholder_to_structure();
  for (size_t i = 0; i < elements.size(); ++i) {
    base::poll_stop();  // upper-casing a million placeholders takes seconds
    model::Element& element = elements[i];
    if (element.structure != model::UNCATEGORIZED_TEXT) continue;
    std::string_view placeholder;
    const Json* value = element.metadata.find("placeholder");
    // None, zero, empty text or an empty list name no placeholder.
    if (value && is_truthy(*value)) {
      if (!value->is_string())
        throw AttributeError("'" + host_type_name(*value) + "' object has no attribute 'upper' (placeholder of the " +
                             "element at index " + std::to_string(i) + " must be text)");
      placeholder = value->get_ref<const std::string&>();
    }
    const std::string name = upper(placeholder);
    // The match is exact, so table keys must be upper case: "title" finds "TITLE", while an empty
    // name finds no row of the built-in table and gives a paragraph.
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.first == name; });
    element.structure = found == table.end() ? std::string(model::PARAGRAPH) : found->second;
  }
  // The list is moved into the step, so only `kept` may be read from here on.
  std::vector<model::Element> kept = common::call_step<&PPTXParser::remove_empty_elements>(*this, std::move(elements));
  logger().info("Finished parsing. %d elements retained after filtering.", static_cast<std::int64_t>(kept.size()));
  return model::Element::to_list_dict(std::move(kept));
}

std::vector<model::Element> PPTXParser::remove_empty_elements(std::vector<model::Element> elements) const {
  return without_blank_elements(std::move(elements), [this] { logger().debug("Skipping empty or unsupported chart element"); });
}

}  // namespace sorvane::parser::document
