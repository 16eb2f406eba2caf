/*
 * Turns elements into dictionaries and back, singly or as lists. Reading comes down to
 * from_dict(), which takes a short path when plain_element_parts() gives the record's parts and
 * otherwise goes through them one by one to throw the fitting error. The moving overloads take
 * texts out of their input, while the const ones leave it whole by working on copies. List
 * functions poll for a stop before each element.
 */
#include "sorvane/model/element.hpp"

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/element_rule.hpp"

namespace sorvane::model {

Json Element::to_dict() const& { return Element(*this).to_dict(); }

Json Element::to_dict() && {
  Json out = Json::object();
  // The ordered map is a vector: reserving keeps growth from copying the (large) values.
  out.get_ref<Json::object_t&>().reserve(3);
  out["text"] = std::move(text);
  out["structure"] = std::move(structure);
  out["metadata"] = std::move(metadata).model_dump();
  return out;
}

Json Element::to_list_dict(const std::vector<Element>& elements) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(elements.size());
  for (const auto& element : elements) {
    base::poll_stop();
    out.push_back(element.to_dict());
  }
  return out;
}

Json Element::to_list_dict(std::vector<Element>&& elements) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(elements.size());
  for (auto& element : elements) {
    base::poll_stop();
    out.push_back(std::move(element).to_dict());
  }
  // What is left are elements already moved from, so the caller gets an empty list instead of
  // those.
  elements.clear();
  return out;
}

Element Element::from_dict(const Json& element) { return from_dict(Json(element)); }

Element Element::from_dict(Json&& element) {
  // The parts point into `element`, so the texts are moved out of the record itself, not copied.
  if (const ElementParts<Json*> parts = plain_element_parts(element)) {
    std::string structure =
        parts.structure ? std::move(parts.structure->get_ref<std::string&>()) : std::string(UNCATEGORIZED_TEXT);
    ElementMetadata metadata = ElementMetadata::from_json(std::move(*parts.metadata));
    return Element(std::move(parts.text->get_ref<std::string&>()), std::move(structure), std::move(metadata));
  }
  // Refused: what follows finds what is wrong, in the order callers see it reported.
  if (!element.is_object()) throw not_a_dictionary("an element", element);
  // Lookups in this order: a missing "text" is reported even when "metadata" is missing too.
  const auto text_it = element.find("text");
  if (text_it == element.end()) throw KeyError("text");
  Json text = std::move(*text_it);
  Json structure = std::string(UNCATEGORIZED_TEXT);
  if (const auto it = element.find("structure"); it != element.end()) structure = std::move(*it);
  const auto metadata_it = element.find("metadata");
  if (metadata_it == element.end()) throw KeyError("metadata");
  // Metadata is checked before the types of the other two, so a record with bad metadata and a
  // text that is a number reports the metadata alone.
  ElementMetadata metadata = ElementMetadata::from_json(std::move(*metadata_it));

  // Both are checked before throwing, so one ValidationError can name text and structure together.
  std::vector<FieldError> errors;
  if (!text.is_string()) errors.push_back({"text", "Input should be a valid string", "string_type"});
  if (!structure.is_string()) errors.push_back({"structure", "Input should be a valid string", "string_type"});
  if (!errors.empty()) throw ValidationError("Element", std::move(errors));
  // Reached when the record was refused above but none of these checks found the reason. This path
  // ends in an exception in every case.
  throw TypeError("an element does not follow the element model");
}

std::vector<Element> Element::from_list_dict(const Json& elements) { return from_list_dict(Json(elements)); }

std::vector<Element> Element::from_list_dict(Json&& elements) {
  // An object could be iterated as well, its values being taken for elements, so the type is
  // checked first.
  if (!elements.is_array()) throw TypeError("an element list must be a list, not " + host_type_name(elements));
  std::vector<Element> out;
  out.reserve(elements.size());
  for (auto& element : elements) {
    base::poll_stop();
    out.push_back(from_dict(std::move(element)));
  }
  // The list was given up: what remains of it goes now, so that its owner holds an empty one.
  release_json(elements);
  return out;
}

Element Element::from_list_item(Json&& element, size_t index) {
  try {
    return from_dict(std::move(element));
  } catch (const KeyError& missing) {
    // Only a missing key gains its place in the list, counted from 0: the third element without
    // text gives "element 2 has no 'text' key". Validation and type errors pass through as they
    // were thrown.
    refuse_missing_key(index, missing.key());
  }
}

std::vector<Element> Element::read_element_list(const Json& elements) {
  if (!elements.is_array()) throw TypeError("an element list must be a list, not " + host_type_name(elements));
  std::vector<Element> out;
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    base::poll_stop();
    // Copies one element at a time, where the const from_list_dict() copies the whole list up
    // front.
    out.push_back(from_list_item(Json(elements[i]), i));
  }
  return out;
}

void Element::refuse_missing_key(size_t index, std::string_view key) {
  throw MissingKeyError(std::string(key), "element " + std::to_string(index) + " has no '" + std::string(key) +
                                              "' key: an element is a dictionary with 'text' and 'metadata'");
}

}  // namespace sorvane::model
