// sorvane.parser.table and sorvane.parser.image: table captions, image normalisation and the
// plain and small image filter.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/data_generator_construct.hpp"
#include "common/element_records.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/parser_binding.hpp"
#include "common/python_truth.hpp"
#include "common/records.hpp"
#include "common/step_adapter.hpp"
#include "common/python_steps.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/parser/image/image_mime_normalization_parser.hpp"
#include "sorvane/parser/image/image_plain_small_filter_parser.hpp"
#include "sorvane/parser/table/table_caption_parser.hpp"

namespace sorvane::bindings {

namespace {

using parser::table::CaptionExtractor;
using parser::table::TableCaptionParser;

// Calls a caller-supplied extractor; its result must be a pair of texts.
std::pair<std::string, std::string> call_extractor(const py::object& extractor, const std::string& text) {
  // The lock is taken before any Python object is touched, since a native pass may call this from
  // a thread that does not hold it. The result object is also created and released inside the
  // lambda, so its reference count changes under the same lock.
  GilAcquire gil;
  return call_python([&] {
    py::object result = extractor(text);
    // The type check comes before the length check because a text is a sequence too: the answer
    // "ab" has length 2 and two items that are texts, so without this test it would pass as the
    // caption "a" with the remaining text "b".
    if (!py::isinstance<py::tuple>(result) && !py::isinstance<py::list>(result))
      throw ValueError("a caption extractor must return a pair (caption, remaining text), not " +
                       py::type::handle_of(result).attr("__name__").cast<std::string>());
    py::sequence pair = result;
    // The length is settled before any item is read. An answer of ("a", "b", "c") stops here with
    // "got 3 items" rather than losing its third item silently.
    if (pair.size() != 2)
      throw ValueError("a caption extractor must return a pair (caption, remaining text), got " +
                       std::to_string(pair.size()) + " items");
    // Checked explicitly because pybind11's cast to std::string also takes bytes objects. With the
    // cast alone, (b"cap", "rest") would be accepted as a pair of texts.
    for (size_t i = 0; i < 2; ++i)
      if (!PyUnicode_Check(pair[i].ptr())) throw TypeError("a caption extractor must return two texts");
    // Both texts are copied into C++ strings, so the returned pair holds no Python reference and
    // can be used after the lock is given back.
    return std::make_pair(pair[0].cast<std::string>(), pair[1].cast<std::string>());
  });
}

using parser::table::GatheredCaption;
using Elements = TableCaptionParser::Elements;

using parser::table::TableCaptionParserStep;

// Reaches the caller's own extractor objects, which have no JSON form, and runs a Python
// subclass's own steps: `_is_table_with_upper_caption`, `_can_include_previous_element`,
// `_set_element_table_upper_caption`, `_extract_upper_table_caption` and their lower
// counterparts. The keyword options they get are the caller's own.
class PythonTableCaptionParser : public PyParser<TableCaptionParser> {
 public:
  bool is_table_with_upper_caption(const Elements& elements, size_t index) const override {
    // Each step in this class has the same shape: steps_.call gets the step's id, a lambda that
    // runs the Python override and a lambda that runs the native step. The native lambda names
    // TableCaptionParser explicitly; an unqualified call would be virtual and come straight back
    // into this method.
    return steps_.call(
        self(), TableCaptionParserStep::kIsTableWithUpperCaption,
        [&](py::function& override) { return truth_of(override(records_for(elements), index)); },
        [&] { return TableCaptionParser::is_table_with_upper_caption(elements, index); });
  }
  bool can_include_previous_element(const Elements& elements, const GatheredCaption& table_caption, size_t index,
                                    size_t caption_elements_count, const model::CallOptions& options) const override {
    // The override sees Python values in place of the native ones: the shared records of the list,
    // the caption gathered so far as a plain text, and the options unpacked as keywords. A Python
    // override therefore needs a signature that accepts whatever keywords the caller gave to
    // parse.
    return steps_.call(
        self(), TableCaptionParserStep::kCanIncludePreviousElement,
        [&](py::function& override) {
          return truth_of(override(records_for(elements), utf8_to_text(table_caption.text()), index,
                                   caption_elements_count, **python_options(options)));
        },
        [&] {
          return TableCaptionParser::can_include_previous_element(elements, table_caption, index,
                                                                  caption_elements_count, options);
        });
  }
  void set_element_table_upper_caption(model::Element& table, const std::string& table_caption) const override {
    // A native element cannot be edited by Python code, so the override works on a record made
    // from the table and set_caption_through carries the outcome back into `table`.
    steps_.call(
        self(), TableCaptionParserStep::kSetElementTableUpperCaption,
        [&](py::function& override) {
          set_caption_through(override, "_set_element_table_upper_caption", table, table_caption);
        },
        [&] { TableCaptionParser::set_element_table_upper_caption(table, table_caption); });
  }
  void extract_upper_table_caption(Elements& elements, const model::CallOptions& options) const override {
    // The two branches treat records differently. A Python override gets a list made for that one
    // call, since it may rework the whole list, while the native pass shares one cached list among
    // the steps it calls.
    steps_.call(
        self(), TableCaptionParserStep::kExtractUpperTableCaption,
        [&](py::function& override) { extract_through(override, "_extract_upper_table_caption", elements, options); },
        [&] {
          // Must be a named local declared before the pass, so that its destructor runs after the
          // pass, on an exception as well. It creates no records itself; they appear when the
          // first overridden step asks for them. As the cache is keyed by address, an entry left
          // behind could be taken for that of a later list at the same address.
          const PassRecords pass(*this, elements);
          TableCaptionParser::extract_upper_table_caption(elements, options);
        });
  }

  bool is_table_with_lower_caption(const Elements& elements, size_t index) const override {
    return steps_.call(
        self(), TableCaptionParserStep::kIsTableWithLowerCaption,
        [&](py::function& override) { return truth_of(override(records_for(elements), index)); },
        [&] { return TableCaptionParser::is_table_with_lower_caption(elements, index); });
  }
  bool can_include_next_element(const Elements& elements, const GatheredCaption& table_caption, size_t index,
                                size_t caption_elements_count, size_t last_index,
                                const model::CallOptions& options) const override {
    // Differs from the upper counterpart by last_index, which is passed to the override by
    // position between the element count and the keywords. A Python override has to declare its
    // parameters in that order.
    return steps_.call(
        self(), TableCaptionParserStep::kCanIncludeNextElement,
        [&](py::function& override) {
          return truth_of(override(records_for(elements), utf8_to_text(table_caption.text()), index,
                                   caption_elements_count, last_index, **python_options(options)));
        },
        [&] {
          return TableCaptionParser::can_include_next_element(elements, table_caption, index, caption_elements_count,
                                                              last_index, options);
        });
  }
  void set_element_table_lower_caption(model::Element& table, const std::string& table_caption) const override {
    steps_.call(
        self(), TableCaptionParserStep::kSetElementTableLowerCaption,
        [&](py::function& override) {
          set_caption_through(override, "_set_element_table_lower_caption", table, table_caption);
        },
        [&] { TableCaptionParser::set_element_table_lower_caption(table, table_caption); });
  }
  void extract_lower_table_caption(Elements& elements, const model::CallOptions& options) const override {
    steps_.call(
        self(), TableCaptionParserStep::kExtractLowerTableCaption,
        [&](py::function& override) { extract_through(override, "_extract_lower_table_caption", elements, options); },
        [&] {
          // Plays the same part as in the upper pass. The upper and lower passes each have a guard
          // of their own, so records made for one are not carried over into the other.
          const PassRecords pass(*this, elements);
          TableCaptionParser::extract_lower_table_caption(elements, options);
        });
  }

 protected:
  // The records a pass's list is handed to Python steps as: made once per pass and kept in step
  // with the list as the pass changes it, so a step costs what it reads, not the list's length.
  void element_changed(const Elements& elements, size_t index) const override {
    // Keeps the usual case cheap: with no Python step reading records, the count is 0 and a change
    // costs one atomic load instead of taking the GIL. A count above 0 may belong to another
    // thread's list, so the lookup below still decides whether this list has records.
    if (passes_with_records_.load(std::memory_order_acquire) == 0) return;
    GilAcquire gil;
    const auto found = records_.find(&elements);
    // The record is found by position, so the cached list and the native list must keep the same
    // length and order for as long as the entry exists. The existing record object is updated,
    // which means a Python step that kept a reference to it sees the change too.
    if (found != records_.end()) write_element(found->second[index], elements[index]);
  }

 private:
  const TableCaptionParser* self() const { return this; }

  // Needs the GIL (the steps that read it run with it).
  py::list records_for(const Elements& elements) const {
    // The key is the address of the list, not its contents. Steps that work on the same Elements
    // object get the same Python list, while a copy of that object would get records of its own.
    auto found = records_.find(&elements);
    if (found == records_.end()) {
      found = records_.emplace(&elements, element_records(elements)).first;
      // Raised once per new entry, after the insertion, and not when an existing entry is found.
      // The count therefore matches the number of entries in the map, which is what lets other
      // methods test it without the GIL.
      passes_with_records_.fetch_add(1, std::memory_order_release);
    }
    // Returns another reference to the cached list, not a copy of it, so the steps of one pass
    // share both the list and the record objects in it.
    return found->second;
  }

  // Drops the records of a pass's list when the pass ends.
  class PassRecords {
   public:
    PassRecords(const PythonTableCaptionParser& parser, const Elements& elements)
        : parser_(parser), elements_(elements) {}
    ~PassRecords() {
      // When no list has records there is nothing to erase, and the destructor ends without taking
      // the GIL. A purely native pass thus runs from start to end without the guard touching
      // Python.
      if (parser_.passes_with_records_.load(std::memory_order_acquire) == 0) return;
      GilAcquire gil;
      // The count drops only if an entry was really erased. Say thread A has records and thread B
      // has none: the count is 1, B's guard erases nothing and must leave it at 1, or A's next
      // element_changed would read 0 and skip its update. Erasing releases a Python list, hence
      // the GIL.
      if (parser_.records_.erase(&elements_)) parser_.passes_with_records_.fetch_sub(1, std::memory_order_release);
    }

   private:
    // Both members are references, so the guard must not outlive the parser or the list. The
    // list's address is also its key in the map, which is why a reference is kept and not a copy.
    const PythonTableCaptionParser& parser_;
    const Elements& elements_;
  };

  // Passes of different threads work on lists of their own; the map is used under the GIL.
  mutable std::map<const Elements*, py::list> records_;
  // Atomic because it is read before the GIL is taken, unlike the map, which is touched only with
  // it. Mutable, like the map, because the steps are const methods.
  mutable std::atomic<int> passes_with_records_{0};

  // The step changes the record in place and returns it; another answer is refused naming the
  // step.
  static void set_caption_through(py::function& override, const char* step, model::Element& table,
                                  const std::string& table_caption) {
    // The record is held in a variable of its own because it may be needed after the call: an
    // override that returns nothing is taken to have changed it in place.
    py::object record = element_record(table);
    py::object result = override(record, utf8_to_text(table_caption));
    // The one assignment to `table`, made after the override has returned and its answer has been
    // converted. If either of those raises, the native table keeps the caption it had.
    table = result.is_none() ? element_from_record(record) : step_answer<model::Element>(StepResult(result, step));
  }
  // The pass changes the records of the list in place and returns the list.
  static void extract_through(py::function& override, const char* step, Elements& elements,
                              const model::CallOptions& options) {
    // Fresh records are made here instead of using records_for, since the override may add, drop
    // or reorder items, which would break the match by position that the cached list depends on.
    py::list records = element_records(elements);
    py::object result = override(records, **python_options(options));
    // Replaces the whole native list, so its length may change. References or indexes into the old
    // `elements` that a caller kept from before this step are no longer valid afterwards.
    elements = result.is_none() ? elements_from_records(records) : step_answer<Elements>(StepResult(result, step));
  }

  // Mutable because the step methods are const while calling through this object. It is used for
  // step dispatch by both the native passes and the tests they run.
  mutable PythonSteps<TableCaptionParserStep> steps_;

 protected:
  CaptionExtractor supplied_extractor(const model::CallOptions& options, const std::string& key) const override {
    GilAcquire gil;
    // The extractor is read from the caller's own option values, because a callable cannot be
    // carried by the JSON form of the options.
    py::dict given = python_options(options);
    // Indexing the dict raises KeyError when the option is absent, so this is for keys the caller
    // is known to have given.
    py::object extractor = given[py::str(key)];
    // Tested here, when the extractor is fetched, rather than at the first caption that is too
    // long. Passing 5 gives "'int' object is not callable", the wording Python itself uses for
    // such a call.
    if (!PyCallable_Check(extractor.ptr()))
      throw TypeError("'" + py::type::handle_of(extractor).attr("__name__").cast<std::string>() +
                      "' object is not callable");
    // The returned function may be copied, and its last copy destroyed, on a thread that does not
    // hold the GIL. Copies share this pointer, so they change no Python reference count, and the
    // custom deleter takes the GIL before it drops the one reference.
    auto holder = std::shared_ptr<py::object>(new py::object(std::move(extractor)), [](py::object* object) {
      GilAcquire inner;
      delete object;
    });
    // The closure owns a share of the holder, so the extractor stays alive as long as some copy of
    // the function exists, even after the options dict is gone.
    return [holder](const std::string& text) { return call_extractor(*holder, text); };
  }
};

// The reverse of call_extractor: it makes a native extractor callable from Python. The result is a
// tuple of two texts, which is just what call_extractor accepts, so a curried extractor obtained
// from Python can be passed back as an option.
py::function python_extractor(CaptionExtractor extractor) {
  return declared_function("function", {parameter("text")}, [extractor = std::move(extractor)](std::string text) {
    auto [caption, remaining] = extractor(text);
    return py::make_tuple(caption, remaining);
  });
}

// A Python list of element records as the tests of the steps read it: each record is converted
// when it is first read (needs the GIL).
class RecordsAccess {
 public:
  // Borrowing adds a reference but does no type check; an object without a length is refused by
  // py::len, which raises TypeError. The size is read once, so a list that grows later is still
  // treated as having its first length.
  explicit RecordsAccess(py::handle records)
      : records_(py::reinterpret_borrow<py::sequence>(records)), size_(py::len(records)) {}
  parser::table::ElementsAccess access() {
    // The lambda captures `this`, so the RecordsAccess must outlive the access object and every
    // element reference taken through it. Callers keep it as a local for the whole test.
    return {size_, [this](size_t index) -> const model::Element& {
              if (index >= size_) throw IndexError("list index out of range");
              // A test that looks at two neighbours in a list of 10,000 converts two records, not
              // 10,000. A second read of the same index returns the stored element, so changes
              // made to the record after its first read are not seen.
              auto found = converted_.find(index);
              if (found == converted_.end())
                found = converted_.emplace(index, element_from_record(records_[index])).first;
              return found->second;
            }};
  }

 private:
  py::sequence records_;
  size_t size_;
  // A std::map leaves its elements where they are when others are inserted. A test can hold a
  // reference to one element while reading its neighbour, which a growing vector would not allow.
  std::map<size_t, model::Element> converted_;
};

// A position in the element list as the steps take it: IndexError for one outside it.
size_t list_index(long long index) {
  // Python's counting from the end is not supported: -1 is refused rather than read as the last
  // element, and without this check it would be cast to a huge size_t. An index that is too large,
  // such as 5 in a list of 3, passes here and is refused when the element is read.
  if (index < 0) throw IndexError("list index out of range");
  return static_cast<size_t>(index);
}

// The options of a step called from Python, the caller's own values (extractors) with them.
template <class F>
auto with_options(const py::kwargs& kwargs, F&& step) {
  // The options travel in two forms: JSON for the native code, and the dict for values that JSON
  // cannot hold. Both are locals of this function, so the step has to finish with its CallOptions
  // before returning and must not keep it.
  py::dict options;
  for (auto [key, value] : kwargs) options[key] = value;
  const Json json = parser_options_to_json(options);
  return step(call_options(json, options));
}

// The steps as methods: each runs the class's own step, which calls the instance's steps
// below it (a subclass's own included). Records change in place, as the steps change them.
template <class PyClass>
void def_table_caption_steps(PyClass& cls) {
  using Parser = TableCaptionParser;
  // Steps that need nothing of the parser still refuse another object as their self.
  const auto def_caption_table_test = [&cls](const char* name, decltype(&Parser::upper_caption_table) test) {
    // The test is a plain function and is called without a parser, so the self argument is taken
    // but not used. `cls` is captured by reference, which is fine as the outer lambda runs only
    // during binding; the inner one outlives it and holds `test` by value.
    declare_method(cls, name, {parameter("elements"), parameter("index")},
                   [test](py::object, py::handle elements, long long index) {
                     RecordsAccess records(elements);
                     return test(records.access(), list_index(index));
                   });
  };
  def_caption_table_test("_is_table_with_upper_caption", &Parser::upper_caption_table);
  declare_method(
      cls, "_can_include_previous_element",
      {parameter("elements"), parameter("table_caption"), parameter("index"), parameter("caption_elements_count"),
       extra_keywords("kwargs")},
      [](py::object, py::handle elements, std::string table_caption, long long index,
         size_t caption_elements_count, py::kwargs kwargs) {
        // Declared outside the lambda given to with_options, so the records are still there while
        // the test reads elements through access().
        RecordsAccess records(elements);
        return with_options(kwargs, [&](const model::CallOptions& options) {
          // Just the length of the caption enters this test, not its text, so the text from Python
          // is wrapped in a GatheredCaption to have it measured the same way as in a native pass.
          // The plain JSON options are enough here because no extractor is called.
          return Parser::previous_element_joins(records.access(), GatheredCaption::whole(table_caption).length(),
                                                list_index(index), caption_elements_count, options.json());
        });
      });
  def_caption_table_test("_is_table_with_lower_caption", &Parser::lower_caption_table);
  declare_method(
      cls, "_can_include_next_element",
      {parameter("elements"), parameter("table_caption"), parameter("index"), parameter("caption_elements_count"),
       parameter("last_index"), extra_keywords("kwargs")},
      [](py::object, py::handle elements, std::string table_caption, long long index,
         size_t caption_elements_count, size_t last_index, py::kwargs kwargs) {
        RecordsAccess records(elements);
        return with_options(kwargs, [&](const model::CallOptions& options) {
          // last_index is handed on as the caller gave it and is not compared with the length of
          // the list here. A read past the end still raises IndexError in RecordsAccess.
          return Parser::next_element_joins(records.access(), GatheredCaption::whole(table_caption).length(),
                                            list_index(index), caption_elements_count, last_index, options.json());
        });
      });
  // The upper and lower steps differ only in their names and in the native method they call, so
  // one loop body declares both. The method lambdas capture `upper` by value because they outlive
  // the loop.
  for (const bool upper : {true, false}) {
    declare_method(
        cls, upper ? "_set_element_table_upper_caption" : "_set_element_table_lower_caption",
        {parameter("table"), parameter("table_caption")},
        [upper](py::object self_object, py::handle table, std::string table_caption) {
          // Here the parser itself is needed, so self is cast to the native class, and an object
          // of another type is refused by the cast.
          const auto& self = self_object.cast<const Parser&>();
          model::Element native = element_from_record(table);
          // Qualified with Parser:: to bypass virtual dispatch. When a Python subclass overrides
          // this step and calls super(), it arrives here; a virtual call would go back to the
          // subclass's override and recurse without end.
          if (upper) self.Parser::set_element_table_upper_caption(native, table_caption);
          else self.Parser::set_element_table_lower_caption(native, table_caption);
          // The step works on a native copy, which is written back into the caller's record once
          // it has succeeded. If the step raises, the record is left as it was. The same object is
          // returned, so callers can use either the argument or the result.
          write_element(table, native);
          return table;
        });
    declare_method(
        cls, upper ? "_extract_upper_table_caption" : "_extract_lower_table_caption",
        {parameter("elements"), extra_keywords("kwargs")},
        [upper](py::object self_object, py::handle elements, py::kwargs kwargs) {
          const auto& self = self_object.cast<const Parser&>();
          // The whole list is converted up front, unlike in the tests above, because a pass may
          // read and change any element. The caller's list is written after the pass is done, so
          // an exception on the way leaves it without a half-finished result from here.
          Elements native = elements_from_records(elements);
          with_options(kwargs, [&](const model::CallOptions& options) {
            if (upper) self.Parser::extract_upper_table_caption(native, options);
            else self.Parser::extract_lower_table_caption(native, options);
            return 0;
          });
          write_elements(elements, native);
          return elements;
        });
  }
}

void bind_table_caption_parser(py::module_& root) {
  using namespace parser::table;
  py::module_ m = native_module(root, "parser.table.table_caption_parser");
  m.attr("UPPER_ELEMENT_IS_CAPTION") = UPPER_ELEMENT_IS_CAPTION;
  m.attr("LOWER_ELEMENT_IS_CAPTION") = LOWER_ELEMENT_IS_CAPTION;
  m.attr("MAX_CAPTION_LENGTH") = MAX_CAPTION_LENGTH;
  m.attr("REMOVE_CAPTION_FROM_ELEMENT") = REMOVE_CAPTION_FROM_ELEMENT;
  m.attr("MAX_CAPTION_ELEMENTS") = MAX_CAPTION_ELEMENTS;
  m.attr("UPPER_CAPTION_EXTRACTOR") = UPPER_CAPTION_EXTRACTOR;
  m.attr("LOWER_CAPTION_EXTRACTOR") = LOWER_CAPTION_EXTRACTOR;
  // Built as a new Python list from the native names, in their order. Changing the list from
  // Python has no effect on the structures the native parser uses.
  py::list structures;
  for (const auto& name : table_and_caption_structure()) structures.append(name);
  m.attr("TABLE_AND_CAPTION_STRUCTURE") = structures;
  // Each call returns a new Python function with the flag already bound, taking one argument,
  // `text`. Changing the removal behaviour means currying again, since the flag cannot be altered
  // afterwards.
  declare_function(
      m, "curry_upper_caption_extractor", {parameter("remove_caption_from_element")},
      [](bool remove) { return python_extractor(curry_upper_caption_extractor(remove)); },
      "The default upper caption extractor (keeps the last sentence) with the removal flag bound.");
  declare_function(
      m, "curry_lower_caption_extractor", {parameter("remove_caption_from_element")},
      [](bool remove) { return python_extractor(curry_lower_caption_extractor(remove)); },
      "The default lower caption extractor (keeps the first sentence) with the removal flag bound.");
  for (const char* name : {"curry_upper_caption_extractor", "curry_lower_caption_extractor"})
    set_public_module(m.attr(name), "sorvane.parser.table.table_caption_parser");

  py::class_<TableCaptionParser, parser::BaseParser, PythonTableCaptionParser, std::shared_ptr<TableCaptionParser>> cls(
      m, "TableCaptionParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Gives tables the captions found in the text elements right above (and, on request, below) them.");
  // Builds the Python-aware class even for a plain TableCaptionParser, where pybind11's own
  // constructors would use it for subclasses alone. Extractors supplied as Python callables are
  // resolved by that class, so they work without subclassing.
  declare_constructor(cls, {}, [] { return new PythonTableCaptionParser(); });
  def_table_caption_steps(cls);
  def_parse<TableCaptionParser>(
      cls,
      "Adds captions to the tables of an element list, from the text elements next to them.\n"
      "\n"
      "Options:\n"
      "    upper_element_is_caption = True\n"
      "        whether the text right above a table is taken as its caption\n"
      "    lower_element_is_caption = False\n"
      "        whether the text right below a table is taken as its caption\n"
      "    max_caption_length = 400\n"
      "        the longest caption, in characters; a longer one goes through the caption extractor\n"
      "    remove_caption_from_element = False\n"
      "        whether the caption text is taken out of the elements it came from\n"
      "    max_caption_elements = 1\n"
      "        the most text elements joined into one caption\n"
      "    upper_caption_extractor = the curried upper extractor\n"
      "        called with a too long caption above a table; returns (caption, remaining text)\n"
      "    lower_caption_extractor = the curried lower extractor\n"
      "        called with a too long caption below a table; returns (caption, remaining text)\n");
  declare_replaceable_steps<parser::table::TableCaptionParserStep>(cls);
  set_public_module(cls, "sorvane.parser.table.table_caption_parser");
}

using parser::image::ImageMIMENormalizationParser;
using parser::image::ImagePlainSmallFilterParser;

// A Python subclass's own conversion steps are the ones `parse` runs.
class PyImageMIMENormalizationParser : public PyParser<ImageMIMENormalizationParser> {
 public:
  using Base = ImageMIMENormalizationParser;
  using Step = parser::image::ImageMIMENormalizationParserStep;
  using PyParser<Base>::PyParser;

 protected:
  std::string normalize_step(const std::string& image_base64, const std::string& media_id,
                             Lines& lines) const override {
    // The replacement receives no `lines` argument: that buffer belongs to the native code. What
    // it already holds is written out before the override runs, which keeps the log in the order
    // in which things happened.
    return steps_.call(
        self(), Step::kNormalizeImage,
        [&](StepMethod& override) {
          written(lines);
          return override(image_base64, media_id).cast<std::string>();
        },
        [&] { return Base::normalize_step(image_base64, media_id, lines); });
  }
  std::string decode_step(const std::string& image_base64, Lines& lines) const override {
    // The decoded image is binary data held in a std::string. An override may return bytes, which
    // the cast copies unchanged; a str would be stored as its UTF-8 encoding instead.
    return steps_.call(
        self(), Step::kDecodeBase64,
        [&](StepMethod& override) {
          written(lines);
          return override(image_base64).cast<std::string>();
        },
        [&] { return Base::decode_step(image_base64, lines); });
  }
  std::string convert_step(const std::string& image_data, Lines& lines) const override {
    return bytes_step(Step::kSafelyConvertImageWithPil, image_data, lines,
                      [&] { return Base::convert_step(image_data, lines); });
  }
  std::string emf_convert_step(const std::string& emf_bytes, Lines& lines) const override {
    return bytes_step(Step::kSafelyConvertEmfImageToPngWithInkscape, emf_bytes, lines,
                      [&] { return Base::emf_convert_step(emf_bytes, lines); });
  }
  bool steps_replaced() const override {
    bool any = false;
    // Relies on the step ids running from 0 to kCount - 1 without gaps. `replaced` stands on the
    // left of ||, so it is called for each step even once `any` is true; swapping the operands
    // would end the lookups at the first replaced step.
    for (size_t step = 0; step < static_cast<size_t>(Step::kCount); ++step)
      any = steps_.replaced(self(), static_cast<Step>(step)) || any;
    return any;
  }

 private:
  const Base* self() const { return this; }
  // The lines gathered so far go to the log before a replacement logs lines of its own.
  void written(Lines& lines) const {
    // Emitting comes first, then clearing. Without the clear, the same lines would be written
    // again the next time this buffer is emitted.
    emit(lines);
    lines.clear();
  }
  template <class Native>
  std::string bytes_step(Step step, const std::string& data, Lines& lines, Native&& native) const {
    // The data is handed over as py::bytes on purpose. pybind11 turns a bare std::string into a
    // str by decoding it as UTF-8, which fails on image data: a PNG starts with the byte 0x89,
    // which cannot begin a UTF-8 character.
    return steps_.call(
        self(), step,
        [&](StepMethod& override) {
          written(lines);
          return override(py::bytes(data)).cast<std::string>();
        },
        std::forward<Native>(native));
  }

  mutable PythonSteps<Step> steps_;
};

void bind_image_mime_normalization_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.image.image_mime_normalization_parser");
  py::set targets;
  for (const auto& type : parser::image::supported_target_mime_types()) targets.add(type);
  m.attr("SUPPORTED_TARGET_MIME_TYPES") = targets;
  py::class_<ImageMIMENormalizationParser, parser::BaseParser, PyImageMIMENormalizationParser,
             std::shared_ptr<ImageMIMENormalizationParser>>
      cls(m, "ImageMIMENormalizationParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Converts every embedded base64 image to one target MIME type (PNG or JPEG); vector drawings "
          "go through Inkscape when the image reader cannot convert them.");
  declare_constructor(
      cls,
      {parameter("target_mime_type", "image/png").means("the MIME type every image is converted to: PNG or JPEG"),
       parameter("supported_mime_types", py::none())
           .means("the MIME types whose images stay as they are, besides the target; None: the target only")},
      [](std::string target, std::optional<std::set<std::string>> supported) {
        // The class name is taken from the Python object being built, since the C++ constructor
        // cannot tell which Python subclass it is for. A `supported` of None arrives as an empty
        // optional, which stays distinct from an empty set.
        return new PyImageMIMENormalizationParser(target, supported, instance_class_name(instance_under_construction()));
      });
  declare_readonly_property(cls, "logger", [](const ImageMIMENormalizationParser& self) {
    return python_logger(self.logger().name());
  });
  declare_readonly_property(cls, "target_mime_type",
                            [](const ImageMIMENormalizationParser& self) { return self.target_mime_type(); });
  declare_readonly_property(cls, "target_format",
                            [](const ImageMIMENormalizationParser& self) { return self.target_format(); });
  declare_readonly_property(cls, "supported_mime_types", [](const ImageMIMENormalizationParser& self) {
    // A new set is filled on each read, so adding a type to the returned set does not change which
    // types the parser accepts.
    py::set out;
    for (const auto& type : self.supported_mime_types()) out.add(type);
    return out;
  });
  declare_readwrite(cls, "_inkscape_timeout_seconds", &ImageMIMENormalizationParser::inkscape_timeout_seconds);
  declare_method(cls, "_normalize_image", {parameter("image_base64"), parameter("media_id")},
                 [](py::object self, std::string image_base64, std::string media_id) {
                   // The reference is obtained while the GIL is still held, and `self` keeps the
                   // parser alive during the work below. The text arguments are already C++
                   // copies, so the native code can run without the GIL and other Python threads
                   // can proceed.
                   const auto& parser = self.cast<const ImageMIMENormalizationParser&>();
                   GilRelease release;
                   return parser.normalize_image(image_base64, media_id);
                 });
  // Static, so it can be called on the class without a parser. The result is wrapped as bytes
  // because decoded image data is not text.
  declare_static_method(cls, "_decode_base64", {parameter("image_base64")}, [](std::string image_base64) {
    return py::bytes(ImageMIMENormalizationParser::decode_base64(image_base64));
  });
  // The two conversions of image bytes, run without the GIL.
  using Conversion = std::string (ImageMIMENormalizationParser::*)(const std::string&) const;
  // The two methods have the same signature and differ in name, parameter name and member
  // function, so a table drives one declaration. The lambda copies `conversion` into a capture of
  // its own, as it is called long after the loop variables are gone.
  for (const auto& [name, parameter_name, conversion] :
       {std::tuple<const char*, const char*, Conversion>{"_safely_convert_image_with_pil", "image_data",
                                                          &ImageMIMENormalizationParser::safely_convert_image_with_pil},
        std::tuple<const char*, const char*, Conversion>{
            "_safely_convert_emf_image_to_png_with_inkscape", "emf_bytes",
            &ImageMIMENormalizationParser::safely_convert_emf_image_to_png_with_inkscape}})
    declare_method(cls, name, {parameter(parameter_name)}, [conversion = conversion](py::object self, py::bytes data) {
      const auto& parser = self.cast<const ImageMIMENormalizationParser&>();
      // The bytes are copied while the GIL is held, so the conversion reads memory that does not
      // depend on a Python object.
      const std::string input = data;
      std::string out;
      {
        // The inner block ends the release before the result is wrapped. Building py::bytes needs
        // the GIL, so `out` is declared outside the block and the return stands after it.
        GilRelease release;
        out = (parser.*conversion)(input);
      }
      return py::bytes(out);
    });
  def_parse<ImageMIMENormalizationParser>(cls, "Normalizes the embedded base64 images of an element list. Options are accepted and ignored.");
  declare_replaceable_steps<parser::image::ImageMIMENormalizationParserStep>(cls);
  set_public_module(cls, "sorvane.parser.image.image_mime_normalization_parser");
}

void bind_image_plain_small_filter_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.image.image_plain_small_filter_parser");
  // One logger for the module, under the module's own name.
  m.attr("logger") = python_logger("sorvane.parser.image.image_plain_small_filter_parser");
  // Uses the general PyParser directly, with no class of its own as the table and MIME parsers
  // have: nothing here needs caller-supplied callables or log lines written ahead of a replaced
  // step.
  py::class_<ImagePlainSmallFilterParser, parser::BaseParser, PyParser<ImagePlainSmallFilterParser>,
             std::shared_ptr<ImagePlainSmallFilterParser>>
      cls(m, "ImagePlainSmallFilterParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Drops image elements whose picture is plain (low grey-level contrast) or whose coordinates "
          "give a size below the minimum.");
  declare_constructor(
      cls,
      {parameter("min_width", 4).means("the least width an image keeps, in the units of its coordinates"),
       parameter("min_height", 4).means("the least height an image keeps, in the units of its coordinates"),
       parameter("contrast_threshold", 0.05)
           .means("the grey-level contrast (0 to 0.5) at or below which a picture is plain and dropped")},
      [](py::object min_width, py::object min_height, py::object contrast_threshold) {
        // The three settings are stored as Json, not as fixed C++ number types, so the defaults 4
        // and 0.05 go through the same conversion as values from the caller, with no narrowing to
        // int or double at this point.
        return new PyParser<ImagePlainSmallFilterParser>(to_json(min_width), to_json(min_height),
                                                         to_json(contrast_threshold));
      });
  using Setting = Json ImagePlainSmallFilterParser::Settings::*;
  using Setter = void (ImagePlainSmallFilterParser::*)(Json);
  // Reads and writes take different routes: the getter reads the Settings member directly, while
  // the setter goes through the parser's own set_ method. A new setting needs both pointers in
  // this table.
  for (const auto& [name, member, setter] :
       {std::tuple<const char*, Setting, Setter>{"min_width", &ImagePlainSmallFilterParser::Settings::min_width,
                                                 &ImagePlainSmallFilterParser::set_min_width},
        {"min_height", &ImagePlainSmallFilterParser::Settings::min_height, &ImagePlainSmallFilterParser::set_min_height},
        {"contrast_threshold", &ImagePlainSmallFilterParser::Settings::contrast_threshold,
         &ImagePlainSmallFilterParser::set_contrast_threshold}})
    declare_property(
        cls, name,
        [member = member](const ImagePlainSmallFilterParser& self) { return to_python(self.settings().*member); },
        [setter = setter](ImagePlainSmallFilterParser& self, py::object value) { (self.*setter)(to_json(value)); });
  def_parse<ImagePlainSmallFilterParser>(cls, "Drops plain and too small image elements. Options are accepted and ignored.");
  bind_steps<ImagePlainSmallFilterParser>(cls);
  set_public_module(cls, "sorvane.parser.image.image_plain_small_filter_parser");
}

}  // namespace

// The entry point for these bindings. parser::BaseParser has to be registered with pybind11 before
// this runs, because the three classes name it as their base and pybind11 refuses a class whose
// base it does not know. The three calls do not depend on one another's types.
void bind_parser_media(py::module_& root) {
  bind_table_caption_parser(root);
  bind_image_mime_normalization_parser(root);
  bind_image_plain_small_filter_parser(root);
}

}  // namespace sorvane::bindings
