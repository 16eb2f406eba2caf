#pragma once
// Hooks of the crawler bindings for download handlers built elsewhere: a handler whose
// responses carry an attachment (a browser page kept open) registers how that attachment
// appears to Python; the spider then finds the object in response.meta under the response's
// attachment key.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include "platform/crawler/crawl_types.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Returns a Python object for the attachment, or None when this converter does not know it.
using AttachmentConverter = std::function<py::object(const std::shared_ptr<platform::crawler::ResponseAttachment>&)>;

// Adds a converter; converters are asked in the order they were added.
void add_attachment_converter(AttachmentConverter converter);

}  // namespace sorvane::bindings
