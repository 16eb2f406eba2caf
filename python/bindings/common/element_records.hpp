#pragma once
// Element records at the Python boundary of the internal operations: lists of the host's
// `Element` records in, native elements for the core, and records (the very objects where the
// core kept an element unchanged) back out.

#include <pybind11/pybind11.h>

#include <vector>

#include "sorvane/model/element.hpp"
#include "sorvane/model/media.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// An element from an `Element` record or its dictionary form (the element model's checks apply).
model::Element element_from_record(py::handle record);
std::vector<model::Element> elements_from_records(py::handle records);

// A new `Element` record of an element.
py::object element_record(const model::Element& element);
py::list element_records(const std::vector<model::Element>& elements);

// The records among `records` that `kept` holds, for an operation that keeps a subsequence of
// its input and changes nothing in it: each kept element is matched in order to the next record
// equal to it, so the caller gets its own objects back.
py::list kept_records(py::handle records, const std::vector<model::Element>& kept);

// The metadata of an `ElementMetadata` record (or its dictionary form), checked as on construction.
model::ElementMetadata element_metadata_from_record(py::handle metadata);
// A new `ElementMetadata` record of metadata.
py::object element_metadata_record(const model::ElementMetadata& metadata);

// A new `Media` record, and the media of a `Media` record or its dictionary form (its media_id,
// computed from the content, is not read).
py::object media_record(const model::Media& media);
model::Media media_from_record(py::handle media);

// Sets `structure` on each record from the element at the same place, in place.
void write_structures(py::handle records, const std::vector<model::Element>& elements);

// Writes an element back into the record it came from, in place: its text, its structure when
// it differs, and every metadata key whose value differs. The record is an `Element` record or its dictionary form.
void write_element(py::handle record, const model::Element& element);
// The same for each record and the element at the same place.
void write_elements(py::handle records, const std::vector<model::Element>& elements);

}  // namespace sorvane::bindings
