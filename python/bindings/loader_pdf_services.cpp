// sorvane.loader.pdf: the PDF loaders backed by outside document services (Adobe PDF Extract,
// Azure AI Document Intelligence, Umbrix Vision OCR).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/pdf_service_converters.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/pdf/adobe_pdf_extract_loader.hpp"
#include "sorvane/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "sorvane/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"
#include "sorvane/loader/pdf/umbrix_vision_ocr_loader.hpp"

namespace sorvane::bindings {

namespace {

namespace pdf = loader::pdf;

// The Python class type of one loader: BaseLoader is its registered base, PyLoader<Loader> the
// type pybind11 uses to reach Python overrides, and std::shared_ptr the holder, so that C++ and
// Python can own one instance together. A base and its derived classes must agree on the kind of
// holder.
template <class Loader>
using LoaderClass = py::class_<Loader, loader::BaseLoader, PyLoader<Loader>, std::shared_ptr<Loader>>;

// Makes the class together with its load method, so a caller has only the constructor, the
// properties and the steps to add to the returned class object. Whatever is set here holds for all
// loaders bound through it.
template <class Loader>
LoaderClass<Loader> loader_class(py::module_& m, const char* name, const char* doc, const char* load_doc) {
  // dynamic_attr gives each instance a __dict__, without which Python code could not set
  // attributes of its own on a loader.
  LoaderClass<Loader> cls(m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  def_load<Loader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored, load_doc);
  return cls;
}

// Yields T whatever For is. For serves only to be expanded from a parameter pack, so that one T
// results for each pack member: a pack of three gives three times T.
template <class T, class For>
struct OnePer {
  using type = T;
};

// The constructor of a loader whose settings are strings, one per parameter given: it makes
// `Made`, the loader whose steps a Python subclass may replace.
template <class Made, class Class, class... Settings>
void declare_settings_constructor(Class& cls, Settings... settings_declared) {
  // The lambda gets exactly one std::string for each declared parameter: two parameter(...)
  // arguments make it (std::string, std::string). The declared names and the accepted arguments
  // therefore cannot differ in number.
  declare_constructor(cls, {std::move(settings_declared)...}, [](typename OnePer<std::string, Settings>::type... settings) {
    // The settings are passed on by position, in the order of declaration. As all are strings, the
    // compiler would accept two swapped ones, so the order of the parameter(...) calls must match
    // the constructor of Made.
    return new Made(std::move(settings)...);
  });
}

// Fills two modules: first the value classes for credentials and downloaded content, then the
// loader. The credentials class comes first because the loader's `credentials` property hands out
// an instance of it, which pybind11 can convert only once the class is registered.
void bind_adobe(py::module_& root) {
  using Credentials = platform::adobe_pdf_services::ServicePrincipalCredentials;
  py::module_ services = native_module(root, "platform.adobe_pdf_services");
  py::class_<Credentials> credentials(services, "ServicePrincipalCredentials",
                                      "The client id and secret with which the service issues access tokens.");
  declare_constructor(credentials, {parameter("client_id"), parameter("client_secret")},
                      [](std::string client_id, std::string client_secret) {
                        // Filled by position from two strings of the same type, so a change in the
                        // member order of Credentials would swap id and secret without a compile
                        // error.
                        return new Credentials{std::move(client_id), std::move(client_secret)};
                      });
  declare_readonly(credentials, "client_id", &Credentials::client_id);
  // Offered as a method where the client id is a property, so reading the secret takes an explicit
  // call. The lambda returns by value, which gives Python a copy.
  declare_method(credentials, "get_client_secret", {}, [](const Credentials& self) { return self.client_secret; });
  // The secret stays out of the text form.
  declare_method(credentials, "__repr__", {}, [](const Credentials& self) {
    // Python's own repr does the quoting and escaping, so a quote or line break in the id cannot
    // garble the text. The id abc gives ServicePrincipalCredentials(client_id='abc').
    return "ServicePrincipalCredentials(client_id=" + py::repr(py::str(self.client_id)).cast<std::string>() + ")";
  });
  set_public_module(credentials, "sorvane.platform.adobe_pdf_services");
  using pdf::StreamAsset;
  py::class_<StreamAsset> stream_asset(services, "StreamAsset", "Downloaded content: its bytes and media type.");
  // With the media type left out, StreamAsset(data) describes a ZIP archive.
  declare_constructor(stream_asset, {parameter("input_stream"), parameter("mime_type", "application/zip")},
                      [](py::bytes input_stream, std::string mime_type) {
                        // The conversion from py::bytes takes the length along, so content with
                        // zero bytes in it is copied whole.
                        return new StreamAsset{std::string(input_stream), std::move(mime_type)};
                      });
  // Wrapped in py::bytes on purpose: pybind11 turns a plain std::string into str by decoding it as
  // UTF-8, which fails on binary content such as an archive.
  declare_method(stream_asset, "get_input_stream", {},
                 [](const StreamAsset& self) { return py::bytes(self.input_stream); });
  declare_method(stream_asset, "get_mime_type", {}, [](const StreamAsset& self) { return self.mime_type; });
  set_public_module(stream_asset, "sorvane.platform.adobe_pdf_services");

  py::module_ m = native_module(root, "loader.pdf.adobe_pdf_extract_loader");
  auto cls = loader_class<pdf::AdobePDFExtractLoader>(
      m, "AdobePDFExtractLoader",
      "Sends a PDF to Adobe PDF Extract and returns its result archive as a dictionary: JSON members parsed, CSV "
      "members as rows, PNG members as base64, keyed by member name.",
      "Extracts the text, tables and figures of the PDF at `source` and returns the result archive's\n"
      "members by name. `loaded_elements` and every option are ignored: the extract settings are fixed.");
  // The order here is the order of the constructor's arguments: client id, then secret. The loader
  // keeps them together as one `credentials` value, which is what the property below exposes.
  declare_settings_constructor<PyLoader<pdf::AdobePDFExtractLoader>>(
      cls, parameter("client_id").means("the client identifier of the service credentials"),
      parameter("client_secret").means("the client secret of the service credentials"));
  declare_readonly(cls, "credentials", &pdf::AdobePDFExtractLoader::credentials);
  bind_steps<pdf::AdobePDFExtractLoader>(cls);
  set_public_module(cls, "sorvane.loader.pdf.adobe_pdf_extract_loader");
}

// Binds the loader that returns the service's analysis as it stands. Unlike the other bind
// functions here it makes no bind_steps call, so the class gets its constructor, its two settings
// and load.
void bind_azure_raw(py::module_& root) {
  py::module_ m = native_module(root, "loader.pdf.azure_ai_document_intelligence_raw_loader");
  auto cls = loader_class<pdf::AzureAIDocumentIntelligenceRawLoader>(
      m, "AzureAIDocumentIntelligenceRawLoader",
      "Sends a PDF to Azure AI Document Intelligence and returns the analysis result as a dictionary "
      "(options model_id, default 'prebuilt-layout', and features).",
      "Analyses the PDF at `source` and returns the service's analysis result; `loaded_elements` is\n"
      "ignored.\n"
      "\n"
      "Options:\n"
      "    model_id = 'prebuilt-layout'\n"
      "        the service's analysis model\n"
      "    features = []\n"
      "        the add-on analysis capabilities to switch on, by the service's names\n");
  // Two settings, hence a constructor of two strings: endpoint first, key second.
  declare_settings_constructor<PyLoader<pdf::AzureAIDocumentIntelligenceRawLoader>>(
      cls, parameter("endpoint").means("the address of the Document Intelligence resource"),
      parameter("key").means("the access key of that resource"));
  declare_readonly(cls, "endpoint", &pdf::AzureAIDocumentIntelligenceRawLoader::endpoint);
  declare_readonly(cls, "key", &pdf::AzureAIDocumentIntelligenceRawLoader::key);
  set_public_module(cls, "sorvane.loader.pdf.azure_ai_document_intelligence_raw_loader");
}

// Binds the loader that turns an analysis into elements. Its constructor takes the same two
// settings as the raw loader's, but it also gets steps, a logger and a class constant.
void bind_azure(py::module_& root) {
  using Loader = pdf::AzureAIDocumentIntelligenceLoader;
  py::module_ m = native_module(root, "loader.pdf.azure_ai_document_intelligence_loader");
  auto cls = loader_class<Loader>(
      m, "AzureAIDocumentIntelligenceLoader",
      "Loads a PDF through the layout analysis of Azure AI Document Intelligence (or the analysis given as "
      "raw_output): paragraphs, tables in place of the paragraphs they cover, and cropped figures, in reading "
      "order.",
      "Loads the PDF at `source` into paragraph, table and figure elements; `loaded_elements` is\n"
      "ignored.\n"
      "\n"
      "Options:\n"
      "    raw_output = None\n"
      "        an analysis result to use; None or empty: the PDF is analysed by the service\n"
      "    original_source = the source path\n"
      "        the `source` metadata of every element, when given and not empty\n"
      "    is_object_inside_box_threshold = 1\n"
      "        the least share of a paragraph's area inside a table for the paragraph to be replaced\n"
      "    merge_element_with_duplicates = the merge's own combiner\n"
      "        called with a table element and the paragraphs it covers; its result takes their place\n");
  declare_settings_constructor<PyLoader<Loader>>(
      cls, parameter("endpoint").means("the address of the Document Intelligence resource"),
      parameter("key").means("the access key of that resource"));
  declare_readonly(cls, "endpoint", &Loader::endpoint);
  declare_readonly(cls, "key", &Loader::key);
  // Converted to a Python object once, at binding time. Assigning to the attribute from Python
  // changes only what Python reads and leaves the C++ constant as it is.
  cls.attr("INCH_TO_POINT") = Loader::INCH_TO_POINT;
  // Looked up anew on each read by the name of the C++ logger. logging.getLogger returns the same
  // object for the same name, so levels and handlers set through this property belong to the
  // logger that other Python code gets under that name.
  declare_readonly_property(cls, "logger", [](const Loader& self) {
    return py::module_::import("logging").attr("getLogger")(self.logger().name());
  });
  bind_steps<Loader>(cls);
  set_public_module(cls, "sorvane.loader.pdf.azure_ai_document_intelligence_loader");
}

void bind_umbrix(py::module_& root) {
  using Loader = pdf::UmbrixVisionOCRLoader;
  py::module_ m = native_module(root, "loader.pdf.umbrix_vision_ocr_loader");
  auto cls = loader_class<Loader>(
      m, "UmbrixVisionOCRLoader",
      "Sends a PDF to the Umbrix Vision OCR service and returns its answer once it reports success (option "
      "timeout, default 900 seconds).",
      "Sends the PDF at `source` to the OCR service and returns its answer; `loaded_elements` is ignored.\n"
      "\n"
      "Options:\n"
      "    timeout = 900\n"
      "        how long to wait for the connection and for each part of the answer, in seconds\n");
  // Three parameters give a constructor of three strings, passed on as username, password and
  // api_key.
  declare_settings_constructor<PyLoader<Loader>>(
      cls, parameter("username").means("the user name of the service account"),
      parameter("password").means("the password of the service account"),
      parameter("api_key").means("the API key sent with every request"));
  declare_readonly(cls, "username", &Loader::username);
  declare_readonly(cls, "password", &Loader::password);
  declare_readonly(cls, "api_key", &Loader::api_key);
  bind_steps<Loader>(cls);
  set_public_module(cls, "sorvane.loader.pdf.umbrix_vision_ocr_loader");
}

}  // namespace

// Entry point for this group of loaders. BaseLoader must already be registered with pybind11 when
// it runs, since creating a class with an unknown base raises an error. Each call below makes its
// own loader module under `root`.
void bind_loader_pdf_services(py::module_& root) {
  bind_adobe(root);
  bind_azure(root);
  bind_azure_raw(root);
  bind_umbrix(root);
}

}  // namespace sorvane::bindings
