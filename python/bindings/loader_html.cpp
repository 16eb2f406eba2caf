// sorvane.loader.html: the HTML base loader, the flat HTML loader, its base-element handlers and
// the shared HTML helpers (removal rules, text cleaning, page helpers).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/freed_blocks.hpp"
#include "base/utf8_units.hpp"
#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/errors.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "common/python_truth.hpp"
#include "loader_html_python.hpp"
#include "sorvane/loader/html/flat/html_flat_base_handler.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/html_base_loader.hpp"
#include "sorvane/loader/html/nested/html_nested_loader.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"
#include "sorvane/loader/html/utils/removed_components.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"

namespace sorvane::bindings {

// loader_html_handlers.cpp: the loaders' steps one by one, and the flat walk on a selection.
py::list extract_html_element(py::object content_selector, py::object html_head, py::object removed_components);
void bind_loader_html_handlers(py::module_& root);

namespace {

using loader::html::HTMLBaseLoader;
using loader::html::flat::HTMLFlatLoader;
using loader::html::nested::HTMLNestedLoader;
using loader::html::utils::RemovedComponents;
using loader::html::utils::StringUtils;

// Whether `value` can be iterated over (a failure other than its type's passes on).
bool is_iterable(py::handle value) {
  PyObject* iterator = PyObject_GetIter(value.ptr());
  if (iterator) {
    Py_DECREF(iterator);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  return false;
}

// Removal rules whose lists a Python subclass may replace. An entry of a list that is not text
// stands for its str().
class PyRemovedComponents : public RemovedComponents {
 public:
  using Step = loader::html::utils::RemovedComponentsStep;
  using RemovedComponents::RemovedComponents;
  std::vector<std::string> get_partial_class() const override {
    return list(Step::kGetPartialClass, [this] { return RemovedComponents::get_partial_class(); });
  }
  std::vector<std::string> get_full_class() const override {
    return list(Step::kGetFullClass, [this] { return RemovedComponents::get_full_class(); });
  }
  std::vector<std::string> get_html_tags() const override {
    return list(Step::kGetHtmlTags, [this] { return RemovedComponents::get_html_tags(); });
  }

 private:
  template <class Native>
  std::vector<std::string> list(Step step, Native native) const {
    return steps_.call(
        static_cast<const RemovedComponents*>(this), step,
        [](StepMethod& method) {
          // A failing rule's error crosses the core as the host's own and comes back out as itself.
          return call_host([&] {
            StepResult answer = method();
            if (!is_iterable(answer)) answer.refuse("list[str]");
            std::vector<std::string> out;
            for (py::handle entry : answer) out.push_back(py::str(entry).cast<std::string>());
            return out;
          });
        },
        native);
  }

  mutable PythonSteps<Step> steps_;
};

// An HTML loader whose page conversion is a Python callable.
class PyConversionLoader : public HTMLBaseLoader {
 public:
  explicit PyConversionLoader(py::object conversion)
      : HTMLBaseLoader([this](const std::string& url, const std::string& html, const RemovedComponents*,
                              const Json& element_metadata) {
          GilAcquire gil;
          return call_host([&] {
            return to_json(conversion_(url, html, py::none(), to_python(element_metadata)));
          });
        }),
        conversion_(std::move(conversion)) {}
  const py::object& conversion() const { return conversion_; }

 private:
  py::object conversion_;
};

// The page conversion decides what load returns.
constexpr const char* kHtmlLoadSignature =
    "load(self, source: Union[str, os.PathLike], loaded_elements: object = None, **kwargs) -> list";

// Pages from this size on make enough texts to size the short-text table for them at once.
constexpr size_t kLongPage = size_t{64} << 10;

// Whether the text reads as an HTML page. The end tag is looked for from the start, so a long
// page is read whole (some 3 ms for 5 MB): loads on other threads need not wait through that
// for the GIL.
bool looks_like_html(std::string_view text) {
  if (text.size() < kLongPage) return loader::html::utils::is_html_content(text);
  GilRelease release;
  return loader::html::utils::is_html_content(text);
}

// A page's text as UTF-8, read where the caller's str holds it that way already (an ASCII str,
// or one whose UTF-8 form was made before) and otherwise encoded into a buffer of its own
// that goes with the load: the str keeps no UTF-8 copy of a long page made for the load. The
// buffer is sized by counting first, so the page is written once, and a long page is encoded
// without the GIL (the str's characters never change; the caller's reference keeps it). A
// file's page is held as read.
class PageText {
 public:
  explicit PageText(std::string text) : owned_(std::move(text)), view_(owned_) {}
  explicit PageText(const py::handle& str) {
    PyObject* object = str.ptr();
    if (PyUnicode_READY(object) != 0) throw py::error_already_set();
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
      view_ = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                               static_cast<size_t>(PyUnicode_GET_LENGTH(object)));
      return;
    }
    const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(object);
    if (PyUnicode_IS_COMPACT(object) && compact->utf8) {
      view_ = std::string_view(compact->utf8, static_cast<size_t>(compact->utf8_length));
      return;
    }
    const int kind = PyUnicode_KIND(object);
    const void* data = PyUnicode_DATA(object);
    const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(object));
    const auto encode = [&] {
      if (kind == PyUnicode_1BYTE_KIND) encode_units(static_cast<const Py_UCS1*>(data), length);
      else if (kind == PyUnicode_2BYTE_KIND) encode_units(static_cast<const Py_UCS2*>(data), length);
      else encode_units(static_cast<const Py_UCS4*>(data), length);
    };
    if (length < kLongPage) {
      encode();
    } else {
      GilRelease release;
      encode();
    }
  }
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;

  std::string_view view() const { return view_; }

 private:
  template <class Unit>
  void encode_units(const Unit* data, size_t length) {
    const size_t size = base::units_utf8_size(data, length);
    encoded_.reset(new char[size + 1]);
    base::write_units_utf8(data, length, encoded_.get());
    encoded_[size] = '\0';
    view_ = std::string_view(encoded_.get(), size);
  }

  std::string owned_;
  std::unique_ptr<char[]> encoded_;
  std::string_view view_;
};

// A page loaded without the GIL and written out as Python values directly; the loader's own
// form of the page is freed after the GIL is let go again, and only then is the result shown to
// the collector and handed over. The flat loader's
// page text (a UTF-8 copy made for the load, or a file's content) is let go as soon as the page
// is parsed: the walk and the Python values never need it.
template <class Loader, class Writer>
py::list page_to_python(std::optional<PageText>& text, const RemovedComponents* rules, const Json& metadata) {
  PythonValueBuilder build;
  auto page = std::make_unique<typename Loader::Page>();
  auto writer = std::make_unique<Writer>();
  {
    GilRelease release;
    const size_t size = text->view().size();
    if constexpr (std::is_same_v<Loader, HTMLFlatLoader>) {
      // The page's text goes as soon as the parser has a copy of its own, before the tree grows.
      const platform::html::HtmlDocument response =
          loader::html::utils::parse_page("result", text->view(), metadata, [&text] { text.reset(); });
      *page = Loader::load_page(response, rules, metadata);
    } else {
      *page = Loader::load_page("result", text->view(), rules, metadata);
    }
    writer->prepare(*page);
    if (Writer::SHARES_SHORT_TEXTS && size >= kLongPage) build.reserve_texts();
    // The parse tree and the walk's blocks were freed just now: merged here, not at the
    // writer's first large request, with the GIL held.
    base::merge_freed_blocks();
  }
  py::list out = writer->write(*page, build);
  {
    // The result stays out of the collector's sight while the page goes: a collection another
    // thread's allocation starts meanwhile would otherwise scan all of it, with the GIL held.
    GilRelease release;
    page.reset();
  }
  writer->show(out.ptr());
  return out;
}

py::object load_html(HTMLBaseLoader& self, py::args args, py::kwargs kwargs) {
  HeldObjects held;
  if (args.size() > 2) throw py::type_error("load() takes at most 2 positional arguments");
  py::object source;
  if (args.size() >= 1) source = args[0];
  else if (kwargs.contains("source")) source = kwargs["source"];
  else throw py::type_error("load() missing 1 required positional argument: 'source'");
  // The page's text, or an os.PathLike naming a file that holds it (a str is always the page
  // itself; bytes, which could be either, are refused).
  std::optional<PageText> page;
  // The character set of a page file (a str page is text already).
  std::string encoding;
  if (kwargs.contains("encoding") && !kwargs["encoding"].is_none()) {
    if (!PyUnicode_Check(kwargs["encoding"].ptr()))
      throw py::type_error("encoding must be str or None, not " + type_name_of(kwargs["encoding"]));
    encoding = text_to_utf8(kwargs["encoding"]);
  }
  if (is_path_object(source)) {
    const std::string path = path_from_python(source, "source");
    std::string read;
    {
      GilRelease release;
      read = HTMLBaseLoader::read_page_file(path, encoding);
    }
    page.emplace(std::move(read));
  } else if (PyUnicode_Check(source.ptr())) {
    page.emplace(source);
  } else {
    throw py::type_error("source must be str (the page) or os.PathLike (a file holding it), not " +
                         type_name_of(source));
  }
  const std::string_view text = page->view();
  py::object removed = kwargs.contains("removed_components") ? py::object(kwargs["removed_components"]) : py::object(py::none());
  py::object metadata = kwargs.contains("element_metadata") ? py::object(kwargs["element_metadata"]) : py::object(py::none());
  if (!looks_like_html(text)) throw ValueError("The provided source does not appear to be HTML.");
  if (auto* python = dynamic_cast<PyConversionLoader*>(&self))
    return python->conversion()(py::str("result"), is_path_object(source) ? py::object(utf8_to_text(text)) : source,
                                removed, metadata);
  // The nested conversion takes any false value (an empty list, say) for "no rules given".
  if (dynamic_cast<HTMLNestedLoader*>(&self) && !removed.is_none() && !truth_of(removed)) {
    removed = py::none();
  }
  std::shared_ptr<RemovedComponents> rules;
  if (!removed.is_none()) {
    if (!py::isinstance<RemovedComponents>(removed)) throw py::type_error("removed_components must be a RemovedComponents");
    rules = removed.cast<std::shared_ptr<RemovedComponents>>();
  }
  const Json metadata_json = metadata.is_none() ? Json() : to_json(metadata);
  if (dynamic_cast<HTMLFlatLoader*>(&self))
    return page_to_python<HTMLFlatLoader, FlatPageWriter>(page, rules.get(), metadata_json);
  if (dynamic_cast<HTMLNestedLoader*>(&self))
    return page_to_python<HTMLNestedLoader, NestedPageWriter>(page, rules.get(), metadata_json);
  Json result;
  {
    GilRelease release;
    result = self.load_html(std::string(text), rules.get(), metadata_json);
  }
  return release_to_python(std::move(result));
}

void bind_removed_components(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.utils.removed_components");
  py::class_<RemovedComponents, PyRemovedComponents, std::shared_ptr<RemovedComponents>> cls(
      m, "RemovedComponents", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Rules that drop whole page components: tag names, single class names, whole class values.");
  declare_constructor(cls, {}, [] { return new PyRemovedComponents(); });
  declare_method(cls, "get_partial_class", {}, [](py::object self) {
    return self.cast<const RemovedComponents&>().RemovedComponents::get_partial_class();
  });
  declare_method(cls, "get_full_class", {}, [](py::object self) {
    return self.cast<const RemovedComponents&>().RemovedComponents::get_full_class();
  });
  declare_method(cls, "get_html_tags", {}, [](py::object self) {
    return self.cast<const RemovedComponents&>().RemovedComponents::get_html_tags();
  });
  declare_static_method(
      cls, "is_removed_component", {parameter("tag"), parameter("class_"), parameter("removed_components")},
      [](std::optional<std::string> tag, std::optional<std::string> class_, py::object removed_components) {
        if (removed_components.is_none()) return false;
        auto rules = removed_components.cast<std::shared_ptr<RemovedComponents>>();
        GilRelease release;
        return RemovedComponents::is_removed_component(tag, class_, rules.get());
      });
  declare_static_method(cls, "check_list_in_substring", {parameter("message"), parameter("check_list")},
                        [](std::string message, std::vector<std::string> check_list) {
                          return RemovedComponents::check_list_in_substring(message, check_list);
                        });
  declare_replaceable_steps<loader::html::utils::RemovedComponentsStep>(cls);
  set_public_module(cls, "sorvane.loader.html.utils.removed_components");
}

void bind_string_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.utils.string_utils");
  py::class_<StringUtils> cls(m, "StringUtils", "Text helpers of the HTML loaders.");
  declare_static_method(cls, "clean_text", {parameter("text")},
                        [](std::optional<std::string> text) { return StringUtils::clean_text(text); });
  declare_static_method(cls, "remove_extension", {parameter("file_name")},
                        [](std::string file_name) { return StringUtils::remove_extension(file_name); });
  declare_static_method(cls, "append_character", {parameter("text"), parameter("new_char")},
                        [](std::string text, std::string new_char) { return StringUtils::append_character(text, new_char); });
  set_public_module(cls, "sorvane.loader.html.utils.string_utils");
}

void bind_html_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.utils.html_utils");
  declare_function(
      m, "is_html_content", {parameter("content")},
      [](std::string content) { return loader::html::utils::is_html_content(content); },
      "Whether the text holds both \"<html\" and \"</html>\", in any case.");
  declare_function(
      m, "resolve_relative_url", {parameter("url"), parameter("base_url")},
      [](std::string url, std::string base_url) { return loader::html::utils::resolve_relative_url(url, base_url); },
      "The address made absolute against an absolute page address; otherwise unchanged.");
  declare_function(
      m, "extract_html_title_tag", {parameter("metadata")},
      [](py::handle metadata) {
        // Whatever the record, the answer is a list: one title element, or none.
        try {
          HeldObjects held;
          const Json value = to_json(metadata);
          if (!value.is_object()) return py::list();
          const Json elements = model::Element::to_list_dict(
              loader::html::utils::extract_html_title_tag(model::ElementMetadata::from_json(value)));
          return py::list(
              py::module_::import("sorvane.model.element").attr("Element").attr("from_list_dict")(to_python(elements)));
        } catch (const std::exception&) {
          return py::list();
        }
      },
      "The title element of the page metadata, or an empty list without a title.");
  for (const char* name : {"is_html_content", "resolve_relative_url", "extract_html_title_tag"})
    set_public_module(m.attr(name), "sorvane.loader.html.utils.html_utils");
}

template <class Class>
void declare_html_load(Class& cls) {
  declare_method(cls, "load", {extra_positional("args"), extra_keywords("kwargs")}, &load_html, Shown{kHtmlLoadSignature},
                 "Loads the HTML text `source` through the page conversion; `loaded_elements` is ignored.\n"
                 "\n"
                 "Options:\n"
                 "    removed_components = None\n"
                 "        a RemovedComponents naming the tags and classes left out of the page\n"
                 "    element_metadata = None\n"
                 "        the metadata every element starts from; None: the page's address as its source\n");
}

void bind_loaders(py::module_& root) {
  py::module_ base = native_module(root, "loader.html.html_base_loader");
  py::class_<HTMLBaseLoader, loader::BaseLoader, std::shared_ptr<HTMLBaseLoader>> base_cls(
      base, "HTMLBaseLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Accepts HTML text and hands it to the loader's page conversion.");
  declare_constructor(base_cls,
                      {parameter("load_from_html_string")
                           .means("the page conversion, called with ('result', the HTML text, removed_components, "
                                  "element_metadata)")},
                      [](py::object conversion) {
    return static_cast<HTMLBaseLoader*>(new PyConversionLoader(std::move(conversion)));
  });
  base_cls.attr("URL_INDEX") = HTMLBaseLoader::URL_INDEX;
  base_cls.attr("CONTENT_INDEX") = HTMLBaseLoader::CONTENT_INDEX;
  declare_html_load(base_cls);
  declare_readonly_property(base_cls, "_load_from_html_string", [](HTMLBaseLoader& self) -> py::object {
    if (auto* python = dynamic_cast<PyConversionLoader*>(&self)) return python->conversion();
    const bool nested = dynamic_cast<HTMLNestedLoader*>(&self) != nullptr;
    // A function made for this object alone, named only as the refusals of its arguments name it.
    return declared_function(
        "function",
        {parameter("url"), parameter("html_content"), parameter("removed_components", py::none()),
         parameter("element_metadata", py::none())},
        [nested](std::string url, py::object html_content, py::object removed_components,
                 py::object element_metadata) {
          HeldObjects held;
          std::string html = PyBytes_Check(html_content.ptr()) ? html_content.cast<py::bytes>().cast<std::string>()
                                                                : text_to_utf8(html_content);
          // The nested conversion takes any false value for "no rules given".
          if (nested && !removed_components.is_none() && !truth_of(removed_components)) {
            removed_components = py::none();
          }
          std::shared_ptr<RemovedComponents> rules;
          if (!removed_components.is_none()) rules = removed_components.cast<std::shared_ptr<RemovedComponents>>();
          const Json metadata = element_metadata.is_none() ? Json() : to_json(element_metadata);
          Json result;
          {
            GilRelease release;
            result = nested ? HTMLNestedLoader::load_from_html_string_to_nested(url, html, rules.get(), metadata)
                            : HTMLFlatLoader::load_from_html_string(url, html, rules.get(), metadata);
          }
          return release_to_python(std::move(result));
        });
  });
  set_public_module(base_cls, "sorvane.loader.html.html_base_loader");

  py::module_ flat = native_module(root, "loader.html.flat.html_flat_loader");
  py::class_<HTMLFlatLoader, HTMLBaseLoader, PyLoader<HTMLFlatLoader>, std::shared_ptr<HTMLFlatLoader>> flat_cls(
      flat, "HTMLFlatLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a web page's HTML text into a title element and merged, tag-path labelled elements.");
  declare_constructor(flat_cls, {}, [] { return new PyLoader<HTMLFlatLoader>(); });
  declare_static_method(flat_cls, "extract_html_element",
                        {parameter("content_selector"), parameter("html_head"), parameter("removed_components")},
                        &extract_html_element, "The walk of a selection: its elements, merged by tag at every level.");
  declare_html_load(flat_cls);
  set_public_module(flat_cls, "sorvane.loader.html.flat.html_flat_loader");

  py::module_ nested = native_module(root, "loader.html.nested.html_nested_loader");
  py::class_<HTMLNestedLoader, HTMLBaseLoader, PyLoader<HTMLNestedLoader>, std::shared_ptr<HTMLNestedLoader>> nested_cls(
      nested, "HTMLNestedLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a web page's HTML text into the nested content tree of its body.");
  declare_constructor(nested_cls, {}, [] { return new PyLoader<HTMLNestedLoader>(); });
  declare_html_load(nested_cls);
  set_public_module(nested_cls, "sorvane.loader.html.nested.html_nested_loader");
}


// The dictionary helpers work on the caller's dictionary in place, so they stay on Python dicts.
void bind_dictionary_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.nested.dictionary_utils");
  py::dict ns;
  const py::object staticmethod = py::module_::import("builtins").attr("staticmethod");
  ns["add_or_skip_value"] = staticmethod(declared_function(
      "add_or_skip_value", {parameter("dictionary"), parameter("key"), parameter("value")},
      [](py::dict dictionary, py::object key, py::object value) {
        if (!value.is_none()) dictionary[key] = value;
        return dictionary;
      }));
  ns["append_value"] = staticmethod(declared_function(
      "append_value", {parameter("dictionary"), parameter("key"), parameter("value")},
      [](py::dict dictionary, py::object key, py::object value) {
        if (!dictionary.contains(key) || py::object(dictionary[key]).is_none()) {
          py::list list;
          list.append(value);
          dictionary[key] = list;
        } else {
          py::object(dictionary[key]).attr("append")(value);
        }
        return dictionary;
      }));
  ns["put_key_to_bottom"] = staticmethod(declared_function(
      "put_key_to_bottom", {parameter("dictionary"), parameter("key")}, [](py::dict dictionary, py::object key) {
        if (dictionary.contains(key)) {
          py::object value = dictionary.attr("pop")(key);
          dictionary[key] = value;
        }
        return dictionary;
      }));
  ns["__doc__"] = "In-place operations on the dictionaries of the nested content tree.";
  m.attr("DictionaryUtils") = make_class("DictionaryUtils", py::make_tuple(), ns, "sorvane.loader.html.nested.dictionary_utils");
}

void bind_base_handler(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.flat.html_flat_base_handler");
  // The process environment is changed natively; the host's copy of it (os.environ) follows.
  // The package module runs this when it is imported, not this extension.
  const auto setup = [] {
    loader::html::flat::setup_mingw_path_for_cairosvg();
    if (const char* path = std::getenv("PATH")) py::module_::import("os").attr("environ")["PATH"] = py::str(path);
  };
  declare_function(m, "setup_mingw_path_for_cairosvg", {}, setup, "Puts MINGW_BIN_PATH (when it exists) in front of PATH.");
  set_public_module(m.attr("setup_mingw_path_for_cairosvg"), "sorvane.loader.html.flat.html_flat_base_handler");
}

}  // namespace

void bind_loader_html(py::module_& root) {
  bind_removed_components(root);
  bind_string_utils(root);
  bind_html_utils(root);
  bind_loaders(root);
  bind_base_handler(root);
  bind_loader_html_handlers(root);
  bind_dictionary_utils(root);
}

}  // namespace sorvane::bindings
