// sorvane.chunker: the chunker contract, the structured element chunker with its enrichers, the
// table chunker, and the recursive text splitter they cut text with (sorvane.platform.text_splitter).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chunker_input.hpp"
#include "common/argument_errors.hpp"
#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/gil.hpp"
#include "common/instance_under_construction.hpp"
#include "common/collector_hiding.hpp"
#include "common/dataframe_converters.hpp"
#include "common/errors.hpp"
#include "common/file_id.hpp"
#include "common/json_conversion.hpp"
#include "common/large_result_scope.hpp"
#include "common/modules.hpp"
#include "common/element_records.hpp"
#include "common/parser_binding.hpp"
#include "common/saturated_int.hpp"
#include "common/contract_steps.hpp"
#include "common/python_work_queue.hpp"
#include "common/step_adapter.hpp"
#include "platform/text_splitter/recursive_character_text_splitter.hpp"
#include "sorvane/chunker/base_chunker.hpp"
#include "sorvane/chunker/structured_element/chunk_enricher.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"
#include "base/errors.hpp"

namespace sorvane::bindings {

void bind_data_frame(py::module_& root);

namespace {

using chunker::BaseChunker;
using chunker::structured_element::ChunkCallOptions;
using chunker::structured_element::ChunkEnricher;
using chunker::structured_element::StructuredElementChunker;
using chunker::table::TableChunker;
using model::Element;
using platform::text_splitter::RecursiveCharacterTextSplitter;
using platform::text_splitter::TextSplitter;

// Releases a Python object with the GIL held, whichever thread drops the last reference.
struct PythonObjectKeeper {
  py::object object;
  ~PythonObjectKeeper() {
    GilAcquire gil;
    object = py::object();
  }
};

std::optional<std::string> python_setting_text(py::handle object, const char* name, bool zero_when_absent) {
  GilAcquire gil;
  return call_python([&]() -> std::optional<std::string> {
    py::object value = py::getattr(object, name, py::none());
    if (value.is_none() && !py::hasattr(object, name)) {
      if (zero_when_absent) return std::string("0");
      return std::nullopt;
    }
    return py::str(value).cast<std::string>();
  });
}

// ---- elements as the host's records ---------------------------------------------------------

py::object element_class() { return py::module_::import("sorvane._native.model.element").attr("Element"); }

py::object to_python_element(const Element& element) {
  return element_class().attr("from_dict")(to_python(element.to_dict()));
}

Element from_python_element(py::handle record) {
  if (!py::isinstance(record, element_class()))
    throw TypeError("expected an Element, got " + py::type::handle_of(record).attr("__name__").cast<std::string>());
  return Element::from_dict(to_json(record));
}

// Host Element records read as native ones, with the pointers the core's operations take.
struct NativeRecords {
  explicit NativeRecords(py::iterable records) {
    for (py::handle record : records) elements.push_back(from_python_element(record));
    for (Element& element : elements) pointers.push_back(&element);
  }
  std::vector<Element> elements;
  std::vector<Element*> pointers;
};

// ---- text splitters -------------------------------------------------------------------------

// Any Python object with `split_text`; its `_chunk_size` and `_chunk_overlap` read as 0 when absent.
class PythonTextSplitter : public TextSplitter {
 public:
  explicit PythonTextSplitter(py::object splitter) : keeper_{std::move(splitter)} {}

  std::vector<std::string> split_text(std::string_view text) const override {
    GilAcquire gil;
    return call_python([&] {
      py::object pieces = keeper_.object.attr("split_text")(py::str(text.data(), text.size()));
      std::vector<std::string> out;
      for (py::handle piece : pieces) {
        if (!PyUnicode_Check(piece.ptr())) throw py::type_error("split_text must return a list of strings");
        out.push_back(piece.cast<std::string>());
      }
      return out;
    });
  }

  std::optional<std::string> setting_text(std::string_view name) const override {
    return python_setting_text(keeper_.object, std::string(name).c_str(), true);
  }

 private:
  PythonObjectKeeper keeper_;
};

// The native splitter runs natively; a subclass's own `split_text` (of its class or the object)
// is the one its chunker calls.
std::shared_ptr<TextSplitter> hold_text_splitter(py::object splitter) {
  if (py::isinstance<RecursiveCharacterTextSplitter>(splitter) &&
      py::reinterpret_borrow<py::function>(py::getattr(splitter, "split_text")).is_cpp_function())
    return splitter.cast<std::shared_ptr<RecursiveCharacterTextSplitter>>();
  return std::make_shared<PythonTextSplitter>(std::move(splitter));
}

void bind_text_splitter(py::module_& root) {
  py::module_ m = native_module(root, "platform.text_splitter");
  py::class_<TextSplitter, std::shared_ptr<TextSplitter>> base(m, "TextSplitter",
                                                               "What the chunkers need of a text splitter.");
  py::class_<RecursiveCharacterTextSplitter, TextSplitter, std::shared_ptr<RecursiveCharacterTextSplitter>> cls(
      m, "RecursiveCharacterTextSplitter",
      "Cuts text at the first separator that occurs in it (kept at the start of the next piece), merges "
      "pieces up to `chunk_size` code points with up to `chunk_overlap` repeated, and cuts pieces still "
      "too long with the next separators. Pieces are stripped of white space.");
  declare_constructor(cls,
                      {parameter("separators", py::none())
                           .keyword_only()
                           .means("the separators tried in order; None: paragraph, line, space, character"),
                       parameter("chunk_size", 4000).keyword_only().means("the longest piece, in code points"),
                       parameter("chunk_overlap", 200)
                           .keyword_only()
                           .means("how much of a piece the next one repeats at most, in code points")},
                      [](std::optional<std::vector<std::string>> separators, SaturatedInt chunk_size,
                         SaturatedInt chunk_overlap) {
                        return new RecursiveCharacterTextSplitter(
                            separators.value_or(std::vector<std::string>{"\n\n", "\n", " ", ""}), chunk_size.value,
                            chunk_overlap.value);
                      });
  declare_method(
      cls, "split_text", {parameter("text")},
      [](py::object self, std::string text) {
        const auto& splitter = self.cast<const RecursiveCharacterTextSplitter&>();
        GilRelease release;
        return splitter.split_text(text);
      },
      "The pieces of `text`, in order.");
  declare_readonly_property(cls, "_chunk_size",
                            [](const RecursiveCharacterTextSplitter& self) { return self.chunk_size(); });
  declare_readonly_property(cls, "_chunk_overlap",
                            [](const RecursiveCharacterTextSplitter& self) { return self.chunk_overlap(); });
  declare_readonly_property(cls, "_separators",
                            [](const RecursiveCharacterTextSplitter& self) { return self.separators(); });
  set_public_module(base, "sorvane.platform.text_splitter");
  set_public_module(cls, "sorvane.platform.text_splitter");
}

// ---- chunkers -------------------------------------------------------------------------------

// Calls `chunk(elements, **options)` (the bound method given). (The core hands a table chunker
// options of its own making, never a caller's.) Needs the GIL.
py::object call_chunk_method(const py::function& chunk, const Json& elements, const Json& options) {
  py::dict kwargs;
  if (options.is_object())
    for (auto it = options.begin(); it != options.end(); ++it) kwargs[utf8_to_text(it.key())] = to_python(it.value());
  return chunk(to_python(elements), **kwargs);
}

// The chunks a subclass's own chunk answers, each an element (refused naming the step otherwise).
Json chunks_answer(const StepResult& answer) {
  return model::Element::to_list_dict(step_answer<std::vector<model::Element>>(answer));
}

// A subclass's own chunk is called as the step `chunk`; the base's does nothing.
template <class Base>
class PyChunker : public Base {
 public:
  using Base::Base;

  Json chunk(const Json& elements, const Json& options) override {
    if constexpr (std::is_abstract_v<Base>) return nullptr;
    else return Base::chunk(elements, options);
  }

  std::optional<std::string> setting_text(std::string_view name) const override {
    if constexpr (!std::is_abstract_v<Base>) {
      return Base::setting_text(name);
    } else {
      GilAcquire gil;
      return python_setting_text(py::cast(static_cast<const Base*>(this)), std::string(name).c_str(), false);
    }
  }
};

// Any Python object with `chunk`, used as a table chunker.
class PythonObjectChunker : public BaseChunker {
 public:
  explicit PythonObjectChunker(py::object chunker) : keeper_{std::move(chunker)} {}
  Json chunk(const Json& elements, const Json& options) override {
    GilAcquire gil;
    return call_python([&] { return to_json(call_chunk_method(keeper_.object.attr("chunk"), elements, options)); });
  }
  std::optional<std::string> setting_text(std::string_view name) const override {
    return python_setting_text(keeper_.object, std::string(name).c_str(), false);
  }

 private:
  PythonObjectKeeper keeper_;
};

std::shared_ptr<BaseChunker> hold_chunker(py::object chunker) {
  if (py::isinstance<BaseChunker>(chunker)) {
    auto* raw = chunker.cast<BaseChunker*>();
    auto keeper = std::make_shared<PythonObjectKeeper>(PythonObjectKeeper{std::move(chunker)});
    return std::shared_ptr<BaseChunker>(raw, [keeper](BaseChunker*) mutable { keeper.reset(); });
  }
  return std::make_shared<PythonObjectChunker>(std::move(chunker));
}

void bind_base_chunker(py::module_& root) {
  py::module_ m = native_module(root, "chunker.base_chunker");
  py::class_<BaseChunker, PyChunker<BaseChunker>, std::shared_ptr<BaseChunker>> cls(
      m, "BaseChunker", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Abstract chunker: `chunk` turns an element list into retrieval chunks.");
  declare_constructor(cls, {}, [] { return new PyChunker<BaseChunker>(); });
  declare_method(
      cls, "chunk", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) { return py::none(); },
      Shown{"chunk(self, elements: object, **kwargs) -> object"}, "Chunks the given elements; the base does nothing.");
  bind_contract_step<&BaseChunker::chunk, &call_chunk_method, &chunks_answer>(cls);
  set_public_module(cls, "sorvane.chunker.base_chunker");
  enforce_abstract_methods(cls, {"chunk"});
}

}  // namespace

namespace steps {

// `_split_table` changes the table it is handed (its grid filled out, its text rendered again)
// and answers the pieces. A replacement is handed the table's record, and the chunker takes the
// record back, as the pieces are identified by the table it then holds; the method Python calls
// writes our changes into the caller's record.
template <>
struct Adapter<&TableChunker::split_table> {
  static const char* name() { return common::step_row<&TableChunker::split_table>().name; }

  static bool call_replacement(const TableChunker& self, common::StepAnswer<std::vector<Element>>& answer,
                               Element& table, const bool& is_table_need_index,
                               const model::ElementMetadata& base_metadata) {
    GilAcquire gil;
    py::function method = replacement_of(&self, name());
    if (!method) return false;
    call_python([&] {
      py::object record = element_record(table);
      StepResult result(method(record, is_table_need_index, element_metadata_record(base_metadata)), name());
      answer.emplace(step_answer<std::vector<Element>>(result));
      std::optional<Element> changed;
      if (!Converter<Element>::load(record, changed))
        throw TypeError(std::string(name()) + " left the table it was handed unfit for an Element");
      table = std::move(*changed);
    });
    return true;
  }

  template <class Class>
  static void bind(Class& cls) {
    common::step_adapter<&TableChunker::split_table> = &call_replacement;
    declare_method(
        cls, name(), {parameter("table"), parameter("is_table_need_index"), parameter("base_metadata")},
        [](py::object self, py::object table, bool is_table_need_index, model::ElementMetadata base_metadata) {
          const auto& chunker = self.cast<const TableChunker&>();
          Element element = element_from_record(table);
          std::vector<Element> chunks;
          {
            GilRelease release;
            chunks = chunker.split_table(element, is_table_need_index, base_metadata);
          }
          write_element(table, element);
          return element_records(chunks);
        },
        "The chunks of a table too long for one: pieces with the captions and header repeated. The table "
        "record takes the filled-out raw_table and the text it was rendered to.");
  }
};

}  // namespace steps

namespace {

// The rows of a caller's data frame keyed by its column labels, as its to_dict(orient="records")
// gives them (a pandas frame's does): integer labels stay positions, any other label is its text.
std::vector<TableChunker::FrameRecord> frame_records_of(py::handle frame) {
  if (!py::hasattr(frame, "to_dict"))
    throw py::type_error("table_df must be a data frame, not " + py::type::handle_of(frame).attr("__name__").cast<std::string>());
  std::vector<TableChunker::FrameRecord> out;
  for (py::handle row : frame.attr("to_dict")(py::arg("orient") = "records")) {
    if (!PyDict_Check(row.ptr())) throw py::type_error("table_df.to_dict(orient='records') must give dictionaries");
    TableChunker::FrameRecord record;
    for (auto [label, cell] : py::reinterpret_borrow<py::dict>(row)) {
      platform::dataframe::RecordScalar key = text_to_utf8(py::str(label));
      if (PyLong_Check(label.ptr()) && !PyBool_Check(label.ptr())) {
        int overflow = 0;
        const long long position = PyLong_AsLongLongAndOverflow(label.ptr(), &overflow);
        if (!overflow) key = position;
      }
      record.emplace_back(std::move(key), to_json(cell));
    }
    out.push_back(std::move(record));
  }
  return out;
}

// The steps whose Python form differs from the one the step table gives: the table's own record
// comes back changed, and a caller's own data frame (any object with to_dict) is read only when
// its rows are the records.
template <class PyClass>
void def_table_chunker_steps(PyClass& cls) {
  declare_method(
      cls, "_convert_table_to_expected_format",
      {parameter("table"), parameter("is_header_exist"), parameter("is_table_need_index")},
      [](py::object self, py::object table, bool is_header_exist, bool is_table_need_index) {
        const auto& chunker = self.cast<const TableChunker&>();
        Element element = element_from_record(table);
        {
          GilRelease release;
          chunker.convert_table_to_expected_format(element, is_header_exist, is_table_need_index);
        }
        write_element(table, element);
        return table;
      },
      "Writes the table rendered in this chunker's format between its captions into its text; returns it.");
  declare_method(
      cls, "_to_yaml_text", {parameter("table_df"), parameter("raw_table"), parameter("is_table_need_index")},
      [](py::object self, py::object table_df, py::object raw_table, bool is_table_need_index) {
        const auto& chunker = self.cast<const TableChunker&>();
        HeldObjects held;
        const Json grid = to_json(raw_table);
        if (const platform::dataframe::CellTable* frame = bound_object<const platform::dataframe::CellTable>(table_df)) {
          GilRelease release;
          return chunker.to_yaml_text(*frame, grid, is_table_need_index);
        }
        return TableChunker::yaml_text_of_frame_records([&] { return frame_records_of(table_df); }, grid,
                                                        is_table_need_index);
      },
      "The YAML text of a table: row 0 of raw_table keys the later rows, or with one row or none the "
      "frame's rows are the records.");
}

void bind_table_chunker(py::module_& root) {
  py::module_ m = native_module(root, "chunker.table.table_chunker");
  m.attr("MARKDOWN") = std::string(chunker::table::MARKDOWN);
  m.attr("CSV") = std::string(chunker::table::CSV);
  m.attr("HTML") = std::string(chunker::table::HTML);
  m.attr("YAML") = std::string(chunker::table::YAML);
  py::class_<TableChunker, BaseChunker, PyChunker<TableChunker>, std::shared_ptr<TableChunker>> cls(
      m, "TableChunker", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Chunks one table element in markdown, CSV, HTML or YAML between its captions; a table longer "
      "than `chunk_size` is cut into pieces that repeat its captions and header.");
  // The plain class is built when Python asks for exactly TableChunker (so chunkers holding it
  // call it directly); a Python subclass gets the form whose `chunk` it may replace.
  declare_constructor(
      cls,
      {parameter("chunk_size", 4000).means("the longest chunk, in code points"),
       parameter("chunk_overlap", 0).means("how much of a chunk the next one repeats at most, in code points"),
       parameter("table_format", std::string(chunker::table::MARKDOWN))
           .means("how a table is written: 'markdown', 'csv', 'html' or 'yaml'")},
      [cls_handle = py::handle(cls)](SaturatedInt chunk_size, SaturatedInt chunk_overlap,
                                     std::string table_format) -> TableChunker* {
        if (py::type::handle_of(instance_under_construction()).is(cls_handle))
          return new TableChunker(chunk_size.value, chunk_overlap.value, std::move(table_format));
        return new PyChunker<TableChunker>(chunk_size.value, chunk_overlap.value, std::move(table_format));
      });
  declare_readonly_property(cls, "chunk_size", [](const TableChunker& self) { return self.chunk_size(); });
  declare_readonly_property(cls, "chunk_overlap", [](const TableChunker& self) { return self.chunk_overlap(); });
  declare_readonly_property(cls, "table_format", [](const TableChunker& self) { return self.table_format(); });
  declare_readonly_property(cls, "table_splitter", [](const TableChunker& self) {
    return std::make_shared<RecursiveCharacterTextSplitter>(self.table_splitter());
  });
  declare_method(
      cls, "chunk", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self, py::object elements, py::kwargs kwargs) {
        auto& chunker = self.cast<TableChunker&>();
        HeldObjects held;
        Json elements_json = to_json(elements);
        const Json options = parser_options_to_json(kwargs);
        Json result;
        {
          GilRelease release;
          result = chunker.TableChunker::chunk(std::move(elements_json), options);
        }
        return to_python(result);
      },
      "Chunks a list holding one table element into pieces that repeat the header rows.\n"
      "\n"
      "Options:\n"
      "    is_table_need_index = True\n"
      "        whether the written table shows the row numbers\n");
  // Every step first; the ones whose Python form differs are declared again below.
  bind_steps<TableChunker>(cls);
  def_table_chunker_steps(cls);
  set_public_module(cls, "sorvane.chunker.table.table_chunker");
}

// ---- enrichers ------------------------------------------------------------------------------

// Runs a native enricher on a host Element: the record's text and the keys the enricher wrote
// are set on it in place, and the same record is returned.
template <class Enrich>
py::object enrich_record(py::object chunk, py::iterable elements, Enrich&& enrich) {
  Element native = from_python_element(chunk);
  NativeRecords sources(elements);
  enrich(native, sources.pointers);
  chunk.attr("text") = native.text;
  py::object metadata = chunk.attr("metadata");
  for (const char* key : {"media", "position", "transcripts"})
    if (const Json* value = native.metadata.find(key)) py::setattr(metadata, key, to_python(*value));
  return chunk;
}

// The enricher of a chunk call handed to a stage that a Python subclass replaces: callable as
// `(chunk, elements) -> chunk`, and taken back as the very enricher when the stage passes it on.
struct BoundEnricher {
  ChunkEnricher enricher;
};

void bind_chunk_enricher(py::module_& root) {
  using namespace chunker::structured_element;
  py::module_ m = native_module(root, "chunker.structured_element.chunk_enricher");
  py::class_<BoundEnricher> cls(m, "_BoundEnricher", "The enricher of a chunk call, as its stages receive it.");
  declare_method(cls, "__call__", {parameter("chunk"), parameter("elements")},
                 [](py::object self, py::object chunk, py::iterable elements) {
                   const auto& bound = self.cast<const BoundEnricher&>();
                   return enrich_record(chunk, elements, [&](Element& c, const std::vector<Element*>& sources) {
                     if (bound.enricher.function) c = bound.enricher.function(std::move(c), sources);
                     else enrich_chunk(c, sources);
                   });
                 });
  using Enrich = Element& (*)(Element&, const std::vector<Element*>&);
  for (const auto& [name, enrich] : {std::pair<const char*, Enrich>{"enrich_chunk", &enrich_chunk},
                                     {"enrich_pdf_chunk", &enrich_pdf_chunk},
                                     {"enrich_audio_chunk", &enrich_audio_chunk}})
    declare_function(m, name, {parameter("chunk"), parameter("elements")},
                     [enrich](py::object chunk, py::iterable elements) { return enrich_record(chunk, elements, enrich); });
}

// The enricher of a chunk call: the module's own enrichers run natively; a caller's function
// is called with host Element records, and what it changes on the source records is kept.
ChunkEnricher enricher_from_python(py::object function) {
  using namespace chunker::structured_element;
  if (py::isinstance<BoundEnricher>(function)) return function.cast<const BoundEnricher&>().enricher;
  py::module_ module = py::module_::import("sorvane.chunker.structured_element.chunk_enricher");
  ChunkEnricher enricher;
  if (function.is(module.attr("enrich_chunk"))) return enricher;
  if (function.is(module.attr("enrich_pdf_chunk"))) {
    enricher.function = [](Element chunk, const std::vector<Element*>& e) { return std::move(enrich_pdf_chunk(chunk, e)); };
    return enricher;
  }
  if (function.is(module.attr("enrich_audio_chunk"))) {
    enricher.function = [](Element chunk, const std::vector<Element*>& e) {
      return std::move(enrich_audio_chunk(chunk, e));
    };
    return enricher;
  }
  py::tuple declared = module.attr("_declared_signature")(function);
  enricher.signature.callable = declared[0].cast<bool>();
  enricher.signature.parameter_count = declared[1].cast<long long>();
  enricher.signature.first_is_element = declared[2].cast<bool>();
  enricher.signature.second_is_element_list = declared[3].cast<bool>();
  enricher.signature.returns_element = declared[4].cast<bool>();
  auto keeper = std::make_shared<PythonObjectKeeper>(PythonObjectKeeper{function});
  enricher.function = [keeper](Element chunk, const std::vector<Element*>& sources) {
    GilAcquire gil;
    return call_python([&] {
      py::list records;
      for (const Element* source : sources) records.append(to_python_element(*source));
      py::object result = keeper->object(to_python_element(chunk), records);
      // Changes the enricher made to the source records stay with the chunker's elements.
      for (size_t i = 0; i < sources.size(); ++i) *sources[i] = from_python_element(records[i]);
      return from_python_element(result);
    });
  };
  return enricher;
}

}  // namespace

// The enricher of a chunk call as a step hands it to a Python replacement: a callable
// `(chunk, elements) -> chunk`, taken back as the very enricher when the replacement passes it on.
template <>
inline constexpr bool converted_by_value<ChunkEnricher> = true;
template <>
struct Converter<ChunkEnricher> {
  static std::string annotation() { return "Callable[[Element, List[Element]], Element]"; }
  static bool load(py::handle value, std::optional<ChunkEnricher>& out) {
    // A stage called on its own refuses an enricher it cannot call, as `chunk` does.
    out.emplace(enricher_from_python(py::reinterpret_borrow<py::object>(value)));
    chunker::structured_element::validate_chunk_enricher(out->signature);
    return true;
  }
};
template <>
struct HostValue<ChunkEnricher> {
  static py::object of(const ChunkEnricher& enricher) { return py::cast(BoundEnricher{enricher}); }
};

namespace {

// ---- structured element chunker -------------------------------------------------------------

// The options of a chunk call: the enricher as a callable, the file id as the caller's own object
// (file_id.hpp), every other option as its JSON form. Inside the call's HeldObjects scope.
ChunkCallOptions chunk_call_options(const py::kwargs& kwargs) {
  ChunkCallOptions options;
  py::dict rest;
  for (auto [key, value] : kwargs) {
    const std::string name = text_to_utf8(key);
    if (name == ChunkCallOptions::ENRICHER) options.enrich_chunk = enricher_from_python(py::reinterpret_borrow<py::object>(value));
    else rest[key] = value;
  }
  options.json = parser_options_to_json(rest);
  if (rest.contains(ChunkCallOptions::FILE_ID.data()))
    options.json[std::string(ChunkCallOptions::FILE_ID)] = file_id_to_json(rest[ChunkCallOptions::FILE_ID.data()]);
  return options;
}

// Batches of chunks that may wait for the caller's thread to convert them.
constexpr size_t CONVERSIONS_WAITING = 4;

// The Python list a chunk call returns, built as the chunker hands the chunks over (a batch at a
// time under the GIL), so the native form of the result never exists whole beside it. Texts
// that many chunks repeat (source, date, headings, identifiers) are one str shared by them.
// Each chunk's dicts and lists are hidden from the collector once made and shown to it when the
// list is taken (collector_hiding.hpp): collections while they are built would only rescan them
// and, each full one, the whole input. Where the host switched collector pauses on, the
// collector is also paused from the first chunk on, until the list is taken. (One pause for the
// whole pass: a pause that ends after a second lets collections run for the rest of the call.)
// The interpreter's own arenas hold the chunks: arenas of huge pages made the kernel compact
// memory to find them on a busy machine, a fifth of a 50 MB call, growing with the result.
// When the pass runs on a thread of its own, the batches are converted by the caller's thread
// while the pass makes the next ones (python_work_queue.hpp); a few at most wait for it.
class PythonChunkList : public chunker::structured_element::ChunkSink {
 public:
  // `helper` outlives the list.
  explicit PythonChunkList(PythonWorkQueue& helper)
      : helper_(helper), text_key_("text"), structure_key_("structure"), metadata_key_("metadata") {}

  void add(Element&& chunk) override {
    batch_.push_back(std::move(chunk));
    if (!pause_decided_) {
      pause_decided_ = true;
      // The switch is read without the GIL: a call the host left unpaused never waits for it here.
      if (collector_pause()) {
        GilAcquire gil;
        collector_paused_.emplace();
      }
    }
    if (batch_.size() >= BATCH) hand_over_batch();
  }

  void relate(const chunker::ChunkRelations& relations) override {
    finish_converting();
    GilAcquire gil;
    convert_batch();
    const auto& names = relation_names();
    const py::object file_id = build_(relations.file_id());
    const bool file_id_tracked = may_be_tracked(file_id.ptr());
    const py::object none = py::none();
    // Each identifier is made once: a chunk's is also its neighbours' previous and next chunk.
    // The three in use at a chunk have consecutive numbers, so each keeps its own slot.
    std::array<std::pair<size_t, py::object>, 3> made{};
    const auto id_object = [&](size_t number) -> py::object {
      if (number == 0) return none;
      auto& [made_number, object] = made[number % made.size()];
      if (made_number != number) {
        made_number = number;
        object = utf8_to_text(relations.chunk_id(number));
      }
      return object;
    };
    for (size_t i = 0; i < metadata_.size(); ++i) {
      const auto link = relations.links(i);
      const py::object current = id_object(link.number);
      const py::object previous = id_object(link.previous);
      const py::object next = id_object(link.next);
      const std::array<PyObject*, chunker::ChunkRelations::KEY_COUNT> values = {
          file_id.ptr(), current.ptr(), previous.ptr(), next.ptr(), none.ptr(), none.ptr()};
      // The keys are in place (see metadata_dict): each value replaces its placeholder.
      for (size_t k = 0; k < values.size(); ++k)
        if (PyDict_SetItem(metadata_[i].ptr(), names[k].ptr(), values[k]) != 0) throw py::error_already_set();
      hide_from_collector(metadata_[i].ptr());  // a file_id of the caller's may be a list
      if (file_id_tracked) to_track_.push_back(metadata_[i].ptr());
    }
  }

  // Chunks a Python subclass's stages made, converted as they stand once the call is over.
  void add_related(Element&& chunk) override { related_.push_back(std::move(chunk)); }

  bool packs_positions() const override { return true; }

  std::string spare_text() override {
    if (spare_texts_.empty()) {
      const std::lock_guard lock(returned_mutex_);
      spare_texts_.swap(returned_texts_);
    }
    if (spare_texts_.empty()) return {};
    std::string text = std::move(spare_texts_.back());
    spare_texts_.pop_back();
    return text;
  }

  // With the GIL held, after the call.
  py::list take() {
    {
      GilRelease free;
      finish_converting();
    }
    convert_batch();
    for (Element& chunk : related_) out_.append(to_python(std::move(chunk).to_dict()));
    related_.clear();
    metadata_.clear();
    spare_texts_ = {};
    collector_paused_.reset();
    show_made();
    return std::move(out_);
  }

 private:
  // Chunks handed over at a time. Every batch in flight (waiting, being converted, being refilled)
  // holds its chunks' native texts and metadata beside the Python objects already made, so a
  // batch stays well under a megabyte; each hand-over still carries enough work to make its
  // synchronisation negligible.
  static constexpr size_t BATCH = 64;
  static constexpr size_t YIELD_STRIDE = 4;
  inline static const std::string POSITION = "position";
  inline static const std::string COORDINATES = "coordinates";
  inline static const std::string PAGE_NUMBER = "page_number";
  static constexpr size_t SHARED_INTS = 4096;

  // Without the GIL.
  void hand_over_batch() {
    if (!helper_.served()) {
      GilAcquire gil;
      convert_batch();
      return;
    }
    helper_.post([this, batch = std::move(batch_)]() mutable {
      convert(batch);
      const std::lock_guard lock(returned_mutex_);
      returned_batches_.push_back(std::move(batch));
    });
    batch_ = returned_batch();
  }

  // A batch the helper is done with, emptied here: its chunks' blocks are freed by the thread
  // that allocated them, which takes no lock of another thread's heap for it.
  std::vector<Element> returned_batch() {
    std::vector<Element> batch;
    {
      const std::lock_guard lock(returned_mutex_);
      if (!returned_batches_.empty()) {
        batch = std::move(returned_batches_.back());
        returned_batches_.pop_back();
      }
    }
    batch.clear();
    batch.reserve(BATCH);
    return batch;
  }

  // Without the GIL: once every batch handed over is converted.
  void finish_converting() { helper_.finish(); }

  void convert_batch() {
    convert(batch_);
    batch_.clear();
  }

  // With the GIL held. The chunks' texts go back to the pass for the chunks it makes next.
  void convert(std::vector<Element>& batch) {
    if (batch.empty()) return;
    // A tuple of the input that the core passed through comes back as that tuple: only the
    // general conversion knows them.
    tuples_remembered_ = HeldObjects::remembers_tuples();
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      // The pass's reading of its next input goes first.
      if (i % YIELD_STRIDE == 0) helper_.let_in();
      Element& chunk = batch[i];
      py::dict record;
      record[text_key_] = build_.text(chunk.text);
      record[structure_key_] = build_.text(chunk.structure);
      py::object metadata = metadata_dict(chunk.metadata.model_dump());
      record[metadata_key_] = metadata;
      hide_from_collector(record.ptr());
      if (may_be_tracked(metadata.ptr())) to_track_.push_back(record.ptr());
      metadata_.push_back(std::move(metadata));
      out_.append(std::move(record));
      chunk.text.clear();
      texts.push_back(std::move(chunk.text));
    }
    const std::lock_guard lock(returned_mutex_);
    if (returned_texts_.empty()) returned_texts_.swap(texts);
    else std::move(texts.begin(), texts.end(), std::back_inserter(returned_texts_));
  }

  // Shows the collector the list and every container it holds, as show_to_collector would,
  // without walking the chunks to learn what they hold: each container the conversion hid was
  // noted where the interpreter would track it. (The general conversion's values hide nothing.)
  void show_made() {
    show_container(out_.ptr());
    for (PyObject* container : to_track_) show_container(container);
    to_track_ = {};
  }

  // The relation keys' names, made once.
  const std::array<py::object, chunker::ChunkRelations::KEY_COUNT>& relation_names() {
    if (!relation_names_[0])
      for (size_t k = 0; k < relation_names_.size(); ++k)
        relation_names_[k] = build_.key(std::string(chunker::ChunkRelations::KEYS[k]));
    return relation_names_;
  }

  // The chunk's metadata, with its relation keys after its own (None until `relate` sets them;
  // a key it has already keeps its place): the dict grows to its final size while it is made,
  // not once more for every chunk at the end of the call.
  py::object metadata_dict(const Json& metadata) {
    if (!metadata.is_object()) return build_(metadata);
    py::dict dict = own_metadata_dict(metadata);
    for (const py::object& name : relation_names())
      if (!PyDict_SetDefault(dict.ptr(), name.ptr(), Py_None)) throw py::error_already_set();
    hide_from_collector(dict.ptr());
    return dict;
  }

  py::dict own_metadata_dict(const Json& metadata) {
    py::dict dict;
    bool trackable = false;
    for (const auto& [key, value] : metadata.get_ref<const Json::object_t&>()) {
      const py::object name = build_.key(key);
      py::object item;
      if (key == POSITION && chunker::structured_element::unpack_positions(value, packed_))
        item = tuples_remembered_ ? build_(chunker::structured_element::positions_value(packed_), key)
                                  : packed_positions();
      else
        item = key == POSITION && !tuples_remembered_ ? positions(value) : build_(value, key);
      if (PyDict_SetItem(dict.ptr(), name.ptr(), item.ptr()) != 0) throw py::error_already_set();
      trackable = trackable || may_be_tracked(item.ptr());
    }
    if (trackable) to_track_.push_back(dict.ptr());
    return dict;
  }

  // The positions of a chunk's sources, each {"coordinates": [ints], "page_number": int}, made
  // straight from their native form: a chunk of a PDF has one for each element it was cut from,
  // most of what its metadata holds. Each dict and list is new (a caller may change one chunk's
  // without touching another's); the ints are shared. Any other value goes the general way.
  py::object positions(const Json& value) {
    if (!value.is_array()) return build_(value, POSITION);
    const auto& items = value.get_ref<const Json::array_t&>();
    py::list out(static_cast<Py_ssize_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      py::object position = plain_position(items[i]);
      if (!position) position = build_(items[i], POSITION);
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), position.release().ptr());
    }
    hide_from_collector(out.ptr());
    to_track_.push_back(out.ptr());
    return out;
  }

  // The positions read into `packed_`, each dict and list new, the ints shared.
  py::object packed_positions() {
    name_positions();
    const auto count = static_cast<size_t>(packed_[0]);
    py::list out(static_cast<Py_ssize_t>(count));
    size_t at = 1;
    for (size_t i = 0; i < count; ++i) {
      const auto numbers = static_cast<size_t>(packed_[at++]);
      py::list list(static_cast<Py_ssize_t>(numbers));
      for (size_t n = 0; n < numbers; ++n)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(n), integer(packed_[at++]).release().ptr());
      hide_from_collector(list.ptr());
      to_track_.push_back(list.ptr());
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), position_dict(list, integer(packed_[at++])).release().ptr());
    }
    hide_from_collector(out.ptr());
    to_track_.push_back(out.ptr());
    return out;
  }

  void name_positions() {
    if (coordinates_name_) return;
    coordinates_name_ = build_.key(COORDINATES);
    page_number_name_ = build_.key(PAGE_NUMBER);
  }

  py::object position_dict(const py::object& coordinates, const py::object& page_number) {
    py::dict dict;
    if (PyDict_SetItem(dict.ptr(), coordinates_name_.ptr(), coordinates.ptr()) != 0) throw py::error_already_set();
    if (PyDict_SetItem(dict.ptr(), page_number_name_.ptr(), page_number.ptr()) != 0) throw py::error_already_set();
    hide_from_collector(dict.ptr());
    to_track_.push_back(dict.ptr());
    return dict;
  }

  // A position of the plain form, or null.
  py::object plain_position(const Json& item) {
    if (!item.is_object() || item.size() != 2) return py::object();
    const auto& members = item.get_ref<const Json::object_t&>();
    const auto& [coordinates_key, coordinates] = *members.begin();
    const auto& [page_key, page] = *(members.begin() + 1);
    if (coordinates_key != COORDINATES || page_key != PAGE_NUMBER || !coordinates.is_array() ||
        !page.is_number_integer())
      return py::object();
    const auto& numbers = coordinates.get_ref<const Json::array_t&>();
    for (const Json& number : numbers)
      if (!number.is_number_integer()) return py::object();
    name_positions();
    py::list list(static_cast<Py_ssize_t>(numbers.size()));
    for (size_t i = 0; i < numbers.size(); ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), integer(numbers[i]).release().ptr());
    hide_from_collector(list.ptr());
    to_track_.push_back(list.ptr());
    return position_dict(list, integer(page));
  }

  py::object integer(std::int64_t value) {
    if (value < 0 || value >= static_cast<std::int64_t>(SHARED_INTS)) {
      PyObject* made = PyLong_FromLongLong(value);
      if (!made) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(made);
    }
    return shared_int(value);
  }

  py::object shared_int(std::int64_t value) {
    if (ints_.empty()) ints_.resize(SHARED_INTS);
    py::object& slot = ints_[static_cast<size_t>(value)];
    if (!slot) {
      PyObject* made = PyLong_FromLongLong(value);
      if (!made) throw py::error_already_set();
      slot = py::reinterpret_steal<py::object>(made);
    }
    return slot;
  }

  // One int object for each small value met (coordinates and page numbers repeat across chunks).
  py::object integer(const Json& number) {
    const bool is_unsigned = number.is_number_unsigned();
    const auto value = is_unsigned ? 0 : number.get<std::int64_t>();
    if (is_unsigned || value < 0 || value >= static_cast<std::int64_t>(SHARED_INTS)) {
      PyObject* made = is_unsigned ? PyLong_FromUnsignedLongLong(number.get<std::uint64_t>()) : PyLong_FromLongLong(value);
      if (!made) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(made);
    }
    return shared_int(value);
  }

  bool pause_decided_ = false;  // at the first chunk, by the host's switch then
  std::optional<CollectorPause> collector_paused_;
  // The containers made here and hidden that the collector is shown when the list is taken
  // (borrowed: the list holds them).
  std::vector<PyObject*> to_track_;
  bool tuples_remembered_ = false;
  py::object coordinates_name_;
  py::object page_number_name_;
  std::vector<py::object> ints_;
  std::vector<std::int64_t> packed_;  // the positions of the chunk being converted
  std::array<py::object, chunker::ChunkRelations::KEY_COUNT> relation_names_;
  PythonWorkQueue& helper_;
  py::str text_key_;
  py::str structure_key_;
  py::str metadata_key_;
  PythonValueBuilder build_;
  std::vector<Element> batch_;
  std::vector<Element> related_;
  std::vector<std::string> spare_texts_;  // of converted chunks, for the pass
  std::mutex returned_mutex_;
  std::vector<std::string> returned_texts_;  // of chunks converted since the pass last took them
  std::vector<std::vector<Element>> returned_batches_;  // converted, for the pass to empty
  std::vector<py::object> metadata_;
  py::list out_;
};
// The records of a stage's chunks: an element the stage passed through as it was (media, page)
// is the caller's own record; every other chunk is a new record.
py::list chunk_records(py::handle inputs, const std::vector<Element>& input_elements, const std::vector<Element>& chunks) {
  const py::list records(py::reinterpret_borrow<py::object>(inputs));
  const std::vector<std::optional<size_t>> passed = StructuredElementChunker::passed_through(chunks, input_elements);
  py::list out;
  for (size_t c = 0; c < chunks.size(); ++c)
    out.append(passed[c] ? py::object(records[*passed[c]]) : element_record(chunks[c]));
  return out;
}

model::ElementMetadata metadata_from_record(py::handle metadata) {
  return element_from_record(py::dict(py::arg("text") = "", py::arg("metadata") = metadata)).metadata;
}

// The chunker as Python holds it: the splitter and table chunker objects it was given.
class PythonStructuredElementChunker : public StructuredElementChunker {
 public:
  PythonStructuredElementChunker(chunker::structured_element::StructuredElementChunkerSettings settings,
                                 py::object splitter, py::object table_chunker)
      : StructuredElementChunker(std::move(settings)),
        text_splitter_object(std::move(splitter)),
        table_chunker_object(std::move(table_chunker)) {}
  py::object text_splitter_object;
  py::object table_chunker_object;

  // Every chunker Python makes is of this class.
  static const PythonStructuredElementChunker& of(const StructuredElementChunker& chunker) {
    return static_cast<const PythonStructuredElementChunker&>(chunker);
  }
};

// The steps whose Python form differs from the one the step table gives: static methods, a
// default argument, and records handed back as the caller's own objects where a step passed
// them through or changed them in place. Each runs this class's own step.
template <class PyClass>
void def_structured_chunker_stages(PyClass& cls) {
  using Chunker = StructuredElementChunker;
  declare_method(
      cls, "_filter_elements", {parameter("structured_elements"), parameter("excluded_structures", py::none())},
      [](py::object self, py::object structured_elements, py::object excluded_structures) {
        return kept_records(structured_elements,
                            self.cast<const Chunker&>().filter_elements(
                                elements_from_records(structured_elements), to_json(excluded_structures)));
      },
      "The elements whose structure is not excluded (None: header, footer, footnote, image, video, audio, page).");
  using Stage = std::vector<Element> (Chunker::*)(std::vector<Element>, const model::ElementMetadata&,
                                                  const ChunkEnricher&) const;
  // Each runs the class's own stage (the members are not virtual), never a Python replacement.
  for (const auto& [name, stage, doc] : std::initializer_list<std::tuple<const char*, Stage, const char*>>{
           {"_original_chunk", &Chunker::original_chunk,
            "The chunks of the elements: text runs split, tables chunked, media passed through."},
           {"_smart_bypass", &Chunker::smart_bypass,
            "Small documents whole, medium ones with headings by section, others as _original_chunk."},
           {"_single_chunk_emit_non_text", &Chunker::single_chunk_emit_non_text,
            "One text chunk of all the elements, then each media, table and page element as it is."},
           {"_heading_chunk_emit_non_text", &Chunker::heading_chunk_emit_non_text,
            "Section by section: a short section as one chunk, a longer one as _original_chunk."}})
    declare_method(
        cls, name, {parameter("elements"), parameter("base_metadata"), parameter("chunk_enricher")},
        [stage](py::object self, py::object elements, py::object base_metadata, py::object chunk_enricher) {
          const auto& chunker = self.cast<const Chunker&>();
          const ChunkEnricher enricher = enricher_from_python(chunk_enricher);
          chunker::structured_element::validate_chunk_enricher(enricher.signature);
          const std::vector<Element> inputs = elements_from_records(elements);
          const model::ElementMetadata base = metadata_from_record(base_metadata);
          std::vector<Element> chunks;
          {
            GilRelease release;
            chunks = (chunker.*stage)(inputs, base, enricher);
          }
          return chunk_records(elements, inputs, chunks);
        },
        doc);
  declare_static_method(
      cls, "_find_chunk_indices",
      {parameter("chunk"), parameter("elements"), parameter("start_idx"), parameter("end_idx")},
      [](py::object chunk, py::iterable elements, SaturatedInt start_idx, SaturatedInt end_idx) {
        if (start_idx.value < 0 || end_idx.value < 0) throw py::value_error("start_idx and end_idx must not be negative");
        const auto [start, end] = StructuredElementChunker::find_chunk_indices(
            text_to_utf8(chunk), NativeRecords(elements).pointers, static_cast<size_t>(start_idx.value),
            static_cast<size_t>(end_idx.value));
        return py::make_tuple(start, end);
      },
      "The (start, end) window of the elements a chunk was cut from, searched from the previous chunk's window.");
  declare_static_method(
      cls, "_generate_parent_structure_metadata", {parameter("chunk_metadata"), parameter("structure")},
      [](py::dict chunk_metadata, py::object structure) {
        std::vector<std::string> keys;
        for (auto [key, value] : chunk_metadata)
          // A key that is no text never equals a structure name; invalid UTF-8 stands for it.
          keys.push_back(py::isinstance<py::str>(key) ? text_to_utf8(key) : std::string("\xff"));
        const size_t kept = StructuredElementChunker::parent_structure_entries(keys, text_to_utf8(structure));
        py::dict out;
        size_t i = 0;
        for (auto [key, value] : chunk_metadata) {
          if (i++ == kept) break;
          out[key] = value;
        }
        return out;
      },
      "A new map of the entries up to and including the first one keyed `structure` (all when none is).");
  declare_static_method(
      cls, "_add_element_metadata", {parameter("element"), parameter("additional_metadata")},
      [](py::object element, py::dict additional_metadata) {
        HeldObjects held;
        Element checked = element_from_record(element);
        common::OrderedMap<std::string, Json> entries;
        for (auto [key, value] : additional_metadata) entries.entries.emplace_back(text_to_utf8(key), to_json(value));
        StructuredElementChunker::set_element_metadata(checked, entries);
        // The caller's own record takes the entries, each value the very object given.
        py::object metadata = element.attr("metadata");
        for (auto [key, value] : additional_metadata) py::setattr(metadata, key, value);
        return element;
      },
      "Sets each entry as a metadata key of the element, in order; returns the same element.");
  declare_static_method(
      cls, "_split_by_heading", {parameter("elements")},
      [](py::object elements) {
        const py::list records(elements);
        py::list sections;
        size_t at = 0;
        for (const auto& section : StructuredElementChunker::split_by_heading(elements_from_records(records))) {
          py::list out;
          for (size_t i = 0; i < section.size(); ++i) out.append(records[at + i]);
          at += section.size();
          sections.append(out);
        }
        return sections;
      },
      "The sections of the elements: a new one starts at each title or heading after text.");
  declare_method(
      cls, "_add_chunks_relation_metadata",
      {parameter("chunked_elements"), parameter("elements"), parameter("file_id", py::none())},
      [](py::object self, py::list chunked_elements, py::object elements, py::object file_id) {
        const auto& chunker = self.cast<const Chunker&>();
        HeldObjects held;
        std::vector<Element> chunks = elements_from_records(chunked_elements);
        chunker.add_chunks_relation_metadata(chunks, elements_from_records(elements), file_id_to_json(file_id));
        for (size_t i = 0; i < chunks.size(); ++i) {
          py::object metadata = chunked_elements[i].attr("metadata");
          for (const std::string_view key : chunker::ChunkRelations::KEYS)
            py::setattr(metadata, py::str(key.data(), key.size()),
                        key == ChunkCallOptions::FILE_ID && !file_id.is_none()
                            ? file_id
                            : to_python(*chunks[i].metadata.find(std::string(key))));
        }
        return chunked_elements;
      },
      "Writes the relation keys of the chunks (file id derived from the elements' texts when None); returns them.");
}

void bind_structured_element_chunker(py::module_& root) {
  using namespace chunker::structured_element;
  py::module_ m = native_module(root, "chunker.structured_element.structured_element_chunker");
  py::list non_text;
  for (auto name : NON_TEXT_STRUCTURE) non_text.append(std::string(name));
  py::list boundaries;
  for (auto name : BOUNDARY_STRUCTURES) boundaries.append(std::string(name));
  m.attr("NON_TEXT_STRUCTURE") = py::set(non_text);
  m.attr("BOUNDARY_STRUCTURES") = py::set(boundaries);
  declare_function(
      m, "default_text_splitter", {}, [] { return default_text_splitter(); },
      "A new splitter with the default separators, chunk size 1800 and overlap 360.");
  set_public_module(m.attr("default_text_splitter"), "sorvane.chunker.structured_element.structured_element_chunker");

  py::class_<StructuredElementChunker, BaseChunker, std::shared_ptr<StructuredElementChunker>> cls(
      m, "StructuredElementChunker", py::dynamic_attr(),
      "Chunks a document's structured elements: text runs split with heading marks and mapped back to "
      "their elements, tables through the table chunker, media passed through; every chunk gets its "
      "heading context and relation identifiers.");
  cls.attr("default_text_splitter") = py::cast(StructuredElementChunker::shared_text_splitter());
  cls.attr("default_table_chunker") =
      py::cast(std::static_pointer_cast<TableChunker>(StructuredElementChunker::shared_table_chunker()));
  declare_constructor(
      cls,
      {parameter("text_splitter", py::none())
           .means("cuts the text of each run of text elements; None: the shared default_text_splitter "
                  "(chunk size 1800 and overlap 360, in code points)"),
       parameter("table_chunker", py::none())
           .means("chunks each table element; None: the shared default_table_chunker (chunk size 4000, "
                  "overlap 0, markdown)"),
       parameter("is_parent_structure_info_included", true)
           .means("whether a chunk's text starts with the headings it falls under"),
       parameter("enable_smart_bypass", false)
           .means("whether a small document, or a small section of one, becomes a single chunk"),
       parameter("small_document_threshold_chars", 5000)
           .means("below this many characters a document or section is one chunk (with enable_smart_bypass)"),
       parameter("medium_document_threshold_chars", 25000)
           .means("below this many characters a document with headings is chunked section by section (with "
                  "enable_smart_bypass)")},
      [cls_handle = py::handle(cls)](py::object text_splitter, py::object table_chunker,
                                     bool is_parent_structure_info_included, bool enable_smart_bypass,
                                     SaturatedInt small_document_threshold_chars,
                                     SaturatedInt medium_document_threshold_chars) -> StructuredElementChunker* {
        if (text_splitter.is_none()) text_splitter = cls_handle.attr("default_text_splitter");
        if (table_chunker.is_none()) table_chunker = cls_handle.attr("default_table_chunker");
        // A setting without the operation it is used for would fail only at the first chunk.
        refuse_without_method(text_splitter, "text_splitter", "split_text");
        refuse_without_method(table_chunker, "table_chunker", "chunk");
        StructuredElementChunkerSettings settings;
        settings.text_splitter = hold_text_splitter(text_splitter);
        settings.table_chunker = hold_chunker(table_chunker);
        settings.is_parent_structure_info_included = is_parent_structure_info_included;
        settings.enable_smart_bypass = enable_smart_bypass;
        settings.small_document_threshold_chars = small_document_threshold_chars.value;
        settings.medium_document_threshold_chars = medium_document_threshold_chars.value;
        return new PythonStructuredElementChunker(std::move(settings), text_splitter, table_chunker);
      });
  // Every step first; the ones whose Python form differs are declared again below.
  bind_steps<StructuredElementChunker>(cls);
  using Chunker = StructuredElementChunker;
  declare_readonly_property(cls, "text_splitter", [](const Chunker& self) {
    return PythonStructuredElementChunker::of(self).text_splitter_object;
  });
  declare_readonly_property(cls, "table_chunker", [](const Chunker& self) {
    return PythonStructuredElementChunker::of(self).table_chunker_object;
  });
  declare_readonly_property(cls, "is_parent_structure_info_included",
                            [](const Chunker& self) { return self.is_parent_structure_info_included(); });
  declare_readonly_property(cls, "enable_smart_bypass", [](const Chunker& self) { return self.enable_smart_bypass(); });
  declare_readonly_property(cls, "small_document_threshold_chars",
                            [](const Chunker& self) { return self.small_document_threshold_chars(); });
  declare_readonly_property(cls, "medium_document_threshold_chars",
                            [](const Chunker& self) { return self.medium_document_threshold_chars(); });
  declare_method(
      cls, "chunk", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self_object, py::object elements, py::kwargs kwargs) {
        auto& self = self_object.cast<StructuredElementChunker&>();
        HeldObjects held;
        const ChunkCallOptions options = chunk_call_options(kwargs);
        PythonWorkQueue helper(CONVERSIONS_WAITING);
        PythonElementSource source(elements, helper);
        PythonChunkList chunks(helper);
        {
          GilRelease release;
          self.StructuredElementChunker::chunk(source, options, chunks);
        }
        return chunks.take();
      },
      "Chunks a document's elements into an element list.\n"
      "\n"
      "Options:\n"
      "    excluded_structures = None\n"
      "        the structure names whose elements are left out; None: the seven default names\n"
      "    enrich_chunk = None\n"
      "        called with each chunk and the elements it came from, returns the enriched chunk; None: the\n"
      "        default enricher enrich_chunk\n"
      "    file_id = None\n"
      "        the identifier of the file in the chunk identifiers; None: derived from the elements");
  declare_static_method(
      cls, "_validate_chunk_enricher", {parameter("actual_enrich_chunk")},
      [](py::object actual_enrich_chunk) { validate_chunk_enricher(enricher_from_python(actual_enrich_chunk).signature); },
      "Raises ValueError when the enricher is unfit.");
  declare_static_method(
      cls, "_combine_elements_text_with_marking", {parameter("elements")},
      [](py::iterable elements) {
        return StructuredElementChunker::combine_elements_text_with_marking(NativeRecords(elements).pointers);
      },
      "The elements' texts with \"#\" marks before titles and headings.");
  def_structured_chunker_stages(cls);
  set_public_module(cls, "sorvane.chunker.structured_element.structured_element_chunker");
}

}  // namespace

void bind_chunker(py::module_& root) {
  bind_text_splitter(root);
  bind_data_frame(root);
  bind_base_chunker(root);
  bind_table_chunker(root);
  bind_chunk_enricher(root);
  bind_structured_element_chunker(root);
}

}  // namespace sorvane::bindings
