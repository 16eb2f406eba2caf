#pragma once
// Binding of loaders: a trampoline that lets Python subclasses implement the contract (and take
// part in cache keys), the call of a subclass's own `load`, the Python signature of `load`, and
// ownership of loaders held by pipelines.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/bound_call.hpp"
#include "common/class_name_scope.hpp"
#include "common/collector_hiding.hpp"
#include "common/contract_steps.hpp"
#include "common/errors.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/python_element_list.hpp"
#include "common/python_override.hpp"
#include "common/record_class.hpp"
#include "common/stable_value_adapter.hpp"
#include "common/table_element_list.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Named options of a load call as one JSON object (loaders ignore options they do not know).
// Options without a JSON form (a combiner function, say) travel as binary data holding their
// type name; a native step that needs the caller's own value (the merge's combiner) finds it
// among the caller's options that the load's options carry.
inline Json loader_options_to_json(const py::dict& options) { return call_options_to_json(options); }

// Whether `Loader` takes the caller's options itself (its own `load_with`), rather than the
// base's, which hands their JSON to the virtual `load`.
template <class Loader>
inline constexpr bool kTakesCallOptions =
    !std::is_same_v<decltype(&Loader::load_with), decltype(&loader::BaseLoader::load_with)>;

// The class's own load (never a Python subclass's) with the options as the caller gave them.
template <class Loader>
Json own_load(Loader& self, const std::string& source, const Json& loaded_elements, const model::CallOptions& options) {
  if constexpr (kTakesCallOptions<Loader>) return self.Loader::load_with(source, loaded_elements, options);
  else return self.Loader::load(source, loaded_elements, options.json());
}

template <class Base>
class PyLoader : public Base {
 public:
  using Base::Base;

  // A subclass's own load is called as the step `load`; the base's does nothing.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override {
    if constexpr (std::is_abstract_v<Base>) return nullptr;
    else return Base::load(source, loaded_elements, options);
  }

  std::string type_name() const override {
    if (const std::string* known = ClassNameScope<loader::BaseLoader>::of(*this)) return *known;
    GilAcquire gil;
    return type_name_of(py::cast(static_cast<const Base*>(this)));
  }

  loader::AttributeMap attribute_map() const override {
    loader::AttributeMap out;
    if constexpr (!std::is_abstract_v<Base>) out = Base::attribute_map();
    GilAcquire gil;
    py::object self = py::cast(static_cast<const Base*>(this));
    for (auto& entry : python_attribute_map(self)) out.push_back(std::move(entry));
    return out;
  }
};

// A subclass's own `load`, called as `load(source=..., loaded_elements=..., **options)` with the
// caller's own option values (a source or list of the caller's is not overridden by them).
inline py::object call_python_load(const py::function& load, const std::string& source, const Json& loaded_elements,
                                   const model::CallOptions& options) {
  py::dict kwargs;
  kwargs["source"] = utf8_to_text(source);
  kwargs["loaded_elements"] = to_python(loaded_elements);
  for (auto [key, value] : python_options(options))
    if (!kwargs.contains(key)) kwargs[key] = value;
  return load(**kwargs);
}

// Binds the contract's `load` of the Python class `cls` to a subclass's own.
inline void bind_load_step(py::handle cls) {
  bind_contract_step<&loader::BaseLoader::load_with, &call_python_load, &element_list_answer>(cls);
}

// Whether the Python class of `loader` replaces its `load`: the answer the loader remembers.
inline bool load_replaced(const loader::BaseLoader& loader) {
  return common::step_replaced<&loader::BaseLoader::load_with>(loader);
}

// The loader behind a Python object, keeping the Python object alive while the core holds it.
inline std::shared_ptr<loader::BaseLoader> hold_loader(py::object loader) {
  return hold_native<loader::BaseLoader>(std::move(loader));
}

// How help() shows the load operation of the native loaders.
inline constexpr const char* kLoadSignature =
    "load(self, source: Union[str, bytes, os.PathLike], loaded_elements: Optional[list] = None, **kwargs) -> list";

// A loader that can hand its elements over one at a time (and reads no earlier elements).
template <class Loader>
concept StreamingLoader = requires(Loader& loader, const std::string& source, const Json& options,
                                   const loader::ElementSink& sink) {
  loader.Loader::load_each(source, options, sink);
};

// A loader whose one table element can be had in parts (load_table), for the binding to write
// its cells as Python values straight from the table.
template <class Loader>
concept TableLoader = requires(const Loader& loader, const std::string& source, const Json& options) {
  loader.Loader::load_table(source, options);
};

// The same for a loader whose elements are all tables, had in parts as a list (load_tables).
template <class Loader>
concept TablesLoader = requires(const Loader& loader, const std::string& source, const Json& options) {
  loader.Loader::load_tables(source, options);
};

enum class SourceRule {
  Required,           // a plain required argument (TypeError when missing)
  ExtensionChecked,   // read as the extension check reads it (KeyError('source') when missing)
};
enum class LoadedElements { Ignored, Read };

// Binds `load(source, loaded_elements=None, **options)` of a native loader. The call runs the
// class's own implementation (not a Python override) without the GIL.
template <class Loader, class PyClass>
// `doc` says what the class's load does and the options it reads.
void def_load(PyClass& cls, SourceRule source_rule, LoadedElements loaded_rule,
              const char* doc = "Loads the source into an element list.") {
  declare_method(
      cls, "load", {extra_positional("args"), extra_keywords("kwargs")},
      [source_rule, loaded_rule](Loader& self, py::args args, py::kwargs kwargs) -> py::object {
        HeldObjects held;
        if (args.size() > 2) throw py::type_error("load() takes at most 2 positional arguments");
        py::object source;
        if (args.size() >= 1) source = args[0];
        else if (kwargs.contains("source")) source = kwargs["source"];
        else if (source_rule == SourceRule::ExtensionChecked) throw KeyError("source");
        else throw py::type_error("load() missing 1 required positional argument: 'source'");
        const std::string source_text = path_from_python(source, "source");
        py::object loaded = py::none();
        if (args.size() == 2) loaded = args[1];
        else if (kwargs.contains("loaded_elements")) loaded = kwargs["loaded_elements"];
        py::dict options;
        for (auto [key, value] : kwargs)
          if (!py::str(key).equal(py::str("source")) && !py::str(key).equal(py::str("loaded_elements")))
            options[key] = value;
        const Json options_json = loader_options_to_json(options);
        const Json loaded_json = loaded_rule == LoadedElements::Read ? to_json(loaded) : Json();
        const model::CallOptions given = call_options(options_json, options);
        // The load names its logger after the instance's class.
        const std::string class_name = type_name_of(py::cast(&self));
        const ClassNameScope<loader::BaseLoader> naming(self, class_name);
        return naming_memory_errors(class_name + ".load()", source, [&]() -> py::object {
          if constexpr (StreamingLoader<Loader>) {
            if (loaded_rule == LoadedElements::Ignored) {
              PythonElementList elements;
              {
                GilRelease release;
                self.Loader::load_each(source_text, options_json, elements.sink());
                elements.loaded();
              }
              return elements.finish();
            }
          }
          if constexpr (TableLoader<Loader>) {
            using Element = decltype(self.Loader::load_table(source_text, given.json()));
            std::unique_ptr<Element> element;
            {
              GilRelease release;
              element = std::make_unique<Element>(self.Loader::load_table(source_text, given.json()));
            }
            TableElementList out(1);
            out.set(0, std::move(element->metadata), element->text, element->table);
            {
              // The table is freed without the GIL, the result still out of the collector's sight:
              // a collection another thread's allocation starts meanwhile would scan all of it.
              GilRelease release;
              element.reset();
            }
            out.show();
            return std::move(out.list());
          }
          if constexpr (TablesLoader<Loader>) {
            // A loader whose steps a subclass replaces gives no parts: it loads as any other.
            decltype(self.Loader::load_tables(source_text, given.json())) elements;
            {
              GilRelease release;
              elements = self.Loader::load_tables(source_text, given.json());
            }
            if (elements) {
              TableElementList out(elements->size());
              for (size_t i = 0; i < elements->size(); ++i)
                out.set(i, std::move((*elements)[i].metadata), (*elements)[i].text, (*elements)[i].table);
              {
                GilRelease release;  // as above
                elements.reset();
              }
              out.show();
              return std::move(out.list());
            }
          }
          Json result;
          {
            GilRelease release;
            result = own_load<Loader>(self, source_text, loaded_json, given);
          }
          return release_to_python(std::move(result));
        });
      },
      Shown{kLoadSignature}, doc);
}

}  // namespace sorvane::bindings
