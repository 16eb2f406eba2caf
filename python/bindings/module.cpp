// The extension module sorvane._native. Each package of the library binds itself into a native
// submodule of the same path; the Python files of the package re-export from there.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "common/argument_errors.hpp"
#include "common/bound_function.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/large_result_scope.hpp"
#include "common/modules.hpp"
#include "common/public_surface.hpp"
#include "common/python_steps.hpp"
#include "common/record_class.hpp"
#include "common/log_sink.hpp"
#include "common/settings_pickling.hpp"

namespace sorvane::bindings {
// Assembles the extension module when Python imports it. Each bind_ function declared here adds
// its part of the library to the root module it is given, and the module's entry point calls them
// one after another. The steps that work on finished classes follow: pickling support looks
// classes up by their path under the root, and the public surface is presented at the very end.
// The order of calls in the entry point therefore matters, and a new bind_ function needs both a
// declaration here and a call ahead of those closing steps.
void bind_model(py::module_& root);
void bind_utils(py::module_& root);
void bind_services(py::module_& root);
void bind_platform(py::module_& root);
void bind_loader(py::module_& root);
void bind_loader_csv(py::module_& root);
void bind_loader_txt(py::module_& root);
void bind_loader_xlsx(py::module_& root);
void bind_loader_json(py::module_& root);
void bind_loader_pdf(py::module_& root);
void bind_loader_pdf_pymupdf(py::module_& root);
void bind_loader_pdf_services(py::module_& root);
void bind_loader_docx(py::module_& root);
void bind_loader_pptx(py::module_& root);
void bind_loader_html(py::module_& root);
void bind_loader_google(py::module_& root);
void bind_parser(py::module_& root);
void bind_parser_media(py::module_& root);
void bind_parser_html(py::module_& root);
void bind_loader_media(py::module_& root);
void bind_chunker(py::module_& root);
void bind_validator(py::module_& root);
void bind_downloader(py::module_& root);
void bind_downloader_scraper(py::module_& root);
void bind_downloader_playwright(py::module_& root);
void bind_platform_stores(py::module_& root);
void bind_platform_crawler(py::module_& root);
void bind_graph_store(py::module_& root);
void bind_indexer(py::module_& root);
void bind_tvr_router(py::module_& root);
void bind_inference_lm(py::module_& root);
void bind_multimodal_caption(py::module_& root);
void bind_data_generator(py::module_& root);

namespace {

// The classes whose objects pickle and copy by their settings: the base of each role and the
// three pipelines, and the configuration objects that components take as settings (the retry
// policy by its fields). Data stores, caches and model invokers hold live state and stay out.
void pickle_components_by_settings(py::module_& root) {
  // Finds a class by walking attributes from the root: for "loader.base_loader" it reads loader,
  // then base_loader, then the class name. A path or name that does not exist raises
  // AttributeError, which makes the import fail instead of leaving a class out unnoticed.
  const auto cls = [&root](const char* path, const char* name) {
    py::object at = root;
    std::string_view rest(path);
    while (!rest.empty()) {
      // Each turn takes the part before the first dot. For "chunker.base_chunker" the dot is at 7,
      // so "chunker" is read and "base_chunker" remains. The next turn finds no dot, takes all
      // that is left and empties the rest, which ends the loop.
      const size_t dot = rest.find('.');
      at = at.attr(std::string(rest.substr(0, dot)).c_str());
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return at.attr(name);
  };
  pickle_by_settings({
      cls("loader.base_loader", "BaseLoader"),
      cls("loader.pipeline_loader", "PipelineLoader"),
      cls("parser.base_parser", "BaseParser"),
      cls("parser.pipeline_parser", "PipelineParser"),
      cls("chunker.base_chunker", "BaseChunker"),
      cls("data_generator.base_data_generator", "BaseDataGenerator"),
      cls("validator.base_validator", "BaseValidator"),
      cls("validator.pipeline_validator", "PipelineValidator"),
      cls("tvr_router.base_tvr_router", "BaseTVRRouter"),
      cls("downloader.base_downloader", "BaseDownloader"),
      cls("indexer.base_indexer", "BaseIndexer"),
      cls("platform.text_splitter", "TextSplitter"),
      cls("platform.multimodal", "BaseAudioToText"),
      cls("platform.multimodal", "BaseImageToCaption"),
      cls("platform.multimodal", "BaseVideoToCaption"),
      cls("platform.inference", "PromptBuilder"),
      cls("platform.inference", "LMRequestProcessor"),
  });
  // Handled by fields and apart from the list above, because it is a plain configuration object
  // and not a component with settings.
  pickle_by_fields(cls("platform.core", "RetryConfig"));
}

// sorvane.set_collector_pause and sorvane.get_collector_pause, on the extension's root module.
void bind_collector_pause(py::module_& root) {
  py::object set_pause = declare_function(
      root, "set_collector_pause", {parameter("enabled")},
      [](py::handle enabled) {
        // Strictly a bool: None or 0 read as "off" would hide a caller's mistake.
        if (!PyBool_Check(enabled.ptr()))
          throw py::type_error("enabled must be a bool, not " + type_name_of(enabled));
        // Comparing identities is enough: Python has just two bool objects, and the check above
        // has turned everything else away.
        set_collector_pause(enabled.ptr() == Py_True);
      },
      "Whether calls pause Python's cyclic garbage collector while they build their results "
      "(off by default).");
  py::object get_pause =
      declare_function(root, "get_collector_pause", {}, &collector_pause,
                       "Whether calls pause Python's cyclic garbage collector while they build their results.");
  // The functions sit on the extension's root module but are presented under the package name that
  // callers use.
  set_public_module(set_pause, "sorvane");
  set_public_module(get_pause, "sorvane");
}

}  // namespace
}  // namespace sorvane::bindings

// Runs once, at import. The name given here has to match the file name of the built library, or
// Python does not find its init function. An exception thrown by one of the steps makes the import
// fail.
PYBIND11_MODULE(_native, root) {
  using namespace sorvane::bindings;
  root.doc() = "Native core of sorvane.";
  register_error_translation(root);
  install_python_log_sink();
  watch_interpreter_exit();
  bind_collector_pause(root);
  // Fills the shared holder of record classes, so it comes ahead of the other library parts, which
  // can then create and dump records.
  bind_model(root);
  bind_utils(root);
  bind_services(root);
  bind_platform(root);
  bind_loader(root);
  bind_loader_csv(root);
  bind_loader_txt(root);
  bind_loader_xlsx(root);
  bind_loader_json(root);
  bind_loader_pdf(root);
  bind_loader_pdf_pymupdf(root);
  bind_loader_pdf_services(root);
  bind_loader_docx(root);
  bind_loader_pptx(root);
  bind_loader_html(root);
  bind_loader_google(root);
  bind_parser(root);
  bind_parser_media(root);
  bind_parser_html(root);
  bind_loader_media(root);
  bind_chunker(root);
  bind_validator(root);
  bind_downloader(root);
  bind_downloader_scraper(root);
  bind_downloader_playwright(root);
  bind_platform_stores(root);
  bind_platform_crawler(root);
  bind_graph_store(root);
  bind_indexer(root);
  bind_tvr_router(root);
  bind_inference_lm(root);
  // Adds BaseImageToCaption to platform.multimodal, where the pickling step below looks it up.
  bind_multimodal_caption(root);
  bind_data_generator(root);
  // Passed as a function pointer, so the table is built when Python asks for it and not during
  // import.
  declare_function(root, "_replaceable_steps", {}, &replaceable_steps,
                   "{class name: [step names]} of the replaceable steps declared.");
  // Needs every class it names to be on its submodule already. Moved above bind_indexer, for
  // example, it would fail on indexer.base_indexer.
  pickle_components_by_settings(root);
  register_bound_classes(root);
  pickle_bound_classes_safely();
  // Last: it names the classes the steps above bound.
  present_public_surface(root);
}
