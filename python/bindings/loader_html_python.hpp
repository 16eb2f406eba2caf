#pragma once
// The HTML loaders' pages written out as Python values directly from their items, without a JSON
// form in between. A writer is prepared without the GIL, right after its page is loaded, and
// writes with the GIL held; once the page is dropped without the GIL, it shows the result to the
// collector with the GIL held.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "common/json_conversion.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/nested/html_nested_loader.hpp"

namespace sorvane::bindings {

// Elements are made last first: Python frees a list's items from the last one back, and dropping
// a result that was filled in that order walks its memory forwards instead of against the way it
// was filled, which takes a third of the time or less, all of it with the GIL held.
class FlatPageWriter {
 public:
  // Tag names and structures, the short texts every element repeats, are few per page: the
  // writer keeps one str for each itself, and a long page needs no large shared table.
  static constexpr bool SHARES_SHORT_TEXTS = false;
  void prepare(const loader::html::flat::HTMLFlatLoader::Page& page);
  // The result comes back out of the collector's sight (collector_hiding.hpp), for show() to
  // hand over.
  py::list write(loader::html::flat::HTMLFlatLoader::Page& page, PythonValueBuilder& build);
  // Shows the written `result` to the collector; it needs only the writer, not the page.
  void show(PyObject* result) const;

  // The containers of an element whose make-up the writer knows (its metadata holds the tag
  // path and otherwise plain values), shown to the collector without a walk; null `path`: an
  // element to walk.
  struct Made {
    PyObject* element;
    PyObject* metadata;
    PyObject* path;
  };

 private:
  std::vector<Made> made_;
  Py_ssize_t leading_ = 0;  // the title's elements, made by the value builder, at the front
};

// Items are made last sibling first, each before its children, for the same reason. That order
// jumps about the tree, so it is worked out ahead, without the GIL; the writer then reads the
// tree's nodes in it with the next ones already on their way into the cache.
class NestedPageWriter {
 public:
  // A long page's texts repeat enough to size the shared table of short texts for them at once.
  static constexpr bool SHARES_SHORT_TEXTS = true;
  void prepare(const loader::html::nested::HTMLNestedLoader::Page& page);
  // As the flat writer's: the result comes back hidden, for show() to hand over.
  py::list write(const loader::html::nested::HTMLNestedLoader::Page& page, PythonValueBuilder& build);
  void show(PyObject* result) const;

  // An item to make: its node in the tree, the step that made the list it goes into (or
  // ROOT for the result) and its place there. A text step names the earlier step whose text is
  // the same (or NONE), found while the GIL is free, so that the writer takes that str again
  // instead of looking the text up with the GIL held.
  struct Step {
    std::uint32_t node;
    std::uint32_t parent;
    std::uint32_t index;
    std::uint32_t same_text;
    PyObject* made;  // an element's content list or a text's str, owned by its item
  };
  static constexpr std::uint32_t ROOT = UINT32_MAX;
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // The list a step's item goes into.
  static PyObject* parent_of(const std::vector<Step>& steps, const Step& step, PyObject* result) {
    return step.parent == ROOT ? result : steps[step.parent].made;
  }

 private:
  std::vector<Step> steps_;
};

}  // namespace sorvane::bindings
