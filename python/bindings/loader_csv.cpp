// sorvane.loader.csv: the delimited-text loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/bound_call.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/logger_property.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/csv/pandas_loader.hpp"

namespace sorvane::bindings {

// Builds the Python class in one pass: the module and its constant, the class, its constructor,
// load, the replaceable steps, then the hand-written separator step. pybind11 looks up the base
// class when `cls` is created, so loader::BaseLoader must be registered before this function runs,
// or the import fails.
void bind_loader_csv(py::module_& root) {
  using loader::csv::PandasLoader;
  py::module_ m = native_module(root, "loader.csv.pandas_loader");
  m.attr("CSV_VARIANTS") = py::cast(loader::csv::CSV_VARIANTS);

  py::class_<PandasLoader, loader::BaseLoader, PyLoader<PandasLoader>, std::shared_ptr<PandasLoader>> cls(
      m, "PandasLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a CSV, TSV, PSV or SSV file into one table element (markdown text, cells in raw_table).");
  // The factory makes a PyLoader, the alias type named in the class_ line, and not a bare
  // PandasLoader, which would carry no route from C++ virtual calls to Python overrides.
  declare_constructor(cls, {}, [] { return new PyLoader<PandasLoader>(); });
  def_load<PandasLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                         "Loads the delimited text file at `source` into one table element; `loaded_elements` is\n"
                         "ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of the element, when given and not empty\n"
                         "    sep = None\n"
                         "        the separator; None: from the extension (tab for TSV, | for PSV, a space for SSV)\n"
                         "        or guessed from the file's first 4096 characters, else a comma\n"
                         "    encoding = 'utf-8'\n"
                         "        the text encoding of the file\n"
                         "    header = None\n"
                         "        the row (from 0) that holds the column names; None: no header row, the columns\n"
                         "        are numbered 0, 1, 2, ...\n");
  bind_steps<PandasLoader>(cls);
  // Ours as super() reaches it, taking any path and the encoding's default.
  declare_method(
      cls, "_detect_separator", {parameter("source"), parameter("encoding", "utf-8")},
      [](const PandasLoader& self, PathArgument source, std::string encoding) {
        // The path is read from the Python object while the GIL is still held; past the release
        // only the two C++ strings are touched.
        const std::string path = path_from_python(source, "source");
        GilRelease release;
        // The qualified name bypasses virtual dispatch. With a plain call, a Python override that
        // calls super()._detect_separator() would be called again from here, without end.
        return self.PandasLoader::_detect_separator(path, encoding);
      },
      "The separator of the file: from its extension, else sniffed; ',' when that fails.");
  add_class_logger_property(cls);
  set_public_module(cls, "sorvane.loader.csv.pandas_loader");
}

}  // namespace sorvane::bindings
