// sorvane.loader.docx: the Word document loaders.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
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
#include "common/python_truth.hpp"
#include "common/saturated_int.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/docx/docx2python_loader.hpp"
#include "sorvane/loader/docx/python_docx_loader.hpp"
#include "sorvane/loader/docx/python_docx_table_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

namespace {

using loader::docx::DOCX2PythonLoader;
using loader::docx::PythonDOCXTableLoader;

// A content count from the host: a dict of texts to integers. A count is a native 64-bit integer;
// one beyond that range is refused with a ValueError that names it, as is any value of another
// kind with a TypeError. `what` names the count in the messages.
PythonDOCXTableLoader::ContentCount content_count_from(py::handle mapping, const std::string& what) {
  if (!PyDict_Check(mapping.ptr()))
    throw TypeError(what + " must be a dict of strings to integers, not " +
                    py::type::handle_of(mapping).attr("__name__").cast<std::string>());
  PythonDOCXTableLoader::ContentCount counts;
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) {
    if (!PyUnicode_Check(key.ptr()))
      throw TypeError(what + " must have string keys, not " + py::type::handle_of(key).attr("__name__").cast<std::string>());
    const std::string text = text_to_utf8(key);
    const std::string field = what + "[" + py::repr(key).cast<std::string>() + "]";
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
      throw TypeError(field + " must be an integer, not " + py::type::handle_of(value).attr("__name__").cast<std::string>());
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
  std::vector<loader::docx::DOCX2PythonLoader::TextBlock> blocks;
  for (const auto& block : nested) blocks.push_back(loader::docx::DOCX2PythonLoader::plain_texts(block));
  return host_value(blocks);
}

// The document views the loaders' steps are handed, read-only: what the steps of ours read.
void bind_document_records(py::module_& content_module, py::module_& sections_module) {
  py::class_<DocxContent> content(content_module, "DocxContent", "A Word document as nested lists of paragraph texts.");
  declare_readonly_property(content, "header", [](const DocxContent& d) { return nested_texts(d.header); });
  declare_readonly_property(content, "footer", [](const DocxContent& d) { return nested_texts(d.footer); });
  declare_readonly_property(content, "footnotes", [](const DocxContent& d) { return host_value(d.footnotes); });
  declare_readonly_property(content, "endnotes", [](const DocxContent& d) { return host_value(d.endnotes); });
  declare_readonly_property(content, "images", [](const DocxContent& d) {
    py::dict images;
    for (const auto& [name, bytes] : d.images) images[utf8_to_text(name)] = py::bytes(bytes);
    return images;
  });
  py::class_<DocxParagraph> paragraph(sections_module, "Paragraph", "A paragraph of a Word document.");
  declare_readonly_property(paragraph, "text", [](const DocxParagraph& p) { return p.text; });
  declare_readonly_property(paragraph, "style_name", [](const DocxParagraph& p) { return p.style_name; });
  py::class_<DocxTable> table(sections_module, "Table", "A table of a Word document.");
  declare_readonly_property(table, "rows", [](const DocxTable& t) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : t.rows) rows.push_back(row.grid_cells ? *row.grid_cells : row.element_cells);
    return host_value(rows);
  }, "Each row's cell texts, one per grid column.");
  py::class_<DocxSection> section(sections_module, "Section", "A section of a Word document.");
  declare_readonly_property(section, "header", [](const DocxSection& s) { return host_value(s.header); });
  declare_readonly_property(section, "footer", [](const DocxSection& s) { return host_value(s.footer); });
  declare_readonly_property(section, "body", [](const DocxSection& s) {
    py::list body;
    for (const auto& block : s.body) std::visit([&](const auto& item) { body.append(py::cast(item)); }, block);
    return body;
  }, "Its paragraphs and tables in document order.");
}

using loader::docx::PythonDOCXTableLoaderStep;

class PyPythonDOCXTableLoader : public PyLoader<PythonDOCXTableLoader> {
 public:
  using Base = PythonDOCXTableLoader;
  using PyLoader<Base>::PyLoader;

  std::vector<model::Element> table_elements_of(const std::vector<model::Element>& elements) const override {
    return steps_.call(
        self(), PythonDOCXTableLoaderStep::kFilterTableElements,
        [&](py::function& override) { return elements_from_records(override(element_records(elements))); },
        [&] { return Base::table_elements_of(elements); });
  }

  std::ptrdiff_t matching_table_of(const model::Element& table,
                                   const std::vector<model::Element>& merged_table) const override {
    return steps_.call(
        self(), PythonDOCXTableLoaderStep::kFindMatchingMergedTable,
        [&](py::function& override) -> std::ptrdiff_t {
          py::list records = element_records(merged_table);
          py::object found = override(element_record(table), records);
          if (found.is_none()) return -1;
          // The candidate given back, by identity first, else by value.
          for (size_t i = 0; i < records.size(); ++i)
            if (found.is(records[i])) return static_cast<std::ptrdiff_t>(i);
          const model::Element wanted = element_from_record(found);
          for (size_t i = 0; i < merged_table.size(); ++i)
            if (merged_table[i].to_dict() == wanted.to_dict()) return static_cast<std::ptrdiff_t>(i);
          throw ValueError("_find_matching_merged_table must give one of the candidates or None");
        },
        [&] { return Base::matching_table_of(table, merged_table); });
  }

  ContentCount content_count_of(const Json& raw_table) const override {
    return steps_.call(
        self(), PythonDOCXTableLoaderStep::kGetTableContentCount,
        [&](StepMethod& override) {
          const StepResult counts = override(to_python(raw_table));
          // A count beyond 64 bits is named by its key; any other wrong value by the step and
          // the type it returned.
          try {
            return content_count_from(counts, "_get_table_content_count() result");
          } catch (const TypeError&) {
            return counts.cast<ContentCount>();
          }
        },
        [&] { return Base::content_count_of(raw_table); });
  }

  bool tables_match(const ContentCount& table, const ContentCount& merged_table) const override {
    return steps_.call(
        self(), PythonDOCXTableLoaderStep::kIsTableMatch,
        [&](py::function& override) { return truth_of(override(table, merged_table)); },
        [&] { return Base::tables_match(table, merged_table); });
  }

 private:
  const Base* self() const { return this; }
  mutable PythonSteps<PythonDOCXTableLoaderStep> steps_;
};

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

// The table-matching helpers that take element records: the candidates they give back are the
// caller's own records.
template <class PyClass>
void def_docx_table_helpers(PyClass& cls) {
  declare_static_method(
      cls, "_filter_table_elements", {parameter("elements")},
      [](py::object elements) {
        return kept_records(elements, PythonDOCXTableLoader::filter_table_elements(elements_from_records(elements)));
      },
      "The table elements whose grid's first row has two or more cells, in order.");
  declare_static_method(
      cls, "_find_matching_merged_table", {parameter("table"), parameter("merged_table")},
      [](py::handle table, py::object merged_table) -> py::object {
        const std::ptrdiff_t at = PythonDOCXTableLoader::find_matching_merged_table(element_from_record(table),
                                                                                   elements_from_records(merged_table));
        if (at < 0) return py::none();
        return py::list(merged_table)[static_cast<size_t>(at)];
      },
      "The first candidate whose cell texts match the table's, or None.");
}

void bind_python_docx_table_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.docx.python_docx_table_loader");
  py::class_<PythonDOCXTableLoader, loader::BaseLoader, PyPythonDOCXTableLoader,
             std::shared_ptr<PythonDOCXTableLoader>>
      cls(m, "PythonDOCXTableLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Replaces the table elements of an earlier DOCX loader with the matching python-docx tables.");
  declare_constructor(cls, {}, [] { return new PyPythonDOCXTableLoader(); });
  declare_static_method(cls, "_get_table_content_count", {parameter("raw_table")}, [](py::handle raw_table) {
    return PythonDOCXTableLoader::get_table_content_count(to_json(raw_table));
  });
  // The counts are read here, so that a count beyond 64 bits is named by its key.
  py::object is_table_match = declared_function(
      "_is_table_match", {parameter("table"), parameter("merged_table")},
      [](py::handle table, py::handle merged_table) {
        return PythonDOCXTableLoader::is_table_match(
            content_count_from(table, "PythonDOCXTableLoader._is_table_match(): table"),
            content_count_from(merged_table, "PythonDOCXTableLoader._is_table_match(): merged_table"));
      },
      Shown{"_is_table_match(table: Dict[str, int], merged_table: Dict[str, int]) -> bool"});
  is_table_match.attr("__module__") = cls.attr("__module__");
  py::setattr(cls, "_is_table_match", py::staticmethod(is_table_match));
  def_docx_table_helpers(cls);
  def_load<PythonDOCXTableLoader>(cls, SourceRule::Required, LoadedElements::Read,
                         "Puts the tables of the DOCX file at `source` in place of the matching tables of `loaded_elements`.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  declare_replaceable_steps<PythonDOCXTableLoaderStep>(cls);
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
  declare_property(
      cls, "duplicate_merged_cells", [](const DOCX2PythonLoader& self) { return self.duplicate_merged_cells(); },
      [](DOCX2PythonLoader& self, bool value) { self.set_duplicate_merged_cells(value); });
  bind_steps<DOCX2PythonLoader>(cls);
  // The link step keeps the form of a static method: it reads nothing of the loader.
  declare_static_method(
      cls, "_convert_hyperlink_to_markdown", {parameter("elements")},
      [](py::list elements) {
        std::vector<model::Element> records = elements_from_records(elements);
        const DOCX2PythonLoader loader;
        loader.convert_hyperlink_to_markdown(records);
        // The texts change in place, in the caller's records.
        for (size_t i = 0; i < records.size(); ++i) elements[i].attr("text") = utf8_to_text(records[i].text);
        return elements;
      },
      "Rewrites the HTML links in the elements' texts as markdown links, in place.");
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
  bind_document_records(content_module, sections_module);
  bind_docx2python_loader(content_module);
  bind_python_docx_loader(sections_module);
  bind_python_docx_table_loader(root);
}

}  // namespace sorvane::bindings
