// sorvane.data_generator: the data generator contract, the chunk relation generator and the
// language-model text rewrite generator. The image and anonymisation generators live in the
// optional extension modules of their feature groups.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/attachment_converters.hpp"
#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/coroutines.hpp"
#include "common/data_generator_binding.hpp"
#include "common/element_records.hpp"
#include "common/gil.hpp"
#include "common/python_steps.hpp"
#include "common/data_generator_construct.hpp"
#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_keys.hpp"
#include "common/python_truth.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"
#include "sorvane/data_generator/chunk_relation_metadata_data_generator.hpp"
#include "sorvane/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"
#include "sorvane/model/element.hpp"
#include "platform/inference/lm_request_processor.hpp"

namespace sorvane::bindings {

namespace {

using data_generator::BaseDataGenerator;
using data_generator::ChunkRelationMetadataDataGenerator;
using data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator;
using data_generator::text_rewrite_data_generator::LLMTextRewriteSettings;
namespace text_rewrite = data_generator::text_rewrite_data_generator;

// Registers the abstract base. The factory makes the PyDataGenerator form even for the base
// itself, so that native code holding a BaseDataGenerator can reach what a Python subclass
// defines.
void bind_base_data_generator(py::module_& root) {
  py::module_ m = native_module(root, "data_generator.base_data_generator");
  py::class_<BaseDataGenerator, PyDataGenerator<BaseDataGenerator>, std::shared_ptr<BaseDataGenerator>> cls(
      m, "BaseDataGenerator", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Abstract data generator: `generate(elements, **kwargs)` enriches an element list and returns "
      "it, same length and order.");
  declare_constructor(cls, {}, [] { return new PyDataGenerator<BaseDataGenerator>(); });
  // The body exists so that the name is there to be marked abstract below and so that a subclass
  // may call super().generate(...), which gives None and leaves the elements as they are.
  declare_method(
      cls, "generate", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) { return py::none(); },
      Shown{"generate(self, elements: object, **kwargs) -> object"}, "Enriches the given elements; the base does nothing.");
  bind_generate_step(cls);
  set_public_module(cls, "sorvane.data_generator.base_data_generator");
  enforce_abstract_methods(cls, {"generate"});
}

// Registers the chunk relation generator in three moves: the public `generate`, then the steps
// bind_steps adds for native code and subclasses, then a Python-side `_assign_metadata` in place
// of the one bind_steps made, because that one has to write to the caller's own records.
void bind_chunk_relation_metadata_data_generator(py::module_& root) {
  constexpr const char* MODULE = "sorvane.data_generator.chunk_relation_metadata_data_generator";
  py::module_ m = native_module(root, "data_generator.chunk_relation_metadata_data_generator");
  py::tuple fields(data_generator::CHUNK_RELATION_FIELDS.size());
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = py::str(std::string(data_generator::CHUNK_RELATION_FIELDS[i]));
  m.attr("_CHUNK_RELATION_FIELDS") = fields;

  using Class = py::class_<ChunkRelationMetadataDataGenerator, PyDataGenerator<ChunkRelationMetadataDataGenerator>,
                           BaseDataGenerator, std::shared_ptr<ChunkRelationMetadataDataGenerator>>;
  Class cls(m, "ChunkRelationMetadataDataGenerator", py::dynamic_attr(),
            "Treats every element as one chunk and writes the chunk relation keys (file_id, chunk_id, "
            "previous_chunk, next_chunk, parent_chunk, children_chunk) and `order`; a list whose first "
            "element already holds the six keys comes back untouched.");
  // The instance being constructed is looked up so that the native object is built with the class
  // name of that instance: a Python subclass passes its own name, not this one's.
  declare_constructor(cls, {}, [] {
    py::handle self = instance_under_construction();
    return construct_native<Class>(self, instance_class_name(self));
  });
  declare_method(
      cls, "generate", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self, py::object elements, py::kwargs kwargs) {
        // The call below names the class in front of `generate` to switch virtual dispatch off. A
        // subclass whose `generate` calls super().generate(...) arrives here, and a virtual call
        // would lead back to the subclass's method and recurse without end.
        auto& generator = self.cast<ChunkRelationMetadataDataGenerator&>();
        return run_generate(std::move(elements), kwargs, [&](const Json& list, const Json& options) {
          return generator.ChunkRelationMetadataDataGenerator::generate(list, options);
        }, FileIdOption::kNamesChunks);
      },
      "Returns the elements with chunk relation metadata; reads the option `file_id`.");
  // Has to run before the delattr below, which raises AttributeError when the class does not hold
  // `_assign_metadata` yet.
  bind_steps<ChunkRelationMetadataDataGenerator>(cls);
  // Ours as super() reaches it: the caller's records get the keys, the file id as the caller's
  // own object (a tuple names the chunks as the caller wrote it).
  py::delattr(cls, "_assign_metadata");
  declare_method(
      cls, "_assign_metadata", {parameter("elements"), parameter("file_id")},
      [](const ChunkRelationMetadataDataGenerator& self, py::list elements, py::object file_id) {
        HeldObjects held;
        // The native step works on converted copies, so its results have to be carried back by
        // hand. Only the relation keys and `order` are copied; other metadata of the caller's
        // records is not written.
        std::vector<model::Element> records = elements_from_records(elements);
        self.assign_metadata(records, file_id_to_json(file_id));
        // Record i belongs to elements[i], so assign_metadata must keep the number and order of
        // the records. The look-ups are dereferenced directly, which relies on it having written
        // each of these keys to each record.
        for (size_t i = 0; i < records.size(); ++i) {
          py::object metadata = elements[i].attr("metadata");
          for (std::string_view key : chunker::ChunkRelations::KEYS)
            py::setattr(metadata, py::str(key.data(), key.size()), to_python(*records[i].metadata.find(std::string(key))));
          py::setattr(metadata, "order", to_python(*records[i].metadata.find("order")));
        }
        return elements;
      });
  declare_readonly_property(cls, "logger", [](const ChunkRelationMetadataDataGenerator& self) {
    return python_logger(self.logger().name());
  });
  set_public_module(cls, MODULE);
}

// Accepts str and its subclasses only. The check comes before the cast because pybind11 would also
// turn bytes into a std::string. Passing 5 as default_model_id gives "default_model_id must be a
// string, not int"; None is refused the same way, as NoneType.
std::string text_argument(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr()))
    throw TypeError(std::string(name) + " must be a string, not " +
                    py::type::handle_of(value).attr("__name__").cast<std::string>());
  return value.cast<std::string>();
}

// None or an empty mapping: a new empty mapping.
Json mapping_setting(py::handle value) {
  // The test is on truth, not on type, so an empty list or 0 also becomes an empty mapping. A
  // value that counts as true goes on to lenient_json without a check that it is a mapping.
  if (value.is_none() || !truth_of(value)) return Json::object();
  return lenient_json(value);
}

using Processor = LLMTextRewriteDataGenerator::Processor;

// Python's class is registered for the non-const type, hence the const cast. The result shares
// ownership with the native pointer, and a processor Python already knows comes back as its
// existing object.
py::object processor_object(const Processor& processor) {
  return py::cast(std::const_pointer_cast<platform::inference::LMRequestProcessor>(processor));
}

// None fails the isinstance test and gets the TypeError. Without the test, pybind11 would cast
// None to a null pointer, and the error would surface only when the processor is used.
Processor processor_of(py::handle object) {
  if (!py::isinstance<platform::inference::LMRequestProcessor>(object))
    throw TypeError("lm_request_processor must be an LMRequestProcessor, not " +
                    py::type::handle_of(object).attr("__name__").cast<std::string>());
  return object.cast<std::shared_ptr<platform::inference::LMRequestProcessor>>();
}

// The rewrite leaves everything but the text as it was: only the text goes back to the record.
void write_text(py::handle record, const model::Element& element) {
  // Texts are compared by value and an unchanged one is not assigned, so a record that was not
  // rewritten sees no attribute write and keeps its own string object.
  py::str text = utf8_to_text(element.text);
  if (!text.equal(record.attr("text"))) record.attr("text") = text;
}

}  // namespace

// A request processor crosses as the host's LMRequestProcessor both ways.
template <>
inline constexpr bool converted_by_value<Processor> = true;
// Used when a replaced step takes or returns a processor. Unlike processor_of, `load` reports a
// wrong type by returning false and leaves the error to its caller; None counts as a wrong type
// here too.
template <>
struct Converter<Processor> {
  static std::string annotation() { return "LMRequestProcessor"; }
  static bool load(py::handle value, std::optional<Processor>& out) {
    if (!py::isinstance<platform::inference::LMRequestProcessor>(value)) return false;
    out.emplace(value.cast<std::shared_ptr<platform::inference::LMRequestProcessor>>());
    return true;
  }
};
template <>
struct HostValue<Processor> {
  static py::object of(const Processor& processor) { return processor_object(processor); }
};

// The rewrite's steps reach the object's own `_rewrite_all_elements` also when only the element
// step is replaced: ours then awaits the replacement for each element on the caller's loop, as
// the coroutines of one call expect to share it.
template <>
struct StepHost<LLMTextRewriteDataGenerator> {
  // Take a subclass that replaces only `_rewrite_element`. Asked for `_rewrite_all_elements`,
  // `replaced` is empty, the name matches and the element step has a replacement, so the last line
  // returns the bound method of the object itself. Asked for `_rewrite_element`, the first look-up
  // already succeeds. With neither replaced, the result is empty and the native step runs.
  static py::function replacement(const LLMTextRewriteDataGenerator& self, const char* name) {
    py::function replaced = replacement_of(&self, name);
    if (replaced || std::string_view(name) != "_rewrite_all_elements" || !replacement_of(&self, "_rewrite_element"))
      return replaced;
    return py::cast(&self, py::return_value_policy::reference).attr("_rewrite_all_elements");
  }
  // `self` is held by value, so the object outlives the run. The native reference is taken while
  // the GIL is still held, and `release` is destroyed before the parameter, so the GIL is back
  // when the reference to `self` is dropped.
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    LLMTextRewriteDataGenerator& owner = self.cast<LLMTextRewriteDataGenerator&>();
    GilRelease release;
    run(owner);
  }
};

namespace {

// Each answer of a replaced `_rewrite_element` gathered by ours, checked as that step's answer.
py::object checked_element_answers(py::handle answers) {
  // step_answer is called for its check alone and the element it converts to is dropped. The list
  // goes back with the objects the override returned, so their identity is kept.
  for (py::handle item : answers) step_answer<model::Element>(StepResult(py::reinterpret_borrow<py::object>(item), "_rewrite_element"));
  return py::reinterpret_borrow<py::object>(answers);
}

// The coroutine steps as Python calls them: the caller's records get the rewritten text.
void def_rewrite_steps(py::class_<LLMTextRewriteDataGenerator, PyDataGenerator<LLMTextRewriteDataGenerator>,
                                  BaseDataGenerator, std::shared_ptr<LLMTextRewriteDataGenerator>>& cls) {
  // Arguments are converted and checked in the call itself, before a coroutine is returned, so a
  // bad bound or processor raises at the call and not at the await. After that there are two ways:
  // through Python's replaced element step, or through the native rewrite.
  declare_method(
      cls, "_rewrite_all_elements",
      {parameter("elements"), parameter("lm_request_processor"), parameter("include_media_images_as_context"),
       parameter("max_concurrent_requests")},
      [](py::object self_object, py::iterable given, py::object lm_request_processor,
         py::object include_media_images_as_context, py::object max_concurrent_requests) -> py::object {
        // The shared pointer is captured by the native coroutine's function, so the generator
        // lives on when the caller drops its own reference before awaiting.
        auto self = self_object.cast<std::shared_ptr<LLMTextRewriteDataGenerator>>();
        // A list is taken as it is, so the native way returns the caller's own list object.
        // Another iterable, such as a generator, is drained into a new list that still holds the
        // caller's records.
        py::list elements(given);
        const long long bound = LLMTextRewriteDataGenerator::concurrency_bound(lenient_json(max_concurrent_requests));
        // One argument tuple is made per element, and the bound limits how many of the calls are
        // awaited together: 5 elements with a bound of 2 give 5 tuples and at most 2 awaits in
        // progress.
        if (py::function element_step = replacement_of(self.get(), "_rewrite_element")) {
          py::list arguments;
          for (py::handle element : elements)
            arguments.append(py::make_tuple(element, lm_request_processor, include_media_images_as_context));
          py::object gathered =
              bounded_gather(awaiting_step(element_step, "_rewrite_element"), std::move(arguments), bound);
          return chained_coroutine(py::cpp_function([gathered] { return gathered; }),
                                   py::cpp_function(&checked_element_answers));
        }
        // Only the native way needs a real LMRequestProcessor. A replaced element step, handled
        // above, receives whatever object the caller passed, without this check.
        const Processor processor = processor_of(lm_request_processor);
        const bool include = truth_of(include_media_images_as_context);
        // Converting reads Python objects and so needs the GIL. It happens here, once, and the
        // rewrite then works on these native copies alone.
        auto records = std::make_shared<std::vector<model::Element>>(elements_from_records(elements));
        return native_coroutine(py::cpp_function([self, records, elements, processor, include, bound]() {
          std::vector<model::Element> rewritten;
          {
            // The requests can take long and may need the GIL themselves, to read an API key, so
            // it is given up meanwhile. The inner scope ends before the records are written, which
            // needs it again.
            GilRelease release;
            rewritten = self->rewrite_all_elements(*records, processor, include, bound).value;
          }
          // Results are matched to records by index, which relies on rewrite_all_elements
          // returning them in input order.
          for (size_t i = 0; i < rewritten.size(); ++i) write_text(elements[i], rewritten[i]);
          return elements;
        }));
      },
      "A coroutine: rewrites the elements' text in place, at most max_concurrent_requests requests at once, and "
      "returns the elements in input order.");
  declare_method(
      cls, "_rewrite_element",
      {parameter("element"), parameter("lm_request_processor"), parameter("include_media_images_as_context")},
      [](py::object self_object, py::object element, py::object lm_request_processor,
         py::object include_media_images_as_context) {
        auto self = self_object.cast<std::shared_ptr<LLMTextRewriteDataGenerator>>();
        const Processor processor = processor_of(lm_request_processor);
        const bool include = truth_of(include_media_images_as_context);
        // As in the step above, the element is copied to native form under the GIL and the copy is
        // rewritten without it. The caller's own record is then updated and returned, not a new
        // one.
        auto native = std::make_shared<model::Element>(element_from_record(element));
        return native_coroutine(py::cpp_function([self, native, element, processor, include]() {
          std::optional<model::Element> rewritten;
          {
            GilRelease release;
            rewritten.emplace(self->rewrite_element(*native, processor, include).value);
          }
          write_text(element, *rewritten);
          return element;
        }));
      },
      "A coroutine: sends the element's text (and, when asked, its images) to the model and returns the element "
      "with the rewritten text; a failed request or an empty answer leaves the text as it was.");
}

// Registers the rewrite generator. The order counts: bind_steps first puts native forms of the
// steps on the class, and three of them are then deleted and declared again in the form Python
// callers expect, two as coroutines and one as a static method. Moving a delattr ahead of
// bind_steps would raise AttributeError.
void bind_text_rewrite_data_generator(py::module_& root) {
  constexpr const char* MODULE = "sorvane.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator";
  py::module_ m = native_module(root, "data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator");
  m.attr("DEFAULT_MODEL_ID") = text_rewrite::DEFAULT_MODEL_ID;
  m.attr("DEFAULT_SYSTEM_PROMPT") = text_rewrite::DEFAULT_SYSTEM_PROMPT;
  m.attr("DEFAULT_USER_PROMPT") = text_rewrite::DEFAULT_USER_PROMPT;
  m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = text_rewrite::DEFAULT_MAX_CONCURRENT_REQUESTS;

  using Class = py::class_<LLMTextRewriteDataGenerator, PyDataGenerator<LLMTextRewriteDataGenerator>, BaseDataGenerator,
                           std::shared_ptr<LLMTextRewriteDataGenerator>>;
  Class cls(m, "LLMTextRewriteDataGenerator", py::dynamic_attr(),
            "Rewrites the text of selected elements through a language model (noise removed, reading order, "
            "Markdown tables), with the element's images as context; an element whose request fails keeps "
            "its text. One request processor per configuration, built on first use and cached.");
  declare_constructor(
      cls,
      {parameter("model_api_keys", py::none()).means("the API key of each model, by model id; None: none"),
       parameter("default_model_id", text_rewrite::DEFAULT_MODEL_ID)
           .means("the model a rewrite uses when the call names none"),
       parameter("default_system_prompt", text_rewrite::DEFAULT_SYSTEM_PROMPT)
           .means("the system prompt when the call gives none"),
       parameter("default_user_prompt", text_rewrite::DEFAULT_USER_PROMPT)
           .means("the user prompt, with the element's text put in, when the call gives none"),
       parameter("default_text_rewrite_enabled", true)
           .means("whether elements are rewritten when the call does not say"),
       parameter("default_structures_to_rewrite", py::none())
           .means("the element structures rewritten when the call does not say; None: every structure"),
       parameter("default_hyperparameters", py::none())
           .means("the model's sampling settings (temperature, ...) when the call gives none; None: none"),
       parameter("default_retry_config", py::none())
           .means("the retry policy of a model request when the call gives none; None: the default policy"),
       parameter("default_include_media_images_as_context", true)
           .means("whether an element's images go with its text to the model when the call does not say"),
       parameter("max_concurrent_requests", text_rewrite::DEFAULT_MAX_CONCURRENT_REQUESTS)
           .means("how many model requests run at once, at least 1")},
      [](std::optional<MappingArgument> model_api_keys, py::object default_model_id,
         py::object default_system_prompt, py::object default_user_prompt, py::object default_text_rewrite_enabled,
         py::object default_structures_to_rewrite, py::object default_hyperparameters, py::object default_retry_config,
         py::object default_include_media_images_as_context, py::object max_concurrent_requests) {
        LLMTextRewriteSettings settings;
        // The setting keeps the value as it was given. concurrency_bound is called below only for
        // its check, its result being dropped, so the property `default_max_concurrent_requests`
        // later shows what the caller passed.
        settings.max_concurrent_requests = lenient_json(max_concurrent_requests);
        // The bound is checked before anything else is taken.
        LLMTextRewriteDataGenerator::concurrency_bound(settings.max_concurrent_requests);
        settings.default_model_id = text_argument(default_model_id, "default_model_id");
        settings.default_system_prompt = text_argument(default_system_prompt, "default_system_prompt");
        settings.default_user_prompt = text_argument(default_user_prompt, "default_user_prompt");
        settings.default_text_rewrite_enabled = truth_of(default_text_rewrite_enabled);
        // Does not go through mapping_setting, since None has a meaning of its own here, every
        // structure, and must not turn into an empty value.
        settings.default_structures_to_rewrite = lenient_json(default_structures_to_rewrite);
        settings.default_hyperparameters = mapping_setting(default_hyperparameters);
        settings.default_retry_config = mapping_setting(default_retry_config);
        settings.default_include_media_images_as_context = truth_of(default_include_media_images_as_context);
        py::handle self = instance_under_construction();
        // The unique_ptr owns the new object while the attribute writes below may still throw a
        // Python error; release() passes it to pybind11 only once they have succeeded. The native
        // key map stays empty because the keys are kept on the Python object.
        std::unique_ptr<LLMTextRewriteDataGenerator> made(construct_native<Class>(
            self, std::move(settings), std::map<std::string, std::string>{}, instance_class_name(self)));
        // Set before the look-up is made from `self`, so the attribute is there by the time a
        // processor build asks for a key. The class needs py::dynamic_attr to hold it.
        self.attr("model_api_keys") = api_key_dict(model_api_keys);
        made->set_api_key_lookup(api_key_lookup_of(self));
        return made.release();
      });
  declare_method(
      cls, "generate", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self, py::object elements, py::kwargs kwargs) {
        // Names the class for the same reason as the chunk relation generator:
        // super().generate(...) from a subclass must run this code and not come back to the
        // subclass.
        auto& generator = self.cast<LLMTextRewriteDataGenerator&>();
        return run_generate(std::move(elements), kwargs, [&](const Json& list, const Json& options) {
          return generator.LLMTextRewriteDataGenerator::generate(list, options);
        });
      },
      "Returns the elements with the selected ones rewritten. Options: text_rewrite_enabled, "
      "structures_to_rewrite, model_id, system_prompt, user_prompt, default_hyperparameters, retry_config, "
      "include_media_images_as_context, max_concurrent_requests.");
  bind_steps<LLMTextRewriteDataGenerator>(cls);
  // The key's step is a static method of the class, as callers reach it through the class.
  declare_static_method(
      cls, "_create_processor_key",
      {parameter("model_id"), parameter("system_prompt"), parameter("user_prompt"), parameter("retry_config"),
       parameter("default_hyperparameters")},
      [](std::string model_id, std::string system_prompt, std::string user_prompt, py::object retry_config,
         py::object default_hyperparameters) {
        // The two mappings go straight to lenient_json, without mapping_setting, so None is not
        // turned into an empty mapping here as it is in the constructor.
        return LLMTextRewriteDataGenerator::create_processor_key(model_id, system_prompt, user_prompt,
                                                                 lenient_json(retry_config),
                                                                 lenient_json(default_hyperparameters));
      });
  declare_readonly_property(cls, "_lm_request_processors", [](const LLMTextRewriteDataGenerator& self) {
    // The cache's lock may be held by a build that waits for the GIL (to read an API key).
    std::map<std::string, std::shared_ptr<const platform::inference::LMRequestProcessor>> processors;
    {
      GilRelease release;
      processors = self.cached_processors();
    }
    // The dict is a snapshot: adding or removing entries leaves the native cache as it is. The
    // processors in it are shared, though, so a change to one of them is a change to the cached
    // one.
    py::dict out;
    for (const auto& [key, processor] : processors)
      out[utf8_to_text(key)] = py::cast(std::const_pointer_cast<platform::inference::LMRequestProcessor>(processor));
    return out;
  });
  // The coroutine steps as Python calls them, where the class lists them.
  py::delattr(cls, "_rewrite_all_elements");
  py::delattr(cls, "_rewrite_element");
  // Both names must be gone by now. Assigning to a name the class still held would keep its old
  // place in the class dict, while a deleted name is added at the end.
  def_rewrite_steps(cls);
  // A static method of the class, as callers reach it through the class; declared again after
  // the coroutine steps, where the class lists it.
  py::delattr(cls, "_build_media_image_context");
  declare_static_method(
      cls, "_build_media_image_context", {parameter("element")},
      [](py::handle element) -> py::object {
        // The element is read into a native copy and is not changed. An empty optional becomes
        // None, so callers can tell "no images" by an `is None` test.
        auto attachments = LLMTextRewriteDataGenerator::build_media_image_context(model::Element::from_dict(to_json(element)));
        if (!attachments) return py::none();
        return py::cast(std::move(*attachments));
      },
      "The element's image media as attachments, in media order; None when it has none.");
  // Makes one read-only property from a function that picks a field. `read` is captured by value
  // because the getter lives as long as the class, long after this function has returned.
  auto setting = [&](const char* name, auto read) {
    declare_readonly_property(cls, name, [read](const LLMTextRewriteDataGenerator& self) { return to_python(read(self.settings())); });
  };
  setting("default_model_id", [](const LLMTextRewriteSettings& s) { return Json(s.default_model_id); });
  setting("default_system_prompt", [](const LLMTextRewriteSettings& s) { return Json(s.default_system_prompt); });
  setting("default_user_prompt", [](const LLMTextRewriteSettings& s) { return Json(s.default_user_prompt); });
  setting("default_text_rewrite_enabled", [](const LLMTextRewriteSettings& s) { return s.default_text_rewrite_enabled; });
  setting("default_structures_to_rewrite", [](const LLMTextRewriteSettings& s) { return s.default_structures_to_rewrite; });
  // Shows the stored form: a generator constructed with None here, or for the retry policy, reads
  // back an empty mapping, while `default_structures_to_rewrite` is stored without that step.
  setting("default_hyperparameters", [](const LLMTextRewriteSettings& s) { return s.default_hyperparameters; });
  setting("default_retry_config", [](const LLMTextRewriteSettings& s) { return s.default_retry_config; });
  setting("default_include_media_images_as_context",
          [](const LLMTextRewriteSettings& s) { return s.default_include_media_images_as_context; });
  // The property has the prefix `default_`, but the constructor's parameter and the settings field
  // are both called max_concurrent_requests.
  setting("default_max_concurrent_requests", [](const LLMTextRewriteSettings& s) { return s.max_concurrent_requests; });
  declare_readonly_property(cls, "logger", [](const LLMTextRewriteDataGenerator& self) { return python_logger(self.logger().name()); });
  set_public_module(cls, MODULE);
}

}  // namespace

// The base must be bound first: pybind11 refuses to register a class whose base type it does not
// know yet, and both other generators name BaseDataGenerator as theirs. Those two do not depend on
// each other's order.
void bind_data_generator(py::module_& root) {
  bind_base_data_generator(root);
  bind_chunk_relation_metadata_data_generator(root);
  bind_text_rewrite_data_generator(root);
}

}  // namespace sorvane::bindings
