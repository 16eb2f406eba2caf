// sorvane.loader.docx: the Word document loaders.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/argument_errors.hpp"
#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/element_records.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "common/saturated_int.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/docx/docx2python_loader.hpp"
#include "sorvane/loader/docx/python_docx_loader.hpp"
#include "sorvane/loader/docx/python_docx_table_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A content count a replaced step answers: a value that is no count is named with the type it
// holds ("_get_table_content_count returned dict[str, float], expected dict[str, int]").
template <>
inline loader::docx::ContentCount step_answer<loader::docx::ContentCount>(const StepResult& result) {
  // The cast goes through a plain std::map of 64-bit integers, which pybind11 converts from a dict
  // by itself; the ContentCount is then built from that map.
  return loader::docx::ContentCount(result.cast<std::map<std::string, std::int64_t>>());
}
// The opposite direction of step_answer: this turns a native count into the value Python code
// sees.
template <>
struct HostValue<loader::docx::ContentCount> {
  static py::object of(const loader::docx::ContentCount& counts) {
    // The cast to the base map matters: pybind11's map conversion applies to std::map itself, not
    // to a class derived from it, which it would look up as a registered class and fail to find.
    // The result is a new dict, so changes made to it in Python do not reach `counts`.
    return py::cast(static_cast<const std::map<std::string, std::int64_t>&>(counts));
  }
};

namespace {

using loader::docx::DOCX2PythonLoader;
using loader::docx::PythonDOCXTableLoader;

// A content count a caller hands in: a dict of texts to integers. A count is a native 64-bit integer;
// one beyond that range is refused with a ValueError that names it, as is any value of another
// kind with a TypeError. `what` names the count in the messages.
loader::docx::ContentCount content_count_from(py::handle mapping, const std::string& what) {
  // Subclasses of dict pass; other mapping types are refused, since the loop below iterates the
  // object as a real dict.
  if (!PyDict_Check(mapping.ptr()))
    throw TypeError(what + " must be a dict of strings to integers, not " +
                    py::type::handle_of(mapping).attr("__name__").cast<std::string>());
  // An empty dict leaves this empty and is a valid count.
  loader::docx::ContentCount counts;
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) {
    if (!PyUnicode_Check(key.ptr()))
      throw TypeError(what + " must have string keys, not " + py::type::handle_of(key).attr("__name__").cast<std::string>());
    const std::string text = text_to_utf8(key);
    // The key's repr goes into the name, so a bad entry can be found: for the key 'Total' of
    // `table` the message starts with "PythonDOCXTableLoader._is_table_match(): table['Total']".
    const std::string field = what + "[" + py::repr(key).cast<std::string>() + "]";
    // bool is a subclass of int in Python, so without the second test True would be taken as the
    // count 1.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
      throw TypeError(field + " must be an integer, not " + py::type::handle_of(value).attr("__name__").cast<std::string>());
    // Both ends of the range are accepted: -2**63 and 2**63 - 1 pass, while 2**63 is refused.
    // Negative numbers are not singled out.
    counts[text] = int_in_range(value, field, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
  }
  return counts;
}

using platform::ooxml::DocxContent;
using platform::ooxml::DocxParagraph;
using platform::ooxml::DocxSection;
using platform::ooxml::DocxTable;

// The paragraph texts of nested blocks: blocks of rows of cells of paragraphs.
py::object nested_texts(const platform::ooxml::DocxNested& nested) {
  // Each outer block is reduced to its paragraph texts on its own, so the blocks keep their order
  // and number; a document without any gives an empty list.
  std::vector<loader::docx::DOCX2PythonLoader::TextBlock> blocks;
  for (const auto& block : nested) blocks.push_back(loader::docx::DOCX2PythonLoader::plain_texts(block));
  return host_value(blocks);
}

// The document views the loaders' steps are handed, read-only: what the steps of ours read.
void bind_document_records(py::module_& content_module, py::module_& sections_module) {
  // None of the four record classes gets a constructor, so Python code can receive and read these
  // objects but not create them.
  py::class_<DocxContent> content(content_module, "DocxContent", "A Word document as nested lists of paragraph texts.");
  // Header and footer hold nested paragraphs and go through nested_texts; the notes below are
  // handed to host_value as they are. Each getter builds its value anew on every read, so code
  // that reads one in a loop should keep the result.
  declare_readonly_property(content, "header", [](const DocxContent& d) { return nested_texts(d.header); });
  declare_readonly_property(content, "footer", [](const DocxContent& d) { return nested_texts(d.footer); });
  declare_readonly_property(content, "footnotes", [](const DocxContent& d) { return host_value(d.footnotes); });
  declare_readonly_property(content, "endnotes", [](const DocxContent& d) { return host_value(d.endnotes); });
  declare_readonly_property(content, "images", [](const DocxContent& d) {
    py::dict images;
    // The names are text and are decoded from UTF-8, while the contents stay raw bytes; passing
    // them as a string would make pybind11 decode image data as UTF-8 and fail.
    for (const auto& [name, bytes] : d.images) images[utf8_to_text(name)] = py::bytes(bytes);
    return images;
  });
  py::class_<DocxParagraph> paragraph(sections_module, "Paragraph", "A paragraph of a Word document.");
  declare_readonly_property(paragraph, "text", [](const DocxParagraph& p) { return p.text; });
  declare_readonly_property(paragraph, "style_name", [](const DocxParagraph& p) { return p.style_name; });
  py::class_<DocxTable> table(sections_module, "Table", "A table of a Word document.");
  declare_readonly_property(table, "rows", [](const DocxTable& t) {
    std::vector<std::vector<std::string>> rows;
    // The element cells are used only when the row has no grid cells at all. Grid cells that are
    // present but empty still win and give an empty row.
    for (const auto& row : t.rows) rows.push_back(row.grid_cells ? *row.grid_cells : row.element_cells);
    return host_value(rows);
  }, "Each row's cell texts, one per grid column.");
  py::class_<DocxSection> section(sections_module, "Section", "A section of a Word document.");
  declare_readonly_property(section, "header", [](const DocxSection& s) { return host_value(s.header); });
  declare_readonly_property(section, "footer", [](const DocxSection& s) { return host_value(s.footer); });
  declare_readonly_property(section, "body", [](const DocxSection& s) {
    py::list body;
    // A block is either a paragraph or a table, and the visitor casts each by its own type, so
    // both classes must be registered before a body is read. The cast copies the item, so an entry
    // of the list stays valid after the section is gone.
    for (const auto& block : s.body) std::visit([&](const auto& item) { body.append(py::cast(item)); }, block);
    return body;
  }, "Its paragraphs and tables in document order.");
}

// The module comes from the caller because it also holds the Paragraph, Table and Section classes
// that bind_document_records puts there.
void bind_python_docx_loader(py::module_& m) {
  using loader::docx::PythonDOCXLoader;
  py::class_<PythonDOCXLoader, loader::BaseLoader, PyLoader<PythonDOCXLoader>, std::shared_ptr<PythonDOCXLoader>> cls(
      m, "PythonDOCXLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a DOCX file section by section: header, body paragraphs and tables, footer.");
  declare_constructor(cls, {}, [] { return new PyLoader<PythonDOCXLoader>(); });
  def_load<PythonDOCXLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                         "Loads the DOCX file at `source` into elements; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  bind_steps<PythonDOCXLoader>(cls);
  set_public_module(cls, "sorvane.loader.docx.python_docx_loader");
}

// Unlike the other two loaders, this one offers its matching steps as static methods, each a thin
// layer that converts Python records, asks the C++ function and converts the answer back.
void bind_python_docx_table_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.docx.python_docx_table_loader");
  py::class_<PythonDOCXTableLoader, loader::BaseLoader, PyLoader<PythonDOCXTableLoader>,
             std::shared_ptr<PythonDOCXTableLoader>>
      cls(m, "PythonDOCXTableLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Replaces the table elements of an earlier DOCX loader with the matching python-docx tables.");
  declare_constructor(cls, {}, [] { return new PyLoader<PythonDOCXTableLoader>(); });
  bind_steps<PythonDOCXTableLoader>(cls);
  // The steps keep the form of static methods: they read nothing of the loader. The two that
  // answer elements give back the caller's own records.
  declare_static_method(cls, "_get_table_content_count", {parameter("raw_table")},
                        [](py::handle raw_table) -> std::map<std::string, std::int64_t> {
                          // The return type spelled out on the lambda makes the answer a plain
                          // map, which pybind11 turns into a dict.
                          return PythonDOCXTableLoader::content_count(to_json(raw_table));
                        });
  // The counts are read here, so that a count beyond 64 bits is named by its key.
  py::object is_table_match = declared_function(
      "_is_table_match", {parameter("table"), parameter("merged_table")},
      [](py::handle table, py::handle merged_table) {
        return PythonDOCXTableLoader::counts_match(
            content_count_from(table, "PythonDOCXTableLoader._is_table_match(): table"),
            content_count_from(merged_table, "PythonDOCXTableLoader._is_table_match(): merged_table"));
      },
      Shown{"_is_table_match(table: Dict[str, int], merged_table: Dict[str, int]) -> bool"});
  is_table_match.attr("__module__") = cls.attr("__module__");
  // The staticmethod wrapper makes a call through the class and one through an instance alike:
  // neither passes the loader. Set after bind_steps, this form replaces an attribute of the same
  // name already on the class.
  py::setattr(cls, "_is_table_match", py::staticmethod(is_table_match));
  declare_static_method(
      cls, "_filter_table_elements", {parameter("elements")},
      [](py::object elements) {
        // The native elements serve only to decide which records stay; the answer is picked from
        // `elements` itself.
        return kept_records(elements, PythonDOCXTableLoader::table_candidates(elements_from_records(elements)));
      },
      "The table elements whose grid's first row has two or more cells, in order.");
  declare_static_method(
      cls, "_find_matching_merged_table", {parameter("table"), parameter("merged_table")},
      [](py::handle table, py::object merged_table) -> py::object {
        // The answer is a position among the candidates, not an element, so that the caller's own
        // object can be returned. With candidates A, B and C and a match on B, `at` holds 1 and
        // the second entry is handed back.
        const auto at = PythonDOCXTableLoader::first_matching_candidate(element_from_record(table),
                                                                        elements_from_records(merged_table));
        // The test asks whether there is a position, not whether it is nonzero, so a match on the
        // first candidate, position 0, is returned and not taken for None.
        return at ? py::object(py::list(merged_table)[*at]) : py::object(py::none());
      },
      "The first candidate whose cell texts match the table's, or None.");
  // The earlier elements are the material this loader works on, hence LoadedElements::Read where
  // the other two loaders ignore them.
  def_load<PythonDOCXTableLoader>(cls, SourceRule::Required, LoadedElements::Read,
                         "Puts the tables of the DOCX file at `source` in place of the matching tables of `loaded_elements`.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  set_public_module(cls, "sorvane.loader.docx.python_docx_table_loader");
}

void bind_docx2python_loader(py::module_& m) {
  py::class_<DOCX2PythonLoader, loader::BaseLoader, PyLoader<DOCX2PythonLoader>, std::shared_ptr<DOCX2PythonLoader>>
      cls(m, "DOCX2PythonLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Loads a DOCX file with style markers, tables, headers, footers, images, notes and links.");
  declare_constructor(cls,
                      {parameter("duplicate_merged_cells", true)
                           .means("whether a merged table cell's content is repeated in every cell it covers")},
                      [](bool duplicate_merged_cells) { return new PyLoader<DOCX2PythonLoader>(duplicate_merged_cells); });
  // Getter and setter go straight to the C++ loader, so no second copy of the flag in Python can
  // drift from the one given to the constructor.
  declare_property(
      cls, "duplicate_merged_cells", [](const DOCX2PythonLoader& self) { return self.duplicate_merged_cells(); },
      [](DOCX2PythonLoader& self, bool value) { self.set_duplicate_merged_cells(value); });
  bind_steps<DOCX2PythonLoader>(cls);
  // The link step keeps the form of a static method: it reads nothing of the loader.
  declare_static_method(
      cls, "_convert_hyperlink_to_markdown", {parameter("elements")},
      [](py::list elements) {
        // These are native copies of the caller's records. The loop below pairs them by index,
        // which relies on the link step keeping their number and order.
        std::vector<model::Element> records = elements_from_records(elements);
        // The C++ step is a member function, so a temporary loader with default settings stands in
        // for the instance a static method does not have.
        const DOCX2PythonLoader loader;
        loader.convert_hyperlink_to_markdown(records);
        // The texts change in place, in the caller's records.
        for (size_t i = 0; i < records.size(); ++i) elements[i].attr("text") = utf8_to_text(records[i].text);
        // The same list object comes back, so callers may use either the return value or the list
        // they passed.
        return elements;
      },
      "Rewrites the HTML links in the elements' texts as markdown links, in place.");
  // Group 1 is the address and group 2 the link text: <a href="p.html">Page</a> gives p.html and
  // Page. A link with a tag inside its text does not match, because the text group stops at the
  // first "<". The raw string needs its own delimiter since the pattern contains a parenthesis
  // followed by a quote, which would end a plain one.
  cls.attr("_HYPERLINK_PATTERN") = py::module_::import("re").attr("compile")(R"re(<a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a>)re");
  def_load<DOCX2PythonLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                         "Loads the DOCX file at `source` into elements; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  set_public_module(cls, "sorvane.loader.docx.docx2python_loader");
}

}  // namespace

void bind_loader_docx(py::module_& root) {
  py::module_ content_module = native_module(root, "loader.docx.docx2python_loader");
  py::module_ sections_module = native_module(root, "loader.docx.python_docx_loader");
  // The records are bound first, so their classes exist before the loaders whose steps are handed
  // them.
  bind_document_records(content_module, sections_module);
  bind_docx2python_loader(content_module);
  bind_python_docx_loader(sections_module);
  bind_python_docx_table_loader(root);
}

}  // namespace sorvane::bindings
