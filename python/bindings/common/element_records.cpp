/*
 * Carries elements between Python records and the core by way of JSON: records are read through
 * `to_json` and the model's own parsing, and new ones are built by handing `to_dict` output to the
 * Python classes. `kept_records` and the write functions work on the caller's existing objects
 * instead, pairing them with elements by equality or by position. No state is held between calls,
 * and the caller must hold the GIL.
 */
#include "common/element_records.hpp"

#include <utility>

#include "common/json_conversion.hpp"

namespace sorvane::bindings {

namespace {

py::object element_class() { return py::module_::import("sorvane._native.model.element").attr("Element"); }

}  // namespace

model::Element element_from_record(py::handle record) { return model::Element::from_dict(to_json(record)); }

std::vector<model::Element> elements_from_records(py::handle records) {
  std::vector<model::Element> out;
  // A one-shot iterator is used up here, so it cannot be passed on to `kept_records` or a write
  // function afterwards.
  for (py::handle record : py::iter(records)) out.push_back(element_from_record(record));
  return out;
}

py::object element_record(const model::Element& element) {
  return element_class().attr("from_dict")(to_python(element.to_dict()));
}

py::list element_records(const std::vector<model::Element>& elements) {
  py::list out;
  for (const model::Element& element : elements) out.append(element_record(element));
  return out;
}

py::list kept_records(py::handle records, const std::vector<model::Element>& kept) {
  py::list out;
  // `next` advances only on a match: records A, B, A, C with kept A, C give the first A and then
  // C. A changed element matches nothing, so it and those after it come out as new records. The
  // result has `kept.size()` entries.
  size_t next = 0;
  for (py::handle record : py::iter(records)) {
    if (next == kept.size()) break;
    if (to_json(record) == kept[next].to_dict()) {
      out.append(record);
      ++next;
    }
  }
  // An element the operation changed has no record of its own: it comes back as a new one.
  for (; next < kept.size(); ++next) out.append(element_record(kept[next]));
  return out;
}

model::ElementMetadata element_metadata_from_record(py::handle metadata) {
  Json element = Json::object();
  // Parsing takes a whole element, so the metadata is wrapped in one with empty text and taken out
  // again.
  element["text"] = "";
  element["metadata"] = to_json(metadata);
  return model::Element::from_dict(std::move(element)).metadata;
}

py::object element_metadata_record(const model::ElementMetadata& metadata) {
  return element_record(model::Element("", std::string(model::UNCATEGORIZED_TEXT), metadata)).attr("metadata");
}

py::object media_record(const model::Media& media) {
  Json fields = media.to_dict();
  fields.erase("media_id");
  py::dict kwargs = to_python(fields);
  return py::module_::import("sorvane._native.model.media").attr("Media")(**kwargs);
}

model::Media media_from_record(py::handle media) {
  Json fields = to_json(media);
  if (fields.is_object()) fields.erase("media_id");
  return model::Media::from_json(fields);
}

void write_structures(py::handle records, const std::vector<model::Element>& elements) {
  size_t i = 0;
  for (py::handle record : py::iter(records)) {
    // Surplus records keep their structure, and surplus elements are ignored.
    if (i == elements.size()) break;
    py::setattr(record, "structure", py::str(elements[i].structure));
    ++i;
  }
}

void write_element(py::handle record, const model::Element& element) {
  const bool as_dict = PyDict_Check(record.ptr());
  py::str text = utf8_to_text(element.text);
  py::str structure = utf8_to_text(element.structure);
  if (as_dict) {
    record[py::str("text")] = text;
    if (!record.contains(py::str("structure")) || !structure.equal(record[py::str("structure")]))
      record[py::str("structure")] = structure;
  } else {
    record.attr("text") = text;
    if (!structure.equal(record.attr("structure"))) record.attr("structure") = structure;
  }
  // The metadata's form is tested apart from the record's, since a dictionary may hold a metadata
  // object. The key must be present.
  py::object metadata = as_dict ? py::object(record[py::str("metadata")]) : py::object(record.attr("metadata"));
  const bool metadata_dict = PyDict_Check(metadata.ptr());
  const Json dump = element.metadata.model_dump();
  for (auto it = dump.begin(); it != dump.end(); ++it) {
    py::str key = utf8_to_text(it.key());
    if (metadata_dict) {
      // Compared in JSON form, so an equal value keeps its existing Python object. Keys absent
      // from the dump are left alone.
      if (metadata.contains(key) && to_json(metadata[key]) == it.value()) continue;
      metadata[key] = to_python(it.value());
    } else {
      if (py::hasattr(metadata, key) && to_json(metadata.attr(key)) == it.value()) continue;
      py::setattr(metadata, key, to_python(it.value()));
    }
  }
}

void write_elements(py::handle records, const std::vector<model::Element>& elements) {
  size_t i = 0;
  for (py::handle record : py::iter(records)) {
    if (i == elements.size()) break;
    // An exception here leaves the earlier records already changed.
    write_element(record, elements[i++]);
  }
}

}  // namespace sorvane::bindings
