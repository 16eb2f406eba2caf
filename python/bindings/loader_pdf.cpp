// sorvane.loader.pdf: the coordinate geometry and the PDF loaders built on our own layout
// analysis.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/element_records.hpp"
#include "common/gil.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "common/json_conversion.hpp"
#include "base/errors.hpp"
#include "common/bound_property.hpp"
#include "platform/pdf_tables/page_objects.hpp"
#include "platform/pdf_tables/table_finder.hpp"
#include "sorvane/loader/pdf/coordinate_merge.hpp"
#include "sorvane/loader/pdf/miner_pages.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"
#include "sorvane/loader/pdf/pdf_plumber_loader.hpp"
#include "sorvane/loader/pdf/tabula_loader.hpp"
#include "sorvane/loader/pdf/text_inject_pdf_plumber_loader.hpp"

namespace sorvane::bindings {

namespace {

namespace pdf = loader::pdf;

// Item `index` of any sequence, raising what its own indexing raises (IndexError when short).
py::object item(py::handle sequence, size_t index) {
  // The index lookup is resolved to an owned object before returning, so the result stays valid on
  // its own. Negative positions cannot be asked for, since `index` is unsigned.
  return py::reinterpret_borrow<py::object>(sequence)[py::int_(index)];
}

// Turns a Python value into a double for the box arithmetic. The error text imitates the one
// Python gives for a failed subtraction, because that is where such a value would first go wrong
// in plain Python code.
double number(py::handle value) {
  if (!PyNumber_Check(value.ptr()) || PyUnicode_Check(value.ptr()))
    throw py::type_error("unsupported operand type(s) for -: '" +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() + "'");
  // Goes through Python's own float(), so bools and objects with `__float__` or `__index__` work
  // too: True becomes 1.0. A complex number passes the check above but raises TypeError here.
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// The first four entries of a coordinates list; IndexError when it has fewer.
pdf::Box four_numbers(py::handle sequence) {
  pdf::Box out;
  // All four entries are fetched before one is converted, so a short list raises IndexError even
  // when its first entry is not a number: ["a", 1] fails on its length, not on "a". Entries after
  // the fourth are not looked at.
  std::array<py::object, 4> items = {item(sequence, 0), item(sequence, 1), item(sequence, 2), item(sequence, 3)};
  for (size_t i = 0; i < 4; ++i) out[i] = number(items[i]);
  return out;
}

// round() of entry `index` of a box: an integer stays as it is, a real rounds half to even to
// the exact integer, however large.
py::object rounded(py::handle value, size_t index) {
  // This test comes first so that an integer never passes through a double, which would lose
  // digits above 2**53. A bool is an int to Python and takes this branch too.
  if (PyLong_Check(value.ptr())) return py::int_(py::reinterpret_borrow<py::object>(value));
  if (PyFloat_Check(value.ptr())) {
    const double real = PyFloat_AS_DOUBLE(value.ptr());
    // NaN and the infinities have no integer to round to. `index` is there for this message, so
    // that the caller learns which entry of the box is at fault.
    if (!std::isfinite(real))
      throw ValueError("bbox[" + std::to_string(index) + "] must be a finite number, got " + py::repr(value).cast<std::string>());
    // The result is a Python integer, not a double. With ties going to the even neighbour, 2.5
    // gives 2 and 3.5 gives 4.
    return to_python(pdf::rounded_integer(real));
  }
  throw py::type_error("type " + py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() +
                       " doesn't define __round__ method");
}

// --- The merge on the host's own element objects ---------------------------------------------

using pdf::coordinate_merge::MeasuredBox;

// Reads an attribute that may be absent. Absence comes back as a null py::object, which is not the
// same as Python's None: callers test it with `!value`, which looks at the pointer, so a present
// 0, empty string or None still counts as found.
py::object attribute_or_null(py::handle object, const char* name) {
  PyObject* value = PyObject_GetAttrString(object.ptr(), name);
  if (value) return py::reinterpret_steal<py::object>(value);
  // Just AttributeError means "absent". Anything else, such as a property that raises ValueError,
  // goes on to the caller instead of being taken for a missing attribute.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  // The pending error has to be cleared, or a later Python call would run with an exception
  // already set.
  PyErr_Clear();
  return py::object();
}

std::string type_name(py::handle value) { return py::type::handle_of(value).attr("__name__").cast<std::string>(); }

// Python elements as the merge reads them: attributes of the element and of its metadata record.
struct PythonAccess {
  using Handle = py::object;
  using Value = py::object;

  // An element without `metadata` raises AttributeError here; the tolerance for missing attributes
  // covers the fields of the record, not the record itself.
  static py::object metadata(const Handle& element) { return element.attr("metadata"); }

  // A missing `page_number` gives nullopt, while one that is present but None is still converted
  // and returned. This differs from value() and links(), which treat None as missing.
  std::optional<Json> page(const Handle& element) const {
    py::object value = attribute_or_null(metadata(element), "page_number");
    if (!value) return std::nullopt;
    return to_json(value);
  }
  // Reads the element's coordinates without raising for the usual bad shapes: the outcome is
  // recorded in `status` and `error`, so the merge can decide whether it matters. Read `box` only
  // when the status is Ok, since a failure halfway leaves the earlier entries filled in.
  MeasuredBox box(const Handle& element) const {
    MeasuredBox out;
    py::object value = attribute_or_null(metadata(element), "coordinates");
    if (!value) return out;
    std::array<py::object, 4> items;
    try {
      for (size_t i = 0; i < 4; ++i) items[i] = value[py::int_(i)];
    } catch (py::error_already_set& error) {
      // Fewer than four entries gives the same untouched result as having no coordinates at all.
      if (error.matches(PyExc_IndexError)) return out;
      // Other lookup failures end here, for example coordinates of None, which give "'NoneType'
      // object is not subscriptable".
      out.status = MeasuredBox::Status::NotNumeric;
      out.error = "'" + type_name(value) + "' object is not subscriptable";
      return out;
    }
    // Conversion waits until all four entries are in hand, so a list that is both short and not
    // numeric counts as short.
    for (size_t i = 0; i < 4; ++i) {
      if (!PyNumber_Check(items[i].ptr()) || PyUnicode_Check(items[i].ptr())) {
        out.status = MeasuredBox::Status::NotNumeric;
        out.error = "unsupported operand type(s) for -: '" + type_name(items[i]) + "'";
        return out;
      }
      // A value that passes the check but that float() refuses, such as a complex number, raises
      // from this line instead of being recorded in the status.
      out.box[i] = py::float_(items[i]).cast<double>();
    }
    out.status = MeasuredBox::Status::Ok;
    return out;
  }
  // The comparison is Python's own equality, so a `structure` that is None or of another type is
  // simply unequal and raises no conversion error.
  bool is_text(const Handle& element) const {
    return py::str(std::string(model::UNCATEGORIZED_TEXT)).equal(element.attr("structure"));
  }
  // For a Python string this counts characters, not UTF-8 bytes, so "né" has length 2. A text of
  // None raises TypeError, as len() does.
  size_t text_length(const Handle& element) const { return py::len(element.attr("text")); }
  // None and a missing attribute both mean "no value" here, so a field that is set to None is
  // handled like one that was never set.
  std::optional<Value> value(const Handle& element, const std::string& key) const {
    py::object value = attribute_or_null(metadata(element), key.c_str());
    if (!value || value.is_none()) return std::nullopt;
    return value;
  }
  // Python equality again, so 12 and 12.0 are the same value.
  bool same(const Value& a, const Value& b) const { return a.equal(b); }
  // Collects references to the link objects themselves, not copies. Missing or None links give an
  // empty vector.
  std::vector<Value> links(const Handle& element) const {
    py::object value = attribute_or_null(metadata(element), "links");
    if (!value || value.is_none()) return {};
    // The type is checked because a string is iterable as well, and would otherwise be split into
    // one link per character.
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr()))
      throw py::type_error("links must be a list, not " + type_name(value));
    std::vector<Value> out;
    for (py::handle link : value) out.push_back(py::reinterpret_borrow<py::object>(link));
    return out;
  }
  // Writes straight to the metadata of the Python element, so everyone who holds that element sees
  // the change.
  void set(const Handle& element, const std::string& key, const Value& value) const {
    py::setattr(metadata(element), key.c_str(), value);
  }
  // Builds a new list each time, so the element does not end up sharing a list object with the
  // element the links came from.
  void set_links(const Handle& element, std::vector<Value> links) const {
    py::list list;
    for (auto& link : links) list.append(link);
    py::setattr(metadata(element), "links", list);
  }
  // Must not return, as its callers go on as if a page had been found. The message carries a fixed
  // class name, whatever the type of the metadata.
  [[noreturn]] void missing_page() const {
    throw AttributeError("'ElementMetadata' object has no attribute 'page_number'");
  }
};

// Takes a snapshot holding its own reference to each entry, so entries later replaced in the
// source list stay alive while the merge works on them. It walks the source once, so a generator
// is used up by it.
std::vector<py::object> objects(py::handle sequence) {
  std::vector<py::object> out;
  for (py::handle item : sequence) out.push_back(py::reinterpret_borrow<py::object>(item));
  return out;
}

py::list as_list(const std::vector<py::object>& items) {
  py::list out;
  for (const auto& item : items) out.append(item);
  return out;
}

// Threshold for the merge, with None standing for 1: an earlier element must then lie wholly
// inside the box. Text is refused with the message Python gives for comparing a float with it.
double python_threshold(py::handle value) {
  if (value.is_none()) return 1;
  if (!PyNumber_Check(value.ptr()) || PyUnicode_Check(value.ptr()))
    throw py::type_error("'>=' not supported between instances of 'float' and '" + type_name(value) + "'");
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// Checks both options before reading an element, so a wrong option leaves the caller's data as it
// was. `loaded_elements` has to be a real list because combined elements are written back into it
// by position; the earlier elements can come from any iterable.
py::list merge_python_elements(py::list loaded_elements, py::iterable existing_loaded_elements, py::kwargs kwargs) {
  const double threshold =
      python_threshold(kwargs.contains("is_object_inside_box_threshold") ? py::object(kwargs["is_object_inside_box_threshold"])
                                                                          : py::object(py::none()));
  py::object combiner = kwargs.contains("merge_element_with_duplicates") ? py::object(kwargs["merge_element_with_duplicates"])
                                                                         : py::object(py::none());
  // Checked up front, so a combiner that cannot be called is reported even when no element has
  // duplicates and it would not have been used.
  if (!combiner.is_none() && !PyCallable_Check(combiner.ptr()))
    throw py::type_error("'" + type_name(combiner) + "' object is not callable");
  PythonAccess access;
  std::vector<py::object> loaded = objects(loaded_elements);
  const std::vector<py::object> existing = objects(existing_loaded_elements);
  // The caller's list takes each combined element as soon as it is made, so that a failing
  // combiner leaves the entries before it replaced.
  auto combine = [&](size_t index, const py::object& element, const std::vector<py::object>& duplicates) {
    // Without a combiner the built-in one runs. A caller's combiner gets the element and a new
    // list of its duplicates, and whatever it returns is taken as the merged element without a
    // type check.
    py::object combined = combiner.is_none() ? pdf::coordinate_merge::combine_with_duplicates(access, element, duplicates)
                                             : combiner(element, as_list(duplicates));
    // `index` is a position in the caller's list as it was when the snapshot was taken, so a
    // combiner must not insert or remove entries there.
    loaded_elements[index] = combined;
    return combined;
  };
  // The merged sequence is a new list; the container given as `existing_loaded_elements` keeps its
  // own entries.
  return as_list(pdf::coordinate_merge::merge(access, loaded, existing, threshold, combine));
}

// A Python combiner given to a native table loader: the loader's elements go to it as Python
// elements and its result comes back as a native element.
pdf::ElementCombiner python_combiner(py::object function) {
  // Shared ownership lets the returned closure be copied by changing a C++ counter alone.
  // Capturing the py::object directly would touch the Python reference count on each copy, which
  // needs the GIL.
  auto held = std::make_shared<py::object>(std::move(function));
  return [held](const pdf::ElementHandle& element, const pdf::ElementHandles& duplicates) -> pdf::ElementHandle {
    // Taken before the first Python object is made, since native loading code may call this
    // without holding the GIL. Being declared first, it is released after the objects made below
    // are gone.
    GilAcquire gil;
    return call_python([&] {
      py::object from_dict = py::module_::import("sorvane._native.model.element").attr("Element").attr("from_dict");
      py::list python_duplicates;
      // Each element is rebuilt in Python from its dictionary form, so the function works on
      // separate objects. Changes it makes to its arguments have no effect on the native elements
      // unless they are part of what it returns.
      for (const auto& duplicate : duplicates) python_duplicates.append(from_dict(to_python(duplicate->to_dict())));
      py::object result = (*held)(from_dict(to_python(element->to_dict())), python_duplicates);
      // The result takes the reverse way, through JSON into a new native element, so it must be
      // something that to_json accepts.
      return std::make_shared<model::Element>(model::Element::from_dict(to_json(result)));
    });
  };
}

// Resolves the option `merge_element_with_duplicates` of a Python load call from the caller's own
// options.
pdf::ElementCombiner resolve_python_combiner(const model::CallOptions& options) {
  // Needed before the options are looked at, because both the lookup and the callable test handle
  // Python objects.
  GilAcquire gil;
  py::object value = caller_option(options, "merge_element_with_duplicates");
  // An absent option, None or any other value that cannot be called gives an empty combiner.
  // merge_python_elements is stricter: it raises TypeError for a value that is neither None nor
  // callable.
  if (!value || !PyCallable_Check(value.ptr())) return nullptr;
  return python_combiner(value);
}

// Declares the geometry and merge functions, then installs the combiner lookup for the native
// loaders. The functions accept plain Python sequences and elements, and work on the caller's own
// objects through PythonAccess.
void bind_pdf_loader_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.pdf.pdf_loader_utils");
  declare_function(
      m, "bbox_to_coordinates", {parameter("bbox")},
      [](py::handle bbox) {
        std::array<py::object, 4> items = {item(bbox, 0), item(bbox, 1), item(bbox, 2), item(bbox, 3)};
        py::list out;
        // The order of indices turns (x0, top, x1, bottom) into [x0, x1, bottom, top]: (10, 20.5,
        // 110, 40) gives [10, 110, 40, 20]. Passing `i` keeps the error message tied to the
        // position in the input box, not in the output.
        for (size_t i : {0, 2, 3, 1}) out.append(rounded(items[i], i));
        return out;
      },
      "A top-down box (x0, top, x1, bottom) as coordinates [x0, x1, bottom, top], rounded half to even.");
  declare_function(
      m, "calculate_object_intersection_over_box_area", {parameter("object_coordinates"), parameter("box_coordinates")},
      [](py::handle object_coordinates, py::handle box_coordinates) {
        const pdf::Box object = four_numbers(object_coordinates);
        const pdf::Box box = four_numbers(box_coordinates);
        return pdf::calculate_object_intersection_over_box_area(object, box);
      },
      "The share of the object (area, or length for a line) that lies inside the box.");
  // The threshold is used as given, without python_threshold: leaving it out means 1, but an
  // explicit None raises TypeError in the comparison.
  declare_function(
      m, "is_object_inside_box",
      {parameter("object_coordinates"), parameter("box_coordinates"), parameter("threshold", 1)},
      [](py::handle object_coordinates, py::handle box_coordinates, py::handle threshold) {
        const pdf::Box object = four_numbers(object_coordinates);
        const pdf::Box box = four_numbers(box_coordinates);
        const double ratio = pdf::calculate_object_intersection_over_box_area(object, box);
        // Compared as the host compares, so that any number (or number-like) threshold works.
        return py::float_(ratio) >= py::reinterpret_borrow<py::object>(threshold);
      },
      "Whether the share of the object inside the box reaches the threshold.");
  declare_function(
      m, "merge_loaded_elements_by_coordinates",
      {parameter("loaded_elements"), parameter("existing_loaded_elements"), extra_keywords("kwargs")},
      &merge_python_elements,
      "Puts each new element (a table) in place of the earlier text elements of its page that lie inside it.");
  // Runs the search step of the merge by itself, changing no list of the caller. A threshold of
  // None means 1 here, as in the full merge, although the argument itself must be given.
  declare_function(
      m, "_get_elements_inside_loaded_elements",
      {parameter("loaded_elements"), parameter("existing_loaded_elements"),
       parameter("is_object_inside_box_threshold")},
      [](py::iterable loaded, py::iterable existing, py::handle threshold) {
        PythonAccess access;
        py::list out;
        for (const auto& duplicates :
             pdf::coordinate_merge::elements_inside(access, objects(loaded), objects(existing), python_threshold(threshold)))
          out.append(as_list(duplicates));
        return out;
      },
      "One list per new element: the earlier uncategorized elements of its page lying inside it.");
  // Groups on the Python page value itself, so it must be hashable and equal values such as 1 and
  // 1.0 share a group. Elements a, b, c on pages 2, 1, 2 give {2: [a, c], 1: [b]}.
  declare_function(
      m, "_grouped_elements_by_page", {parameter("elements")},
      [](py::iterable elements) {
        PythonAccess access;
        py::dict out;
        for (py::handle element : elements) {
          py::object page = attribute_or_null(PythonAccess::metadata(py::reinterpret_borrow<py::object>(element)), "page_number");
          // Only a missing attribute is an error; a page number of None is a key like any other.
          if (!page) access.missing_page();
          if (!out.contains(page)) out[page] = py::list();
          out[page].attr("append")(element);
        }
        return out;
      },
      "The elements by page number, pages in the order first met.");
  // Exposes the same combine step that the merge uses when the caller names no combiner, so a
  // custom combiner can call it and adjust the result.
  declare_function(
      m, "_merge_element_with_duplicates", {parameter("new_element"), parameter("duplicate_elements")},
      [](py::object element, py::iterable duplicates) {
        PythonAccess access;
        return pdf::coordinate_merge::combine_with_duplicates(access, element, objects(duplicates));
      },
      "The default combiner: font metadata of the duplicates weighted by text length, and their links.");
  // From here on native loaders can find a combiner in the options of a Python call. The resolver
  // is a plain function without state, so its address stays valid.
  pdf::set_element_combiner_resolver(&resolve_python_combiner);
  // This list has to match the names declared above: a name that was not declared raises
  // AttributeError while the module is being set up, and one left out keeps its native module
  // name.
  for (const char* name : {"bbox_to_coordinates", "calculate_object_intersection_over_box_area", "is_object_inside_box",
                           "merge_loaded_elements_by_coordinates", "_get_elements_inside_loaded_elements",
                           "_grouped_elements_by_page", "_merge_element_with_duplicates"})
    set_public_module(m.attr(name), "sorvane.loader.pdf.pdf_loader_utils");
}

// The helpers of the table loaders that take and give plain values, on their classes, where
// they stand in for the instance methods of the steps of the same names (a replacement is still
// found on the subclass).
void bind_pdf_table_loader_helpers(py::module_& root) {
  // The classes are fetched from modules filled by bind_pdf_loader, so this function can run only
  // after those loaders are bound.
  py::object tabula = native_module(root, "loader.pdf.tabula_loader").attr("TabulaLoader");
  declare_static_method(
      tabula, "_dict_to_table", {parameter("table")},
      [](py::handle table) {
        HeldObjects held;
        return pdf::TabulaLoader::_dict_to_table(to_json(table));
      },
      "The texts of the table's cells (its data rows of cells with a text), row by row, as they are.");

  using pdf::TextInjectPDFPlumberLoader;
  py::object inject = native_module(root, "loader.pdf.text_inject_pdf_plumber_loader").attr("TextInjectPDFPlumberLoader");
  declare_static_method(
      inject, "_get_paragraph_font_size", {parameter("elements")},
      [](py::handle elements) {
        HeldObjects held;
        return to_python(TextInjectPDFPlumberLoader::_get_paragraph_font_size(to_json(elements)));
      },
      "The most frequent font size of the words (0 for a word without one); 0 without words.");
  declare_static_method(
      inject, "_filter_outlier_elements", {parameter("elements"), parameter("font_size_threshold")},
      [](py::object elements, double font_size_threshold) {
        HeldObjects held;
        const Json kept =
            TextInjectPDFPlumberLoader::_filter_outlier_elements(to_json(elements), font_size_threshold);
        // The caller's own records, in order.
        py::list out;
        // The filter returns converted copies, so the caller's records are found again by walking
        // both sequences together; this relies on the filter keeping order and content. With font
        // sizes 10, 30, 10 and a threshold of 20, the first record matches, the second is passed
        // over and the third matches.
        size_t next = 0;
        for (py::handle element : elements) {
          // The size test must come first, since `next` reaches kept.size() once the last kept
          // record has been matched.
          if (next < kept.size() && to_json(element) == kept[next]) {
            out.append(element);
            ++next;
          }
        }
        return out;
      },
      "The words whose font size (0 when missing) is at most the threshold, in order.");
  // The four coordinates come back as a fixed-size list, which help() shows as such.
  py::setattr(inject, "_get_coordinates_from_bbox",
              py::staticmethod(declared_function(
                  "_get_coordinates_from_bbox", {parameter("bbox")},
                  [](std::vector<double> bbox) -> py::object {
                    // Exactly four numbers are required, unlike bbox_to_coordinates, which ignores
                    // extra entries.
                    if (bbox.size() != 4) throw py::value_error("a box is four numbers (x0, top, x1, bottom)");
                    return py::cast(
                        TextInjectPDFPlumberLoader::_get_coordinates_from_bbox({bbox[0], bbox[1], bbox[2], bbox[3]}));
                  },
                  Shown{"_get_coordinates_from_bbox(bbox: List[float]) -> List[int[4]]"},
                  "[x0, x1, bottom, top] rounded half to even from a box (x0, top, x1, bottom).")));
  declare_static_method(
      inject, "_is_element_inside_box", {parameter("element_coordinates"), parameter("box_coordinates")},
      [](py::handle element_coordinates, std::vector<std::int64_t> box_coordinates) {
        // Any length but four is refused before the entries are read by index below. The box is
        // made of integers, in the form that _get_coordinates_from_bbox returns, while the
        // element's coordinates are converted separately through JSON.
        if (box_coordinates.size() != 4) throw py::index_error("list index out of range");
        HeldObjects held;
        return TextInjectPDFPlumberLoader::_is_element_inside_box(
            to_json(element_coordinates),
            {box_coordinates[0], box_coordinates[1], box_coordinates[2], box_coordinates[3]});
      },
      "Whether more than half of the element's box lies inside the box.");
}

// --- the page objects the loaders' steps take ------------------------------------------------

py::tuple box_tuple(const std::array<double, 4>& box) { return py::make_tuple(box[0], box[1], box[2], box[3]); }

// Registers the native page types that loader steps exchange with Python. No constructor is
// declared, so Python code can receive these objects and read them but cannot create them.
void bind_layout_objects(py::module_& root) {
  py::module_ layout = native_module(root, "platform.pdf_layout");
  py::class_<pdf::TextContainer> container(layout, "TextContainer", "A block of text lines of a laid-out page.");
  declare_method(container, "get_text", {}, [](const pdf::TextContainer& self) { return self.text(); });
  // Here y grows upward, whereas the boxes of the table objects below are measured downward from
  // the top. The two cannot be compared without a flip: on a page 800 high starting at 0, a y1 of
  // 700 is a top of 100.
  declare_readonly_property(container, "bbox", [](const pdf::TextContainer& self) {
    const auto box = self.box();
    return box_tuple({box.x0, box.y0, box.x1, box.y1});
  }, "(x0, y0, x1, y1), y upward from the page's bottom.");
  set_public_module(container, "sorvane.platform.pdf_layout");

  namespace tables = platform::pdf_tables;
  py::module_ m = native_module(root, "platform.pdf_tables");
  py::class_<tables::PageObject> object(m, "PageObject", "A character, line, rectangle or curve of a page.");
  declare_readonly_property(object, "object_type",
                            [](const tables::PageObject& self) { return std::string(tables::object_type_name(self.type)); });
  declare_readonly(object, "width", &tables::PageObject::width);
  declare_readonly(object, "height", &tables::PageObject::height);
  // Puts the edges in top-down order, the same form that bbox_to_coordinates takes as its input.
  declare_readonly_property(object, "bbox", [](const tables::PageObject& self) {
    return box_tuple({self.x0, self.top, self.x1, self.bottom});
  }, "(x0, top, x1, bottom)");
  set_public_module(object, "sorvane.platform.pdf_tables");
  py::class_<tables::Page> page(m, "Page", "A page as its tables are found on it: its size and its objects.");
  declare_readonly(page, "page_number", &tables::Page::page_number);
  declare_readonly(page, "width", &tables::Page::width);
  declare_readonly(page, "height", &tables::Page::height);
  set_public_module(page, "sorvane.platform.pdf_tables");
  py::class_<tables::Table> table(m, "Table", "A ruled table found on a page: its box and its cells.");
  declare_readonly_property(table, "bbox", [](const tables::Table& self) { return box_tuple(self.bbox); },
                            "(x0, top, x1, bottom)");
  // The list is built anew on every read, so changing it in Python does not alter the table.
  declare_readonly_property(table, "cells", [](const tables::Table& self) {
    py::list out;
    for (const auto& cell : self.cells) out.append(box_tuple(cell));
    return out;
  }, "The boxes of its cells.");
  set_public_module(table, "sorvane.platform.pdf_tables");
}

// Binds one loader class the same way for all five loaders. `loaded_rule` says whether load uses
// the earlier elements; the default suits the text loaders, while the table loaders pass Read
// because they merge into them.
template <class Loader>
void bind_pdf_loader(py::module_& root, const char* module_path, const char* name, const char* doc,
                     const char* load_doc, LoadedElements loaded_rule = LoadedElements::Ignored) {
  py::module_ m = native_module(root, module_path);
  // BaseLoader must already be registered with pybind11, or this raises during import. Instances
  // accept extra Python attributes and are held by shared_ptr, so Python and native code can own
  // one together.
  py::class_<Loader, loader::BaseLoader, PyLoader<Loader>, std::shared_ptr<Loader>> cls(
      m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  // Always builds the PyLoader variant, even when the class is not subclassed, so that every
  // instance made from Python has the layer through which Python overrides are reached.
  declare_constructor(cls, {}, [] { return new PyLoader<Loader>(); });
  def_load<Loader>(cls, SourceRule::ExtensionChecked, loaded_rule, load_doc);
  bind_steps<Loader>(cls);
  set_public_module(cls, ("sorvane." + std::string(module_path)).c_str());
}

}  // namespace

// What the load of each PDF loader reads of its options.
constexpr const char* kTextLoadDoc =
    "Loads the PDF at `source` into an element list; `loaded_elements` is ignored.\n"
    "\n"
    "Options:\n"
    "    original_source = the source path\n"
    "        the `source` metadata of every element, when given and not empty\n";
// The table loaders hand all their options on to the merge into the earlier elements.
#define SORVANE_TABLE_MERGE_OPTIONS                                                                         \
  "    is_object_inside_box_threshold = 1\n"                                                               \
  "        the least share of an earlier element's area inside a table for the element to be replaced\n"   \
  "    merge_element_with_duplicates = the merge's own combiner\n"                                        \
  "        called with a table element and the earlier elements it covers; its result takes their place\n"
// Shared by PDFPlumberLoader and TabulaLoader, so its wording has to hold for both. The macro is a
// run of string literals that the compiler joins to the text before it, which is why no operator
// stands between them.
constexpr const char* kTableLoadDoc =
    "Loads the tables of the PDF at `source` and merges them into `loaded_elements` by position.\n"
    "\n"
    "Options:\n"
    "    original_source = the source path\n"
    "        the `source` metadata of every table element, when given and not empty\n" SORVANE_TABLE_MERGE_OPTIONS;
// With a paragraph font size of 10 and no threshold given, words up to size 20 may be placed in
// cells and a word of size 21 is left out.
constexpr const char* kTextInjectLoadDoc =
    "Loads the tables of the PDF at `source`, fills their cells with the document's words, and merges\n"
    "them into `loaded_elements` by position.\n"
    "\n"
    "Options:\n"
    "    original_source = the source path\n"
    "        the `source` metadata of every table element, when given and not empty\n"
    "    font_size_threshold = None\n"
    "        the largest font size, in points, of a word placed in a cell; None: twice the document's\n"
    "        paragraph font size\n" SORVANE_TABLE_MERGE_OPTIONS;
#undef SORVANE_TABLE_MERGE_OPTIONS

// Sets up the whole PDF part of the native module. Order matters at the end: the table helpers are
// attached to loader classes that must exist by then. The page types are registered ahead of the
// loaders whose steps take them.
void bind_loader_pdf(py::module_& root) {
  bind_pdf_loader_utils(root);
  bind_layout_objects(root);
  // The two text loaders leave the last argument at its default, in line with their documentation,
  // which says that `loaded_elements` is ignored.
  bind_pdf_loader<pdf::PDFMinerLoader>(root, "loader.pdf.pdf_miner_loader", "PDFMinerLoader",
                                       "Loads a PDF as one positioned, styled element per text container.", kTextLoadDoc);
  bind_pdf_loader<pdf::PDFMinerWordLoader>(root, "loader.pdf.pdf_miner_word_loader", "PDFMinerWordLoader",
                                           "Loads a PDF as one positioned, styled element per word.", kTextLoadDoc);
  // Read is passed for this loader and the two after it, since their result depends on the earlier
  // elements they are given.
  bind_pdf_loader<pdf::PDFPlumberLoader>(root, "loader.pdf.pdf_plumber_loader", "PDFPlumberLoader",
                                         "Loads the ruled tables of a PDF, in place of the earlier text they cover.",
                                         kTableLoadDoc, LoadedElements::Read);
  bind_pdf_loader<pdf::TabulaLoader>(root, "loader.pdf.tabula_loader", "TabulaLoader",
                                     "Loads the ruled and the text-aligned tables of a PDF, in place of the earlier "
                                     "text they cover.",
                                     kTableLoadDoc, LoadedElements::Read);
  bind_pdf_loader<pdf::TextInjectPDFPlumberLoader>(
      root, "loader.pdf.text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader",
      "Loads the ruled tables of a PDF filled with the document's words, in place of the earlier text they cover.",
      kTextInjectLoadDoc, LoadedElements::Read);
  // Comes last because it looks up TabulaLoader and TextInjectPDFPlumberLoader by name in their
  // modules.
  bind_pdf_table_loader_helpers(root);
}

}  // namespace sorvane::bindings
