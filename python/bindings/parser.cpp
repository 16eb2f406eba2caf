// sorvane.parser: the parser contract, the pipeline parser and the document-structure parsers.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/logger_property.hpp"
#include "common/modules.hpp"
#include "common/document_parser_steps.hpp"
#include "common/element_records.hpp"
#include "common/parser_binding.hpp"
#include "common/python_pipeline_host.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/parser/base_parser.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "sorvane/parser/document/google_docs_json_parser.hpp"
#include "sorvane/parser/document/pdf_parser.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/txt_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"
#include "sorvane/model/element_list.hpp"
#include "sorvane/model/pipeline_member.hpp"
#include "sorvane/parser/pipeline_parser.hpp"

namespace sorvane::bindings {

namespace {

void bind_base_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.base_parser");
  py::class_<parser::BaseParser, PyParser<parser::BaseParser>, std::shared_ptr<parser::BaseParser>> cls(
      m, "BaseParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Abstract parser: `parse` gives a loaded element list its structure.");
  declare_constructor(cls, {}, [] { return new PyParser<parser::BaseParser>(); });
  declare_method(
      cls, "parse", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) { return py::none(); },
      Shown{"parse(self, loaded_elements: object, **kwargs) -> object"},
      "Parses loaded elements to get element structure; the base does nothing.");
  set_public_module(cls, "sorvane.parser.base_parser");
  enforce_abstract_methods(cls, {"parse"});
  declare_replaceable_steps<parser::BaseParserStep>(cls);
}

// The pipeline as Python holds it: `parsers` is the very list that `parse` runs, so a parser the
// host appends to it, or removes from it, runs or stops running like one given to add_parser.
struct PythonPipelineParser {
  py::object parsers = py::list();
};

// A parser of the chain as the host calls it: its own `parse`, given the previous result as it
// came and the caller's options.
class PythonParserMember : public model::HostMember {
 public:
  PythonParserMember(py::object parser, py::dict options) : parser_(std::move(parser)), options_(std::move(options)) {}
  ~PythonParserMember() override {
    GilAcquire gil;
    py::object parser = std::move(parser_), options = std::move(options_);
  }

  std::unique_ptr<model::HostElementList> run(const model::HostElementList& elements) override {
    GilAcquire gil;
    if (options_.contains("loaded_elements"))
      throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
    py::dict call_options = py::reinterpret_steal<py::dict>(PyDict_Copy(options_.ptr()));
    if (!call_options) throw py::error_already_set();
    call_options["loaded_elements"] = PythonHostList::of(elements);
    return std::make_unique<PythonHostList>(parser_.attr("parse")(**call_options));
  }

 private:
  py::object parser_;
  py::dict options_;
};

// Whether the core runs `object` itself: one of our parsers whose class keeps our `parse`. One
// whose native part was never made (a subclass replacing `parse` need not make it) is only called.
bool runs_natively(py::handle object) {
  if (!py::isinstance<parser::BaseParser>(object)) return false;
  std::shared_ptr<parser::BaseParser> native;
  try {
    // Only a built instance holds its native part in a shared pointer.
    native = object.cast<std::shared_ptr<parser::BaseParser>>();
  } catch (const py::cast_error&) {
    return false;
  }
  // An instance given its own `parse` is called as Python calls it.
  return native && !parse_replaced(*native) && !own_attribute(object, "parse");
}

// The chain of a parse call: each member as the host calls it, and a parser of ours whose class
// keeps our `parse` also as ours, which the core runs natively.
std::vector<parser::ParserMember> pipeline_members(const py::list& members, const py::dict& options) {
  std::vector<parser::ParserMember> out;
  out.reserve(members.size());
  for (py::handle member : members) {
    py::object object = py::reinterpret_borrow<py::object>(member);
    const bool native = runs_natively(object);
    out.push_back({native ? hold_parser(object) : nullptr, std::make_shared<PythonParserMember>(object, options),
                   false});
  }
  return out;
}

void bind_pipeline_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.pipeline_parser");
  py::class_<PythonPipelineParser, std::shared_ptr<PythonPipelineParser>> cls(
      m, "PipelineParser",
      "Runs its parsers in the order added over one element list, each given the previous result "
      "and the same options, and returns the last result.");
  declare_constructor(cls, {}, [] { return new PythonPipelineParser(); });
  declare_method(
      cls, "add_parser", {parameter("parser")},
      [](py::object self, py::object parser) { self.cast<PythonPipelineParser&>().parsers.attr("append")(parser); },
      "Appends a parser to the chain.");
  declare_readwrite(cls, "parsers", &PythonPipelineParser::parsers, "The parsers of the chain, in the order they run.");
  declare_method(
      cls, "parse", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self_object, py::object elements, py::kwargs kwargs) -> py::object {
        auto& self = self_object.cast<PythonPipelineParser&>();
        const std::string operation = type_name_of(self_object) + ".parse()";
        HeldObjects held;
        py::dict options;
        for (auto [key, value] : kwargs) options[key] = value;
        // The chain as the list stands when the run starts.
        const auto members = pipeline_members(py::list(self.parsers), options);
        // Converted once, when a native parser first needs them; the caller's own go with them.
        Json options_json;
        const model::CallOptions given = call_options(options_json, options);
        bool converted = false;
        const auto options_of = [&]() -> model::CallOptions {
          if (!converted) {
            GilAcquire gil;
            options_json = parser_options_to_json(options);
            converted = true;
          }
          return given;
        };
        PythonHostSink host;
        model::ElementList result(std::make_unique<PythonHostList>(elements));
        {
          GilRelease release;
          result = parser::PipelineParser::parse(members, std::move(result), options_of, &host, operation);
        }
        return python_result(std::move(result));
      },
      "Parses the elements through the chain; every option goes unchanged to every parser.");
  set_public_module(cls, "sorvane.parser.pipeline_parser");
}

// `Step` names the steps a subclass may replace (void: none).
template <class Parser, class Alias = PyParser<Parser>, class Step = void>
void bind_document_parser(py::module_& root, const char* module, const char* name, const char* doc,
                          const char* parse_doc) {
  py::module_ m = native_module(root, std::string("parser.document.") + module);
  py::class_<Parser, parser::BaseParser, Alias, std::shared_ptr<Parser>> cls(
      m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  declare_constructor(cls, {}, [] { return new Alias(); });
  def_parse<Parser>(cls, parse_doc);
  if constexpr (!std::is_void_v<Step>) declare_replaceable_steps<Step>(cls);
  bind_steps<Parser>(cls);
  set_public_module(cls, (std::string("sorvane.parser.document.") + module).c_str());
}

void bind_document_parsers(py::module_& root) {
  using namespace parser::document;
  bind_document_parser<DOCXParser, PyFilteringParser<DOCXParser, DOCXParserStep>, DOCXParserStep>(root, "docx_parser", "DOCXParser",
                                   "Defines the structure of DOCX documents from their paragraph style names.",
                                   "Labels uncategorized elements by `style_name` and drops blank elements. Options are accepted and ignored.");
  {
    py::module_ m = native_module(root, "parser.document.google_docs_json_parser");
    py::dict table;
    for (const auto& [key, structure] : NAMED_STYLE_TO_STRUCTURE) table[py::str(std::string(key))] = std::string(structure);
    m.attr("_NAMED_STYLE_TO_STRUCTURE") = table;
  }
  bind_document_parser<GoogleDocsJSONParser, PyGoogleDocsJSONParser, GoogleDocsJSONParserStep>(
      root, "google_docs_json_parser", "GoogleDocsJSONParser",
      "Defines the structure of Google Docs API JSON exports from their named paragraph styles.",
      "Labels uncategorized elements by `named_style_type` and drops blank elements. Options are accepted and ignored.");
  {
    py::module_ m = native_module(root, "parser.document.pdf_parser");
    m.attr("HEADER_THRESHOLD_POSITION") = HEADER_THRESHOLD_POSITION;
    m.attr("FOOTER_THRESHOLD_POSITION") = FOOTER_THRESHOLD_POSITION;
    m.attr("FOOTNOTE_POSITION_RATIO") = FOOTNOTE_POSITION_RATIO;
  }
  bind_document_parser<PDFParser>(
      root, "pdf_parser", "PDFParser",
      "Defines the structure of PDF documents from the font, position and role metadata of their loaders.",
      "Labels title, headings, paragraphs, headers, footers and footnotes.\n"
      "\n"
      "Options:\n"
      "    header_footer_tolerance = 0\n"
      "        how far apart, in page units, two vertical positions may lie and still count as one when\n"
      "        headers and footers are told by their repeated positions\n");
  bind_document_parser<PPTXParser, PyPPTXParser, PPTXParserStep>(root, "pptx_parser", "PPTXParser",
                                   "Defines the structure of PowerPoint documents (PPTX) from their placeholders.",
                                   "Labels uncategorized elements by `placeholder` and drops blank elements. Options are accepted and ignored.");
  add_class_logger_property(native_module(root, "parser.document.pptx_parser").attr("PPTXParser"));
  {
    py::dict table;
    for (const auto& [key, structure] : PLACEHOLDER_TO_STRUCTURE) table[py::str(std::string(key))] = std::string(structure);
    native_module(root, "parser.document.pptx_parser").attr("PPTXParser").attr("placeholder_to_structure") = table;
  }
  bind_document_parser<TXTParser>(root, "txt_parser", "TXTParser",
                                  "Defines the structure of plain text documents (TXT).",
                                  "Makes every uncategorized element a paragraph. Options are accepted and ignored.");
  {
    py::module_ m = native_module(root, "parser.document.xlsx_parser");
    m.attr("DEFAULT_SHEET_NAME_PATTERN") = std::string(DEFAULT_SHEET_NAME_PATTERN);
  }
  bind_document_parser<XLSXParser, PyXLSXParser, XLSXParserStep>(
      root, "xlsx_parser", "XLSXParser", "Defines the structure of Excel documents (XLSX).",
      "Trims each sheet table, renders it again and captions it with a non-default sheet name.\n"
      "Options are accepted and ignored.");
}

// ---- internal steps of the document parsers -------------------------------------------------
// Each runs the class's own step (never a Python override of it), so an override may call the
// base version through super().

py::object document_parser_class(py::module_& root, const char* module, const char* name) {
  return native_module(root, std::string("parser.document.") + module).attr(name);
}

// `_remove_empty_elements(elements)`: the records of `elements` whose text is not blank, in order.
template <class Parser>
void def_remove_empty_elements(py::object cls) {
  declare_method(
      cls, "_remove_empty_elements", {parameter("elements")},
      [](py::object self, py::object elements) {
        return kept_records(elements,
                            self.cast<const Parser&>().Parser::remove_empty_elements(elements_from_records(elements)));
      },
      "The elements whose text is not blank after trimming white space, in their order.");
}

// A step that changes the structures of element records in place and returns the same list.
template <class Step>
py::object relabel_records(py::object elements, Step&& step) {
  HeldObjects held;
  std::vector<model::Element> records = elements_from_records(elements);
  step(records);
  write_structures(elements, records);
  return elements;
}

// The (font family, font size) an element's font style is keyed by: "" and 0 where it has none.
py::tuple font_style_key(const model::Element& element) {
  const Json* family = element.metadata.find("font_family");
  const Json* size = element.metadata.find("font_size");
  return py::make_tuple(family ? to_python(*family) : py::str(""), size ? to_python(*size) : py::int_(0));
}

// The tallies `tally_of` makes of the element records, each count under the key `key_of` gives the
// tally's first element.
template <class KeyOf>
py::dict counts_by_key(py::handle elements,
                       std::vector<parser::document::PDFParser::Tally> (*tally_of)(const std::vector<model::Element>&),
                       KeyOf&& key_of) {
  const std::vector<model::Element> records = elements_from_records(elements);
  py::dict out;
  for (const auto& tally : tally_of(records)) out[key_of(records[tally.first_index])] = tally.count;
  return out;
}

// (first, second) of a pair-like Python key, as numbers.
parser::document::PDFParser::Position position_key(py::handle key) {
  py::tuple pair = py::reinterpret_borrow<py::object>(key).cast<py::tuple>();
  if (pair.size() != 2) throw ValueError("a vertical position is a pair (bottom, top)");
  return {pair[0].cast<double>() + 0.0, pair[1].cast<double>() + 0.0};
}

void bind_document_parser_steps(py::module_& root) {
  using namespace parser::document;
  def_remove_empty_elements<DOCXParser>(document_parser_class(root, "docx_parser", "DOCXParser"));
  def_remove_empty_elements<PPTXParser>(document_parser_class(root, "pptx_parser", "PPTXParser"));

  py::object google = document_parser_class(root, "google_docs_json_parser", "GoogleDocsJSONParser");
  def_remove_empty_elements<GoogleDocsJSONParser>(google);
  declare_method(
      google, "_map_named_style_to_structure", {parameter("named_style_type")},
      [](py::object self_object, py::handle named_style_type) {
        const auto& self = self_object.cast<const GoogleDocsJSONParser&>();
        return self.GoogleDocsJSONParser::map_named_style_to_structure(text_to_utf8(named_style_type));
      },
      "The structure of a named style type; paragraph for every name outside the table.");

  py::object xlsx = document_parser_class(root, "xlsx_parser", "XLSXParser");
  declare_method(
      xlsx, "_remove_empty_outer_cells", {parameter("raw_table")},
      [](py::object, py::object raw_table) {
        // Steps that need nothing of the parser still refuse another object as their self.
        XLSXParser::OuterCut cut;
        {
          HeldObjects held;
          cut = XLSXParser::outer_cut(to_json(raw_table));
        }
        // Cut in place: the caller's table and rows are the ones that shrink.
        const auto slice = [](size_t from, std::optional<size_t> to) {
          return py::slice(py::int_(from), to ? py::object(py::int_(*to)) : py::none(), py::none());
        };
        raw_table.attr("__delitem__")(slice(cut.end_row, std::nullopt));
        raw_table.attr("__delitem__")(slice(0, cut.first_row));
        for (py::handle row : raw_table) {
          const size_t size = py::len(row);
          row.attr("__delitem__")(slice(0, std::min(cut.leading, size)));
          const size_t left = py::len(row);
          row.attr("__delitem__")(slice(left - std::min(cut.trailing, left), std::nullopt));
        }
        return raw_table;
      },
      "Trims the empty rows and columns off the edges of the table in place and returns it.");

  py::object pdf = document_parser_class(root, "pdf_parser", "PDFParser");
  declare_method(
      pdf, "_set_null_style_elements_as_paragraph", {parameter("elements")},
      [](py::object, py::object elements) {
        return relabel_records(elements, [](std::vector<model::Element>& records) {
          PDFParser::set_null_style_elements_as_paragraph(records);
        });
      },
      "Makes the uncategorized elements without font family and size paragraphs; returns the list.");
  declare_method(
      pdf, "_get_font_style_frequency", {parameter("loaded_elements")},
      [](py::object, py::object loaded_elements) {
        return counts_by_key(loaded_elements, &PDFParser::font_style_frequency, font_style_key);
      },
      "Per (font family, font size) of the uncategorized elements, the characters of their text.");
  declare_method(
      pdf, "_get_y_coordinate_page_frequency", {parameter("elements")},
      [](py::object, py::object elements) {
        return counts_by_key(elements, &PDFParser::y_coordinate_page_frequency, [](const model::Element& element) {
          const Json& coordinates = *element.metadata.find("coordinates");
          return py::make_tuple(to_python(coordinates[2]), to_python(coordinates[3]));
        });
      },
      "Per vertical position (bottom, top), the number of pages on which an element stands there.");
  declare_method(
      pdf, "_get_frequency_with_tolerance",
      {parameter("element_y_coordinate_frequency"), parameter("header_footer_tolerance")},
      [](py::object, py::dict frequency, py::object header_footer_tolerance) {
        std::vector<PDFParser::Position> positions;
        std::vector<std::int64_t> counts;
        py::list keys;
        for (auto [key, count] : frequency) {
          positions.push_back(position_key(key));
          counts.push_back(count.cast<std::int64_t>());
          keys.append(key);
        }
        HeldObjects held;
        const std::vector<std::int64_t> merged =
            PDFParser::frequency_with_tolerance(positions, counts, to_json(header_footer_tolerance));
        py::dict out;
        for (size_t i = 0; i < merged.size(); ++i) out[keys[i]] = merged[i];
        return out;
      },
      "Each position's page count plus those of the positions within the tolerance of it.");
  declare_method(
      pdf, "_define_element_structure_for_header_footer",
      {parameter("elements"), parameter("element_y_coordinate_frequency"), parameter("header_footer_tolerance", 0)},
      [](py::object, py::object elements, py::dict element_y_coordinate_frequency,
         py::object header_footer_tolerance) {
        std::vector<std::pair<PDFParser::Position, std::int64_t>> frequency;
        for (auto [key, count] : element_y_coordinate_frequency)
          frequency.emplace_back(position_key(key), count.cast<std::int64_t>());
        HeldObjects held;
        const Json tolerance = to_json(header_footer_tolerance);
        return relabel_records(elements, [&](std::vector<model::Element>& records) {
          PDFParser::define_element_structure_for_header_footer(records, frequency, tolerance);
        });
      },
      "Labels the lines repeated near the top or bottom of enough pages headers and footers; returns "
      "the list.");
  declare_method(
      pdf, "_define_element_structure_for_footnote", {parameter("elements"), parameter("paragraph_font_style")},
      [](py::object, py::object elements, py::tuple paragraph_font_style) {
        const double body_size = py::cast<double>(paragraph_font_style[1]);
        return relabel_records(elements, [&](std::vector<model::Element>& records) {
          PDFParser::define_element_structure_for_footnote(records, body_size);
        });
      },
      "Labels small non-bold text low on its page footnotes unless body text reaches below it.");
  declare_method(
      pdf, "_is_element_footnote_candidate", {parameter("element"), parameter("paragraph_font_style")},
      [](py::object, py::handle element, py::tuple paragraph_font_style) {
        return PDFParser::is_element_footnote_candidate(element_from_record(element),
                                                        py::cast<double>(paragraph_font_style[1]));
      },
      "Whether the element is small non-bold text in the lowest quarter of its page.");
  declare_method(
      pdf, "_is_element_footnote", {parameter("footnote_candidates"), parameter("uncategorized_elements")},
      [](py::object, py::handle footnote_candidates, py::object uncategorized_elements) {
        return PDFParser::is_element_footnote(element_from_record(footnote_candidates),
                                              elements_from_records(uncategorized_elements));
      },
      "Whether no element of the candidate's page reaches lower than the candidate's top.");
  declare_method(
      pdf, "_define_font_style_structure_category", {parameter("elements"), parameter("paragraph_font_style")},
      [](py::object, py::object elements, py::tuple paragraph_font_style) {
        const std::vector<model::Element> records = elements_from_records(elements);
        py::dict out;
        for (const auto& [first, category] : PDFParser::font_style_structure_category(
                 records, text_to_utf8(paragraph_font_style[0]), py::cast<double>(paragraph_font_style[1])))
          out[font_style_key(records[first])] = py::str(std::string(category));
        return out;
      },
      "Per font style of the uncategorized elements, its structure: title and headings to the larger "
      "or bold styles in order of appearance, paragraph otherwise.");
}

}  // namespace

void bind_parser(py::module_& root) {
  bind_base_parser(root);
  bind_pipeline_parser(root);
  bind_document_parsers(root);
  bind_document_parser_steps(root);
}

}  // namespace sorvane::bindings
