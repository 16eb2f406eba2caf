#pragma once
// Trampolines of the document parsers whose `parse` runs steps a Python subclass may replace:
// the native `parse` calls the subclass's `_remove_empty_elements`, `_map_named_style_to_structure`,
// `_remove_empty_outer_cells` or PPTX placeholder table when it defines them, and runs natively otherwise.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/element_records.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/parser_binding.hpp"
#include "common/python_steps.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "sorvane/parser/document/google_docs_json_parser.hpp"
#include "sorvane/parser/document/pdf_parser.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// `_remove_empty_elements(elements)` of a Python subclass: element records in, records out.
inline std::vector<model::Element> call_remove_empty_elements(py::function& override,
                                                              const std::vector<model::Element>& elements) {
  return elements_from_records(override(element_records(elements)));
}

// The DOCX and PPTX parsers: the blank-element filter is the replaceable step.
template <class Parser, class Step>
class PyFilteringParser : public PyParser<Parser> {
 public:
  using PyParser<Parser>::PyParser;

  std::vector<model::Element> remove_empty_elements(std::vector<model::Element>&& elements) const override {
    return steps_.call(
        static_cast<const Parser*>(this), Step::kRemoveEmptyElements,
        [&](py::function& override) { return call_remove_empty_elements(override, elements); },
        [&] { return Parser::remove_empty_elements(std::move(elements)); });
  }

 private:
  mutable PythonSteps<Step> steps_;
};

// The PPTX parser: besides the filter, the placeholder table is the instance's
// `placeholder_to_structure` (a class attribute that a subclass or the instance may replace),
// read once per parse.
class PyPPTXParser : public PyFilteringParser<parser::document::PPTXParser, parser::document::PPTXParserStep> {
 public:
  using Parser = parser::document::PPTXParser;
  using PyFilteringParser<Parser, parser::document::PPTXParserStep>::PyFilteringParser;

  PlaceholderTable placeholder_to_structure() const override {
    GilAcquire gil;
    return call_python([&] {
      py::object table = py::cast(static_cast<const Parser*>(this)).attr("placeholder_to_structure");
      PlaceholderTable out;
      for (py::handle row : table.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(row);
        if (!PyUnicode_Check(pair[0].ptr())) continue;  // no upper-cased name can equal it
        if (!PyUnicode_Check(pair[1].ptr()))
          throw TypeError("placeholder_to_structure must map names to structure names, not to " +
                          type_name_of(pair[1]));
        out.emplace_back(text_to_utf8(pair[0]), text_to_utf8(pair[1]));
      }
      return out;
    });
  }
};

using parser::document::GoogleDocsJSONParserStep;

class PyGoogleDocsJSONParser : public PyParser<parser::document::GoogleDocsJSONParser> {
 public:
  using Parser = parser::document::GoogleDocsJSONParser;
  using PyParser<Parser>::PyParser;

  std::string map_named_style_to_structure(std::string_view named_style_type) const override {
    return steps_.call(
        static_cast<const Parser*>(this), GoogleDocsJSONParserStep::kMapNamedStyleToStructure,
        [&](py::function& override) { return text_to_utf8(override(utf8_to_text(named_style_type))); },
        [&] { return Parser::map_named_style_to_structure(named_style_type); });
  }

  std::vector<model::Element> remove_empty_elements(std::vector<model::Element>&& elements) const override {
    return steps_.call(
        static_cast<const Parser*>(this), GoogleDocsJSONParserStep::kRemoveEmptyElements,
        [&](py::function& override) { return call_remove_empty_elements(override, elements); },
        [&] { return Parser::remove_empty_elements(std::move(elements)); });
  }

 private:
  mutable PythonSteps<GoogleDocsJSONParserStep> steps_;
};

using parser::document::XLSXParserStep;

class PyXLSXParser : public PyParser<parser::document::XLSXParser> {
 public:
  using Parser = parser::document::XLSXParser;
  using PyParser<Parser>::PyParser;

  void remove_empty_outer_cells(Json& raw_table) const override {
    steps_.call(
        static_cast<const Parser*>(this), XLSXParserStep::kRemoveEmptyOuterCells,
        [&](py::function& override) {
          // The step trims the table in place and returns it.
          raw_table = to_json(override(to_python(raw_table)));
        },
        [&] { Parser::remove_empty_outer_cells(raw_table); });
  }

 private:
  mutable PythonSteps<XLSXParserStep> steps_;
};

}  // namespace sorvane::bindings
