// sorvane.loader.txt: the plain-text loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/logger_property.hpp"
#include "common/record_class.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/txt/txt_loader.hpp"

namespace sorvane::bindings {

// Binds the text loader. Which files count as text depends on a list of MIME type prefixes, which
// is given at construction, can be replaced through a property, and is consulted by is_text_file.
void bind_loader_txt(py::module_& root) {
  using loader::txt::TXTLoader;
  py::module_ m = native_module(root, "loader.txt.txt_loader");
  py::class_<TXTLoader, loader::BaseLoader, PyLoader<TXTLoader>, std::shared_ptr<TXTLoader>> cls(
      m, "TXTLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Loads a text file (by detected MIME type) as one element per line.");
  py::list defaults;
  for (const auto prefix : TXTLoader::DEFAULT_SUPPORTED_PREFIX_MIME_TYPES) defaults.append(py::str(std::string(prefix)));
  // A Python copy of the C++ constant: appending to this list does not change the defaults a
  // loader falls back to.
  cls.attr("DEFAULT_SUPPORTED_PREFIX_MIME_TYPES") = defaults;
  declare_constructor(cls,
                      {parameter("supported_prefix_mime_types", py::none())
                           .means("the MIME type prefixes read as text; None or empty: DEFAULT_SUPPORTED_PREFIX_MIME_TYPES")},
                      [](std::optional<std::vector<std::string>> prefixes) {
                        // None turns into an empty vector, so None and [] reach the loader as the
                        // same request, the one for the default prefixes.
                        return new PyLoader<TXTLoader>(prefixes.value_or(std::vector<std::string>{}));
                      });
  // The getter returns a copy, so appending to the list it gives has no effect on the loader. To
  // change the prefixes, assign a whole new list.
  declare_property(
      cls, "supported_prefix_mime_types", [](const TXTLoader& self) { return self.supported_prefix_mime_types(); },
      [](TXTLoader& self, std::vector<std::string> prefixes) { self.set_supported_prefix_mime_types(prefixes); });
  bind_steps<TXTLoader>(cls);
  // Ours as super() reaches it, answering any value: one that is no path names no text file.
  declare_method(
      cls, "is_text_file", {parameter("source")},
      [](py::object self_object, py::handle source) {
        const TXTLoader& self = self_object.cast<const TXTLoader&>();
        std::string path;
        bool is_path = true;
        try {
          path = path_from_python(source, "source");
        } catch (py::error_already_set& error) {
          // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so
          // they travel on to the caller. Other Python errors, such as one raised by an object's
          // __fspath__, only mean that `source` is no path.
          if (!error.matches(PyExc_Exception)) throw;  // interruptions pass
          is_path = false;
        } catch (const py::builtin_exception&) {
          is_path = false;
        }
        // Still under the GIL, as the type name is read from a Python object. The value 42 gives
        // "source must be a path, not int".
        if (!is_path) return self.unreadable_source("source must be a path, not " + type_name_of(source));
        // From here on only the C++ string is used, so other Python threads can run while the file
        // is examined.
        GilRelease release;
        // The qualified name switches off virtual dispatch. A Python override that calls
        // super().is_text_file(source) would otherwise land in itself again and recurse without
        // end.
        return self.TXTLoader::is_text_file(path);
      });
  // The source is required but its extension is not checked, because the MIME type decides what is
  // text, not the file name.
  def_load<TXTLoader>(cls, SourceRule::Required, LoadedElements::Ignored,
                         "Loads the text file at `source` into elements; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  add_class_logger_property(cls);
  set_public_module(cls, "sorvane.loader.txt.txt_loader");
}

}  // namespace sorvane::bindings
