// sorvane.loader.google: the loader of documents in the Google Docs API's JSON form.

#include <pybind11/pybind11.h>

#include <string>

#include "common/bound_call.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/google_docs_converters.hpp"
#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/google/google_docs_json_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::bindings {

namespace {

namespace google = loader::google;
using google::GoogleDocsJSONLoader;

// Publishes the loader's constants, then the class. Its load is written out here instead of
// through def_load: it sorts the arguments by hand, runs the C++ load on the document alone and
// joins the result to the caller's earlier elements in Python.
void bind_google_docs_json_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.google.google_docs_json_loader");
  m.attr("_REQUEST_TIMEOUT_SECONDS") = google::REQUEST_TIMEOUT_SECONDS;
  m.attr("_DEFAULT_NAMED_STYLE") = std::string(google::DEFAULT_NAMED_STYLE);
  m.attr("_SECTION_VARIANT_DEFAULT") = std::string(google::SECTION_VARIANT_DEFAULT);
  m.attr("_SECTION_VARIANT_FIRST_PAGE") = std::string(google::SECTION_VARIANT_FIRST_PAGE);
  m.attr("_SECTION_VARIANT_EVEN_PAGE") = std::string(google::SECTION_VARIANT_EVEN_PAGE);
  m.attr("_PLACEHOLDER_EQUATION") = std::string(google::PLACEHOLDER_EQUATION);
  m.attr("_SHEETS_CHART_BASE_URL") = std::string(google::SHEETS_CHART_BASE_URL);
  py::list glyph_types;
  for (const auto glyph_type : google::UNORDERED_GLYPH_TYPES) glyph_types.append(std::string(glyph_type));
  // The list is only a stepping stone: the frozenset drops duplicates, keeps no order and cannot
  // be changed from Python.
  m.attr("_UNORDERED_GLYPH_TYPES") = py::frozenset(glyph_types);

  py::class_<GoogleDocsJSONLoader, loader::BaseLoader, PyLoader<GoogleDocsJSONLoader>, std::shared_ptr<GoogleDocsJSONLoader>>
      cls(m, "GoogleDocsJSONLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Loads a document saved in the Google Docs API's JSON form into elements in reading order.");
  declare_constructor(cls, {}, [] { return new PyLoader<GoogleDocsJSONLoader>(); });
  // The earlier elements are handed back as the very objects the caller passed, not copies
  // made through a conversion, so they come back first and unchanged.
  declare_method(
      cls, "load", {extra_positional("args"), extra_keywords("kwargs")},
      [](GoogleDocsJSONLoader& self, py::args args, py::kwargs kwargs) -> py::object {
        HeldObjects held;
        // `self` is not counted in `args`, so the two places are the source and the earlier
        // elements; everything else must come by keyword.
        if (args.size() > 2) throw py::type_error("load() takes at most 2 positional arguments");
        py::object source;
        if (args.size() >= 1) source = args[0];
        else if (kwargs.contains("source")) source = kwargs["source"];
        else throw KeyError("source");
        const std::string source_text = path_from_python(source, "source");
        py::object loaded = py::none();
        if (args.size() == 2) loaded = args[1];
        else if (kwargs.contains("loaded_elements")) loaded = kwargs["loaded_elements"];
        // What remains after taking out the two named arguments is the loader's options:
        // load(source="a.json", original_source="b") leaves only original_source.
        py::dict options;
        for (auto [key, value] : kwargs)
          if (!py::str(key).equal(py::str("source")) && !py::str(key).equal(py::str("loaded_elements")))
            options[key] = value;
        // The extension is checked before the type of `loaded_elements`, and both before the
        // document is loaded, so a bad call costs no parsing.
        loader::validate_file_extension(source_text, {"json"}, std::string(google::LOADER_NAME));
        if (!loaded.is_none() && !py::isinstance<py::list>(loaded))
          throw py::type_error("loaded_elements must be a list of element dictionaries, not " +
                               py::str(py::type::handle_of(loaded).attr("__name__")).cast<std::string>());
        // Options are converted while the GIL is held, because this reads Python objects; the load
        // below then works on C++ values alone.
        const Json options_json = options_to_json(py::kwargs(options));
        // Declared outside the block so that the result outlives the GIL release and can be
        // converted after it.
        Json own;
        {
          GilRelease release;
          // The empty Json stands in for the earlier elements, which are joined below instead. The
          // qualified call skips virtual dispatch, so a Python override calling super().load()
          // does not end up back in itself.
          own = self.GoogleDocsJSONLoader::load(source_text, Json(), options_json);
        }
        // A new list is built and the caller's is left as it was. With two earlier elements and
        // three from the document, the answer has five, and its first two are the caller's own
        // objects.
        py::list out;
        if (!loaded.is_none())
          for (py::handle element : loaded) out.append(element);
        for (auto& element : own) out.append(to_python(element));
        return out;
      },
      Shown{kLoadSignature},
      "Loads the document at `source`; the elements of `loaded_elements` come first, unchanged.\n"
      "\n"
      "Options:\n"
      "    original_source = the source path\n"
      "        the `source` metadata of every element, when given and not empty\n");
  bind_steps<GoogleDocsJSONLoader>(cls);
  set_public_module(cls, "sorvane.loader.google.google_docs_json_loader");
}

}  // namespace

// The binding function above has internal linkage, so this is the way in from other source files.
void bind_loader_google(py::module_& root) { bind_google_docs_json_loader(root); }

}  // namespace sorvane::bindings
