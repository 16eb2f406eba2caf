// sorvane.parser: the parser contract, the pipeline parser and the document-structure parsers.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/argument_errors.hpp"
#include "common/json_conversion.hpp"
#include "common/logger_property.hpp"
#include "common/modules.hpp"
#include "common/parser_binding.hpp"
#include "sorvane/parser/base_parser.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "sorvane/parser/document/google_docs_json_parser.hpp"
#include "sorvane/parser/document/pdf_parser.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/txt_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"
#include "sorvane/parser/pipeline_parser.hpp"

namespace sorvane::bindings {

namespace {

void bind_base_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.base_parser");
  py::class_<parser::BaseParser, PyParser<parser::BaseParser>, std::shared_ptr<parser::BaseParser>> cls(
      m, "BaseParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Abstract parser: `parse` gives a loaded element list its structure.");
  cls.def(py::init_alias<>());
  cls.def(
      "parse", [](py::object, py::args, py::kwargs) { return py::none(); },
      "Parses loaded elements to get element structure; the base does nothing.");
  set_signature(cls.attr("parse"), "parse(self, loaded_elements: object, **kwargs) -> object");
  set_public_module(cls, "sorvane.parser.base_parser");
  enforce_abstract_methods(cls, {"parse"});
}

// The pipeline as Python holds it: `parsers` is the very list that `parse` runs, so a parser the
// host appends to it, or removes from it, runs or stops running like one given to add_parser.
struct PythonPipelineParser {
  py::object parsers = py::list();
};

// A parser of ours whose `parse` no Python subclass overrides: a run of such parsers goes
// through the native chain, converted once on the way in and once on the way out.
bool is_native_parse(py::handle parser) {
  if (!py::isinstance<parser::BaseParser>(parser)) return false;
  const auto* native = parser.cast<parser::BaseParser*>();
  return !py::get_override(native, "parse");
}

py::object run_native(const std::vector<py::object>& members, const py::object& elements, const py::dict& options) {
  HeldObjects held;
  parser::PipelineParser chain;
  for (const py::object& member : members) chain.add_parser(hold_parser(member));
  const Json elements_json = to_json(elements);
  const Json options_json = parser_options_to_json(options);
  ParserOptionsScope scope(options, options_json);
  Json result;
  {
    py::gil_scoped_release release;
    result = chain.parse(elements_json, options_json);
  }
  return to_python(result);
}

void bind_pipeline_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.pipeline_parser");
  py::class_<PythonPipelineParser, std::shared_ptr<PythonPipelineParser>> cls(
      m, "PipelineParser",
      "Runs its parsers in the order added over one element list, each given the previous result "
      "and the same options, and returns the last result.");
  cls.def(py::init<>());
  cls.def(
      "add_parser", [](PythonPipelineParser& self, py::object parser) { self.parsers.attr("append")(parser); },
      py::arg("parser"), "Appends a parser to the chain.");
  cls.def_readwrite("parsers", &PythonPipelineParser::parsers, "The parsers of the chain, in the order they run.");
  cls.def(
      "parse",
      [](PythonPipelineParser& self, py::object elements, py::kwargs kwargs) -> py::object {
        py::dict options;
        for (auto [key, value] : kwargs) options[key] = value;
        // The order as it stands when the run starts; each result goes to the next parser as
        // it came, and a parser written in Python receives exactly what its predecessor returned.
        const py::list members(self.parsers);
        py::object current = elements;
        std::vector<py::object> native_run;
        for (py::handle member : members) {
          if (is_native_parse(member)) {
            native_run.push_back(py::reinterpret_borrow<py::object>(member));
            continue;
          }
          if (!native_run.empty()) current = run_native(native_run, current, options);
          native_run.clear();
          if (options.contains("loaded_elements"))
            throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
          py::dict call_options = py::reinterpret_steal<py::dict>(PyDict_Copy(options.ptr()));
          if (!call_options) throw py::error_already_set();
          call_options["loaded_elements"] = current;
          current = member.attr("parse")(**call_options);
        }
        if (!native_run.empty()) current = run_native(native_run, current, options);
        return current;
      },
      py::arg("elements"), "Parses the elements through the chain.");
  set_public_module(cls, "sorvane.parser.pipeline_parser");
}

template <class Parser>
void bind_document_parser(py::module_& root, const char* module, const char* name, const char* doc,
                          const char* parse_doc) {
  py::module_ m = native_module(root, std::string("parser.document.") + module);
  py::class_<Parser, parser::BaseParser, PyParser<Parser>, std::shared_ptr<Parser>> cls(
      m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  cls.def(py::init_alias<>());
  def_parse<Parser>(cls, parse_doc);
  set_public_module(cls, (std::string("sorvane.parser.document.") + module).c_str());
}

void bind_document_parsers(py::module_& root) {
  using namespace parser::document;
  bind_document_parser<DOCXParser>(root, "docx_parser", "DOCXParser",
                                   "Defines the structure of DOCX documents from their paragraph style names.",
                                   "Labels uncategorized elements by `style_name` and drops blank elements.");
  {
    py::module_ m = native_module(root, "parser.document.google_docs_json_parser");
    py::dict table;
    for (const auto& [key, structure] : NAMED_STYLE_TO_STRUCTURE) table[py::str(std::string(key))] = std::string(structure);
    m.attr("_NAMED_STYLE_TO_STRUCTURE") = table;
  }
  bind_document_parser<GoogleDocsJSONParser>(
      root, "google_docs_json_parser", "GoogleDocsJSONParser",
      "Defines the structure of Google Docs API JSON exports from their named paragraph styles.",
      "Labels uncategorized elements by `named_style_type` and drops blank elements.");
  {
    py::module_ m = native_module(root, "parser.document.pdf_parser");
    m.attr("HEADER_THRESHOLD_POSITION") = HEADER_THRESHOLD_POSITION;
    m.attr("FOOTER_THRESHOLD_POSITION") = FOOTER_THRESHOLD_POSITION;
    m.attr("FOOTNOTE_POSITION_RATIO") = FOOTNOTE_POSITION_RATIO;
  }
  bind_document_parser<PDFParser>(
      root, "pdf_parser", "PDFParser",
      "Defines the structure of PDF documents from the font, position and role metadata of their loaders.",
      "Labels title, headings, paragraphs, headers, footers and footnotes; option "
      "`header_footer_tolerance` (default 0).");
  bind_document_parser<PPTXParser>(root, "pptx_parser", "PPTXParser",
                                   "Defines the structure of PowerPoint documents (PPTX) from their placeholders.",
                                   "Labels uncategorized elements by `placeholder` and drops blank elements.");
  add_class_logger_property(native_module(root, "parser.document.pptx_parser").attr("PPTXParser"));
  bind_document_parser<TXTParser>(root, "txt_parser", "TXTParser",
                                  "Defines the structure of plain text documents (TXT).",
                                  "Makes every uncategorized element a paragraph.");
  {
    py::module_ m = native_module(root, "parser.document.xlsx_parser");
    m.attr("DEFAULT_SHEET_NAME_PATTERN") = std::string(DEFAULT_SHEET_NAME_PATTERN);
  }
  bind_document_parser<XLSXParser>(
      root, "xlsx_parser", "XLSXParser", "Defines the structure of Excel documents (XLSX).",
      "Trims each sheet table, renders it again and captions it with a non-default sheet name.");
}

}  // namespace

void bind_parser(py::module_& root) {
  bind_base_parser(root);
  bind_pipeline_parser(root);
  bind_document_parsers(root);
}

}  // namespace sorvane::bindings
