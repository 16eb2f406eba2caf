#pragma once
// Element records at the Python boundary of the internal operations: lists of the host's
// `Element` records in, native elements for the core, and records (the very objects where the
// core kept an element unchanged) back out.

#include <pybind11/pybind11.h>

#include <vector>

#include "sorvane/model/element.hpp"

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

// Sets `structure` on each record from the element at the same place, in place.
void write_structures(py::handle records, const std::vector<model::Element>& elements);

}  // namespace sorvane::bindings
