/*
 * Builds the element list with the C API, hiding the containers it makes from the cyclic collector
 * while the list grows. Each call of set() fills one slot and keeps a second reference to that
 * element's rows; show() uses those references to hand the row lists over before it starts on the
 * list itself. A slot is null until set, so each index has to be set once before Python code reads
 * the list.
 */
#include "common/table_element_list.hpp"

#include <utility>

#include "base/interruption.hpp"
#include "common/collector_hiding.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::bindings {

namespace {

// Takes over a new reference; null means the C call failed with a Python error pending, which is
// thrown on.
py::object made(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// A new list of `size` items, hidden from the collector (collector_hiding.hpp): it is filled in
// place, which leaves it hidden.
py::object hidden_list(size_t size) {
  py::object list = made(PyList_New(static_cast<Py_ssize_t>(size)));
  hide_from_collector(list.ptr());
  return list;
}

void set_item(PyObject* dict, const py::object& key, const py::object& value) {
  if (PyDict_SetItem(dict, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

TableElementList::TableElementList(size_t count)
    : list_(py::reinterpret_steal<py::list>(hidden_list(count).release())) {
  build_.hide_containers();
  rows_.reserve(count);
}

void TableElementList::set(size_t index, model::ElementMetadata&& metadata, std::string_view text,
                           const platform::dataframe::CellTable& table) {
  const size_t columns = table.columns();
  // With labels and 3 rows the list has 4 items: labels at 0, row r at 1 + r.
  const size_t leading = table.has_labels() ? 1 : 0;
  py::object rows = hidden_list(leading + table.rows());
  if (leading) {
    py::object labels = hidden_list(table.labels().size());
    for (size_t c = 0; c < table.labels().size(); ++c)
      PyList_SET_ITEM(labels.ptr(), static_cast<Py_ssize_t>(c), build_.text(table.labels()[c]).release().ptr());
    PyList_SET_ITEM(rows.ptr(), 0, labels.release().ptr());
  }
  for (size_t r = 0; r < table.rows(); ++r) {
    // A stop throws with `rows` partly filled; freeing a list copes with null items, and slot
    // `index` is still unset.
    base::poll_stop();
    py::object row = hidden_list(columns);
    for (size_t c = 0; c < columns; ++c)
      PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(c), build_.text(table.cell(r, c)).release().ptr());
    PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(leading + r), row.release().ptr());
  }
  // Setting a member the dict holds keeps its place; a new one comes last.
  py::object metadata_dict = build_(std::move(metadata).model_dump());
  set_item(metadata_dict.ptr(), build_.key("raw_table"), rows);
  hide_from_collector(metadata_dict.ptr());
  py::object element = made(PyDict_New());
  set_item(element.ptr(), build_.key("text"), build_.text(text));
  set_item(element.ptr(), build_.key("structure"), build_.text(model::TABLE));
  set_item(element.ptr(), build_.key("metadata"), metadata_dict);
  hide_from_collector(element.ptr());
  // Steals the reference and does not release an earlier item, so a second set() of one index
  // would leak the first element.
  PyList_SET_ITEM(list_.ptr(), static_cast<Py_ssize_t>(index), element.release().ptr());
  rows_.push_back(std::move(rows));
}

void TableElementList::show() {
  // Tracked rows are no longer hidden, so the walk below stops at them.
  for (const py::object& rows : rows_) {
    for (Py_ssize_t r = 0; r < PyList_GET_SIZE(rows.ptr()); ++r) show_container(PyList_GET_ITEM(rows.ptr(), r));
    show_container(rows.ptr());
  }
  rows_.clear();
  show_to_collector(list_.ptr());
}

}  // namespace sorvane::bindings
