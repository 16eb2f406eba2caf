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

// Registers the abstract base that runs_natively tests for and that the document parsers name as
// their parent class. Instances are held by shared_ptr, which runs_natively relies on when it
// casts an object to one. The constructor builds the PyParser alias, not BaseParser itself, so a
// Python subclass always has the alias as its native part.
void bind_base_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.base_parser");
  py::class_<parser::BaseParser, PyParser<parser::BaseParser>, std::shared_ptr<parser::BaseParser>> cls(
      m, "BaseParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Abstract parser: `parse` gives a loaded element list its structure.");
  declare_constructor(cls, {}, [] { return new PyParser<parser::BaseParser>(); });
  // The lambda takes whatever arguments come and ignores them, so a subclass may call
  // super().parse() with its own options and simply gets None.
  declare_method(
      cls, "parse", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) { return py::none(); },
      Shown{"parse(self, loaded_elements: object, **kwargs) -> object"},
      "Parses loaded elements to get element structure; the base does nothing.");
  set_public_module(cls, "sorvane.parser.base_parser");
  enforce_abstract_methods(cls, {"parse"});
  bind_parse_step(cls);
}

// The pipeline as Python holds it: `parsers` is the very list that `parse` runs, so a parser the
// host appends to it, or removes from it, runs or stops running like one given to add_parser.
struct PythonPipelineParser {
  // Typed as a plain object because the attribute is writable from Python and may be given
  // something other than a list. add_parser needs it to have `append`; parse needs it to be
  // iterable.
  py::object parsers = py::list();
};

// A parser of the chain as the host calls it: its own `parse`, given the previous result as it
// came and the caller's options.
class PythonParserMember : public model::HostMember {
 public:
  // Copying a py::dict handle copies a reference, so all members of one chain share a single
  // options dict, and no member may change it.
  PythonParserMember(py::object parser, py::dict options) : parser_(std::move(parser)), options_(std::move(options)) {}
  ~PythonParserMember() override {
    GilAcquire gil;
    // Moved into locals declared after `gil`, so the references drop while the GIL is still held.
    // Left as members, they would be released after this body ends, when the GIL may already be
    // gone.
    py::object parser = std::move(parser_), options = std::move(options_);
  }

  // Called by the core while parse has released the GIL, so it takes the GIL before touching any
  // Python object.
  std::unique_ptr<model::HostElementList> run(const model::HostElementList& elements) override {
    GilAcquire gil;
    // The pipeline's own parameter is called `elements`, so parse(x, loaded_elements=y) is
    // accepted there and `loaded_elements` ends up among the options. Passing it on would silently
    // replace one value with the other; it is refused as Python refuses a doubled argument.
    if (options_.contains("loaded_elements"))
      throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
    // A shallow copy, since the next lines add a key. Written into the shared dict,
    // `loaded_elements` would make the check above reject the next member of the chain.
    // PyDict_Copy returns a new reference, or null with the Python error set.
    py::dict call_options = py::reinterpret_steal<py::dict>(PyDict_Copy(options_.ptr()));
    if (!call_options) throw py::error_already_set();
    // Handed over by keyword, so a host parser must name this parameter `loaded_elements` or
    // accept it through **kwargs.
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
  // Tested first so that objects unrelated to BaseParser, which may be in the list too, never
  // reach the cast.
  if (!py::isinstance<parser::BaseParser>(object)) return false;
  std::shared_ptr<parser::BaseParser> native;
  try {
    // Only a built instance holds its native part in a shared pointer.
    native = object.cast<std::shared_ptr<parser::BaseParser>>();
  } catch (const py::cast_error&) {
    // A failed cast is an ordinary answer here: pipeline_members then enters the object as a host
    // call only.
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
    // For a list holding a plain DOCXParser and a host object with its own `parse`, the first
    // entry gets a native pointer beside its host member, the second a null pointer and the host
    // member alone. A parser listed twice gets two entries.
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
  // The parser is not checked here. An object without a usable `parse` is accepted and fails only
  // when the chain reaches it.
  declare_method(
      cls, "add_parser", {parameter("parser")},
      [](py::object self, py::object parser) { self.cast<PythonPipelineParser&>().parsers.attr("append")(parser); },
      "Appends a parser to the chain.");
  // Assigning replaces the whole list; parse reads whichever object is set when it starts.
  declare_readwrite(cls, "parsers", &PythonPipelineParser::parsers, "The parsers of the chain, in the order they run.");
  // Everything that reads Python objects directly, such as the member list and the operation name,
  // is prepared with the GIL held. The core then runs without it, and host members and options_of
  // take it back for as long as they need it.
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
        // Built from options_json before that is filled. options_of fills it before handing
        // `given` out, so options_json and options must both live until the run ends.
        const model::CallOptions given = call_options(options_json, options);
        bool converted = false;
        // The core calls this while the GIL is released, hence the GilAcquire. `converted` is set
        // only after the conversion succeeds, so a second native parser reuses the result, and a
        // chain that never asks never converts.
        const auto options_of = [&]() -> model::CallOptions {
          if (!converted) {
            GilAcquire gil;
            options_json = parser_options_to_json(options);
            converted = true;
          }
          return given;
        };
        PythonHostSink host;
        // Declared outside the block below so that it outlives the GilRelease and is turned into a
        // Python result with the GIL held again.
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

// Binds one document parser class in its own module. BaseParser must already be registered,
// because pybind11 refuses a class whose base it does not know. Alias is the type really
// constructed; a parser that needs more than PyParser offers passes its own, as PPTXParser does.
template <class Parser, class Alias = PyParser<Parser>>
void bind_document_parser(py::module_& root, const char* module, const char* name, const char* doc,
                          const char* parse_doc) {
  py::module_ m = native_module(root, std::string("parser.document.") + module);
  py::class_<Parser, parser::BaseParser, Alias, std::shared_ptr<Parser>> cls(
      m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  declare_constructor(cls, {}, [] { return new Alias(); });
  def_parse<Parser>(cls, parse_doc);
  bind_steps<Parser>(cls);
  // For module "docx_parser" the public name becomes "sorvane.parser.document.docx_parser". The
  // temporary string lives until the call returns, so the call must not be split from it.
  set_public_module(cls, (std::string("sorvane.parser.document.") + module).c_str());
}

void bind_document_parsers(py::module_& root) {
  using namespace parser::document;
  bind_document_parser<DOCXParser>(root, "docx_parser", "DOCXParser",
                                   "Defines the structure of DOCX documents from their paragraph style names.",
                                   "Labels uncategorized elements by `style_name` and drops blank elements. Options are accepted and ignored.");
  {
    py::module_ m = native_module(root, "parser.document.google_docs_json_parser");
    py::dict table;
    // Python receives copies of the strings, so changing this dict leaves the native table as it
    // was.
    for (const auto& [key, structure] : NAMED_STYLE_TO_STRUCTURE) table[py::str(std::string(key))] = std::string(structure);
    m.attr("_NAMED_STYLE_TO_STRUCTURE") = table;
  }
  bind_document_parser<GoogleDocsJSONParser>(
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
  bind_document_parser<PPTXParser, PyPPTXParser>(root, "pptx_parser", "PPTXParser",
                                   "Defines the structure of PowerPoint documents (PPTX) from their placeholders.",
                                   "Labels uncategorized elements by `placeholder` and drops blank elements. Options are accepted and ignored.");
  // Has to follow the binding above, since it fetches the class from the module. Asking
  // native_module for the same name again gives the module that already holds PPTXParser.
  add_class_logger_property(native_module(root, "parser.document.pptx_parser").attr("PPTXParser"));
  {
    py::dict table;
    for (const auto& [key, structure] : PLACEHOLDER_TO_STRUCTURE) table[py::str(std::string(key))] = std::string(structure);
    // Set on the class, not on the module as the Google Docs table is, so instances and subclasses
    // see it through attribute lookup.
    native_module(root, "parser.document.pptx_parser").attr("PPTXParser").attr("placeholder_to_structure") = table;
  }
  bind_document_parser<TXTParser>(root, "txt_parser", "TXTParser",
                                  "Defines the structure of plain text documents (TXT).",
                                  "Makes every uncategorized element a paragraph. Options are accepted and ignored.");
  {
    py::module_ m = native_module(root, "parser.document.xlsx_parser");
    m.attr("DEFAULT_SHEET_NAME_PATTERN") = std::string(DEFAULT_SHEET_NAME_PATTERN);
  }
  bind_document_parser<XLSXParser>(
      root, "xlsx_parser", "XLSXParser", "Defines the structure of Excel documents (XLSX).",
      "Trims each sheet table, renders it again and captions it with a non-default sheet name.\n"
      "Options are accepted and ignored.");
}

}  // namespace

// The base class goes first: the document parsers name it as their pybind11 base and could not be
// registered before it.
void bind_parser(py::module_& root) {
  bind_base_parser(root);
  bind_pipeline_parser(root);
  bind_document_parsers(root);
}

}  // namespace sorvane::bindings
