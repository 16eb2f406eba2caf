// The extension module of the optional feature group "image", sorvane._native_image: the image
// caption generators. It builds on the main extension, whose classes (the data generator
// contract, the converter contract, the element records) it uses, and shares its logging and
// error translation.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/coroutines.hpp"
#include "common/data_generator_binding.hpp"
#include "common/data_generator_construct.hpp"
#include "common/element_answers.hpp"
#include "common/element_records.hpp"
#include "common/argument_errors.hpp"
#include "common/errors.hpp"
#include "common/held_objects.hpp"
#include "common/image_to_caption_binding.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/log_sink.hpp"
#include "common/modules.hpp"
#include "common/public_surface.hpp"
#include "common/python_keys.hpp"
#include "common/python_steps.hpp"
#include "common/python_truth.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/data_generator/image_data_generator/image_caption_data_generator.hpp"
#include "sorvane/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"

namespace sorvane::bindings {

namespace {

namespace mm = platform::multimodal;
using data_generator::BaseDataGenerator;
using data_generator::image_data_generator::CaptionOptions;
using data_generator::image_data_generator::ImageCaptionDataGenerator;
using data_generator::image_data_generator::ImageCaptionStep;
using data_generator::image_data_generator::ImageFormatFunc;
using data_generator::image_data_generator::MultiModelImageCaptionDataGenerator;
using data_generator::image_data_generator::PageImageMapping;
using data_generator::image_data_generator::PageTextMapping;
using model::Element;

// Goes through the dict form, so Python receives a new record of the main extension's class.
// Changes made to that record don't flow back into `element`; a step has to return what it wants
// kept.
py::object python_element(const Element& element) {
  return py::module_::import("sorvane._native.model.element").attr("Element").attr("from_dict")(to_python(element.to_dict()));
}

Element native_element(py::handle record) { return Element::from_dict(to_json(record)); }

// The host's format function as the core's; it is called with the GIL taken. The host's own
// object stays reachable, so a Python step handed the function gets that very object.
struct PythonFormatFunc {
  // Copies of the functor share one Holder, so copying the std::function touches a shared_ptr
  // count and no Python reference count, and can be done without the GIL. The last copy may go
  // away on a thread that doesn't hold the GIL, which is why the destructor takes it.
  struct Holder {
    py::object function;
    ~Holder() {
      GilAcquire gil;
      // Drops the reference in the body, while `gil` is still held. The member's own destructor
      // runs after the lock is given back and then finds an empty object, with no reference count
      // left to change.
      function = py::object();
    }
  };
  std::shared_ptr<Holder> holder;

  std::string operator()(const std::string& caption_text, const Element& element) const {
    GilAcquire gil;
    return call_host([&] {
      py::object text = holder->function(py::str(caption_text), python_element(element));
      // pybind11 would turn bytes into a std::string too, so the type is checked before the cast.
      // A function that returns None, say, raises a TypeError ending in "not NoneType".
      if (!PyUnicode_Check(text.ptr()))
        throw TypeError("image_format_func must return a string, not " +
                        py::type::handle_of(text).attr("__name__").cast<std::string>());
      return text.cast<std::string>();
    });
  }
};

// None becomes an empty std::function, which `format_func_object` maps back to None. Whether the
// object is callable isn't checked here; `Converter<ImageFormatFunc>::load` does that before it
// calls this. The caller must hold the GIL, as a reference count is raised.
ImageFormatFunc format_func_of(py::handle function) {
  if (function.is_none()) return {};
  PythonFormatFunc out{std::make_shared<PythonFormatFunc::Holder>()};
  out.holder->function = py::reinterpret_borrow<py::object>(function);
  return out;
}

// The format function as a Python object: the host's own, None, or a native one wrapped.
py::object format_func_object(const ImageFormatFunc& function) {
  if (!function) return py::none();
  // `target` matches the exact stored type, so this finds functions that came through
  // `format_func_of` and returns the object they hold. A callable that crosses back and forth
  // several times keeps its identity and isn't wrapped again each time.
  if (const auto* python = function.target<PythonFormatFunc>()) return python->holder->function;
  return declared_function("function", {parameter("arg0"), parameter("arg1")},
                           [function](std::string caption_text, py::handle element) {
                             return function(caption_text, native_element(element));
                           });
}

}  // namespace

// A format function crosses as the host's own callable (or None) both ways.
template <>
inline constexpr bool converted_by_value<ImageFormatFunc> = true;
template <>
struct Converter<ImageFormatFunc> {
  static std::string annotation() { return "Optional[Callable[[str, Element], str]]"; }
  static bool load(py::handle value, std::optional<ImageFormatFunc>& out) {
    if (!value.is_none() && !PyCallable_Check(value.ptr())) return false;
    out.emplace(format_func_of(value));
    return true;
  }
};
template <>
struct HostValue<ImageFormatFunc> {
  static py::object of(const ImageFormatFunc& function) { return format_func_object(function); }
};

namespace {

// A missing option and an explicit None both give an empty function. The callable is picked out of
// the keyword arguments here because `generate` takes it as an argument of its own, beside the
// JSON options.
ImageFormatFunc format_func_option(const py::kwargs& kwargs) {
  return kwargs.contains("image_format_func") ? format_func_of(kwargs["image_format_func"]) : ImageFormatFunc();
}

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// A mapping from page number to page text (or picture) that a caller or a step gave, `name`
// (the argument or the step) named in its refusal.
std::map<Json, std::string> page_mapping_of(py::handle mapping, const std::string& name) {
  // Takes dict and its subclasses; other mapping types are refused. Values are checked one by one,
  // so {1: b"x"} given as `page_text_mapping` ends in "page_text_mapping must be dict[int, str],
  // not dict[int, bytes]". An empty dict gives an empty map.
  if (!PyDict_Check(mapping.ptr())) throw TypeError(name + " must be dict[int, str], not " + type_name(mapping));
  std::map<Json, std::string> out;
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) {
    if (!PyUnicode_Check(value.ptr()))
      throw TypeError(name + " must be dict[int, str], not dict[" + type_name(key) + ", " + type_name(value) + "]");
    Json page;
    try {
      page = to_json(key);
    } catch (const py::type_error& error) {
      // Rethrown with the argument or step name in front, so the caller learns which mapping held
      // the key.
      throw TypeError(name + ": " + error.what());
    }
    out[std::move(page)] = text_to_utf8(value);
  }
  return out;
}

// Whether a step's answer is the two page mappings, of page texts and of page pictures.
bool is_page_mapping_pair(py::handle answer) {
  // Wants an exact pair: a list of two dicts or a tuple of three fails. Empty dicts pass, as they
  // hold no value to object to. Keys aren't looked at here; `page_mapping_of` deals with them when
  // the answer is converted.
  if (!PyTuple_Check(answer.ptr()) || PyTuple_GET_SIZE(answer.ptr()) != 2) return false;
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* mapping = PyTuple_GET_ITEM(answer.ptr(), i);
    if (!PyDict_Check(mapping)) return false;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping))
      if (!PyUnicode_Check(value.ptr())) return false;
  }
  return true;
}

py::dict page_mapping_to_python(const std::map<Json, std::string>& mapping) {
  py::dict out;
  for (const auto& [key, value] : mapping) out[to_python(key)] = py::str(value);
  return out;
}

// A converter written in Python reaches the core inside an adapter; unwrapping it gives callers
// the underlying object. A native converter is cast with its shared_ptr, so the Python object
// shares ownership with the generator.
py::object converter_object(const std::shared_ptr<mm::BaseImageToCaption>& converter) {
  if (auto* wrapped = dynamic_cast<PythonObjectImageToCaption*>(converter.get())) return wrapped->object();
  return py::cast(converter);
}

}  // namespace

// The two page mappings a replaced `_get_page_data` answers, each of page number to text.
template <>
std::pair<PageTextMapping, PageImageMapping> step_answer<std::pair<PageTextMapping, PageImageMapping>>(
    const StepResult& maps) {
  // The shape is tested for the whole pair first, so a wrong one is refused with the full expected
  // type. After that `page_mapping_of` can still refuse a key, and it's given the step's name so
  // that the error points at the override.
  if (!is_page_mapping_pair(maps)) maps.refuse("tuple[dict[int, str], dict[int, str]]");
  return {page_mapping_of(PyTuple_GET_ITEM(maps.ptr(), 0), maps.step()),
          page_mapping_of(PyTuple_GET_ITEM(maps.ptr(), 1), maps.step())};
}

// The caption options a replaced `_create_image_caption_metadata` answers, passed to the
// converter by name: each key is the name of one, each value a plain value (one without a JSON
// form is refused here, as the step's answer, instead of failing on its way to the converter).
template <>
CaptionOptions step_answer<CaptionOptions>(const StepResult& options) {
  if (!PyDict_Check(options.ptr())) options.refuse("dict");
  // Keys must be strings because the options are later unpacked as keyword arguments of the
  // converter's `convert`. An answer of {1: "a"} is refused as dict[int, str]; an empty dict
  // passes.
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(options))
    if (!PyUnicode_Check(key.ptr())) options.refuse("dict[" + type_name(key) + ", " + type_name(value) + "]", "dict[str, Any]");
  HeldObjects::Pause plain;
  return {step_answer<Json>(options)};
}

template <>
inline constexpr bool converted_by_value<CaptionOptions> = true;
template <>
struct Converter<CaptionOptions> {
  static std::string annotation() { return "dict[str, Any]"; }
};
template <>
struct HostValue<CaptionOptions> {
  static py::object of(const CaptionOptions& options) { return to_python(options.value); }
};

namespace {

// Runs a Python subclass's replacement steps when the core calls `process_all_images`. That call
// is synchronous while the Python steps are coroutines, so a replacement is driven to its end
// here. Calls that come from Python through the bound `_process_all_images` use `replacement`
// instead and await the step on the caller's loop.
class PyImageCaptionDataGenerator : public PyDataGenerator<ImageCaptionDataGenerator> {
 public:
  using Base = ImageCaptionDataGenerator;
  using PyDataGenerator<Base>::PyDataGenerator;

  // The class's own `_process_all_images` awaits an overridden `_process_image_element`.
  std::vector<Element> process_all_images(const std::vector<Element>& image_elements, const PageTextMapping& page_text,
                                          const PageImageMapping& page_images, const ImageFormatFunc& image_format_func,
                                          long long element_processing_limit,
                                          bool use_image_text_as_context) const override {
    // The answer is the replaced step's: the whole list, or one element per image gathered by
    // the class's own `_process_all_images`.
    auto through_python = [&](StepMethod& method) {
      // One call serves both cases. If the subclass overrides `_process_all_images`, this runs the
      // override; if it overrides just `_process_image_element`, it runs the bound method from
      // `def_image_steps`, which finds that override and gathers it over the images.
      py::object coroutine = py::cast(self()).attr("_process_all_images")(
          element_records(image_elements), page_mapping_to_python(page_text), page_mapping_to_python(page_images),
          format_func_object(image_format_func), element_processing_limit, use_image_text_as_context);
      StepResult answer(run_coroutine(awaitable_answer(std::move(coroutine), method.name())), method.name());
      const char* whole_list = PythonSteps<ImageCaptionStep>::name(ImageCaptionStep::kProcessAllImages);
      // Compares text, not pointers, since the two names may be separate strings. A replaced
      // `_process_all_images` answers with one whole list, whereas the gathered per-image step
      // gives one answer for each image.
      if (std::string_view(method.name()) == whole_list) return elements_from_answer(answer);
      return elements_from_each_answer(answer, method.name());
    };
    // The replacement of the whole step wins; the per-image step is asked about only when the
    // whole step is native, and the core's own loop runs when neither is replaced. `Base::` makes
    // that last call non-virtual, so it can't land in this override again.
    return steps_.call(self(), ImageCaptionStep::kProcessAllImages, through_python, [&] {
      return steps_.call(self(), ImageCaptionStep::kProcessImageElement, through_python, [&] {
        return Base::process_all_images(image_elements, page_text, page_images, image_format_func,
                                        element_processing_limit, use_image_text_as_context);
      });
    });
  }

 // The subclass's method replacing `step`, or a null function when it leaves the step to us.
  py::function replacement(ImageCaptionStep step) const {
    // Uses `call` as a pure lookup: the first callback returns the method it was handed in place
    // of running it, and the second returns an empty function that tests false.
    return steps_.call(
        self(), step, [](StepMethod& method) -> py::function { return method; }, [] { return py::function(); });
  }

 private:
  const Base* self() const { return this; }
  mutable PythonSteps<ImageCaptionStep> steps_;
};

// The records of what the core made of `records`: the caller's own record where an element came
// back unchanged.
py::list result_records(const py::list& records, const std::vector<Element>& given, const std::vector<Element>& made) {
  // Pairs the lists by position, so `made` must have no more entries than `given` and `records`.
  // Equality is judged on the dict forms: if the core changed just the second of three images, the
  // caller gets back records 0 and 2 themselves and a new record at index 1.
  py::list out;
  for (size_t i = 0; i < made.size(); ++i)
    out.append(made[i].to_dict() == given[i].to_dict() ? py::object(records[i]) : element_record(made[i]));
  return out;
}

// Binds the two steps that are coroutines in Python. On the native path the arguments are
// converted as soon as the method is called, so a wrong mapping raises at the call and not at the
// `await`. The page mappings go on unconverted when a Python image step takes over.
void def_image_steps(py::class_<ImageCaptionDataGenerator, PyImageCaptionDataGenerator, BaseDataGenerator,
                                std::shared_ptr<ImageCaptionDataGenerator>>& cls) {
  declare_method(
      cls, "_process_all_images",
      {parameter("image_elements"), parameter("page_text_mapping"), parameter("full_page_image_mapping"),
       parameter("image_format_func", py::none()),
       parameter("element_processing_limit", ImageCaptionDataGenerator::DEFAULT_ELEMENT_PROCESSING_LIMIT),
       parameter("use_image_text_as_context", false)},
      [](py::object self_object, py::iterable given, py::handle page_text_mapping, py::handle full_page_image_mapping,
         py::object image_format_func, py::object element_processing_limit,
         py::object use_image_text_as_context) -> py::object {
        auto self = self_object.cast<std::shared_ptr<ImageCaptionDataGenerator>>();
        // Gathers the input once: a generator can be read a single time, while the records are
        // needed again after captioning to hand unchanged ones back.
        py::list records(given);
        // None or a value not above 0 runs with the default: a bound of 0 would wait forever.
        const long long limit = ImageCaptionDataGenerator::resolve_processing_limit(lenient_json(element_processing_limit));
        // A Python subclass's own image step is awaited here, on the caller's loop.
        py::function image_step;
        if (const auto* hosted = dynamic_cast<const PyImageCaptionDataGenerator*>(self.get()))
          image_step = hosted->replacement(ImageCaptionStep::kProcessImageElement);
        if (image_step) {
          // One tuple per record, in the parameter order of `_process_image_element`. The caller's
          // objects are passed on as they came, so the override sees the original records,
          // mappings and callable.
          py::list arguments;
          for (py::handle record : records)
            arguments.append(py::make_tuple(record, page_text_mapping, full_page_image_mapping, image_format_func,
                                            use_image_text_as_context));
          return bounded_gather(awaiting_step(image_step, "_process_image_element"), std::move(arguments), limit);
        }
        auto images = std::make_shared<const std::vector<Element>>(elements_from_records(records));
        auto page_text = std::make_shared<const PageTextMapping>(page_mapping_of(page_text_mapping, "page_text_mapping"));
        auto page_images =
            std::make_shared<const PageImageMapping>(page_mapping_of(full_page_image_mapping, "full_page_image_mapping"));
        const ImageFormatFunc format = format_func_of(image_format_func);
        const bool use_context = truth_of(use_image_text_as_context);
        // The Python object too: a subclass's steps are looked up on it while the coroutine runs,
        // also when the caller keeps no reference of its own (a temporary instance).
        py::object owner = py::cast(self);
        return native_coroutine(py::cpp_function([owner, self, records, images, page_text, page_images, format, limit,
                                                  use_context]() {
          std::vector<Element> captioned;
          {
            // The format function takes the GIL for itself. If it's called on another thread while
            // this one waits for the result with the GIL held, neither can go on. `captioned` is
            // declared outside the block because `result_records` creates Python objects and needs
            // the lock back.
            GilRelease release;
            // The qualified name keeps the call non-virtual. An override of `_process_all_images`
            // that calls `super()` arrives here, and a virtual call would look the override up
            // again and start over without end.
            captioned = self->ImageCaptionDataGenerator::process_all_images(*images, *page_text, *page_images, format,
                                                                             limit, use_context);
          }
          return result_records(records, *images, captioned);
        }));
      },
      "A coroutine: captions the images, at most element_processing_limit at once, and returns one element per "
      "image in input order.");
  declare_method(
      cls, "_process_image_element",
      {parameter("element"), parameter("page_text_mapping"), parameter("full_page_image_mapping"),
       parameter("image_format_func", py::none()), parameter("use_image_text_as_context", false)},
      [](py::object self_object, py::object element, py::handle page_text_mapping, py::handle full_page_image_mapping,
         py::object image_format_func, py::object use_image_text_as_context) {
        auto self = self_object.cast<std::shared_ptr<ImageCaptionDataGenerator>>();
        auto native = std::make_shared<const Element>(native_element(element));
        auto page_text = std::make_shared<const PageTextMapping>(page_mapping_of(page_text_mapping, "page_text_mapping"));
        auto page_images =
            std::make_shared<const PageImageMapping>(page_mapping_of(full_page_image_mapping, "full_page_image_mapping"));
        const ImageFormatFunc format = format_func_of(image_format_func);
        const bool use_context = truth_of(use_image_text_as_context);
        // The converter's coroutine is awaited on the caller's loop, between the native steps.
        // The Python object too, for its steps (see _process_all_images).
        py::object owner = py::cast(self);
        // First half of the chain: prepares the request natively and calls `convert`, with the
        // options as keyword arguments. What that returns is awaited, and its result is passed to
        // `finish`.
        py::cpp_function start([owner, self, native, page_text, page_images, use_context]() {
          const auto request = self->prepare_image_element(*native, *page_text, *page_images, use_context);
          py::dict options = caption_options_to_python(request.options);
          return converter_object(self->image_to_caption()).attr("convert")(py::str(request.image_source), **options);
        });
        py::cpp_function finish([self, native, element, format](py::handle result) -> py::object {
          const mm::TextResult caption = caption_result_from_python(result);
          // Returns the caller's own object, not a converted copy, and does so before
          // `caption_image_element`, so the format function isn't run for an empty caption.
          if (caption.result.empty()) return element;
          return python_element(self->caption_image_element(caption, *native, format));
        });
        return chained_coroutine(std::move(start), std::move(finish));
      },
      "A coroutine: captions one image element through the converter; the element itself when the caption is "
      "empty.");
}

void bind_image_caption_data_generator(py::module_& root) {
  constexpr const char* MODULE = "sorvane.data_generator.image_data_generator.image_caption_data_generator";
  py::module_ m = native_module(root, "data_generator.image_data_generator.image_caption_data_generator");
  using Class = py::class_<ImageCaptionDataGenerator, PyImageCaptionDataGenerator, BaseDataGenerator,
                           std::shared_ptr<ImageCaptionDataGenerator>>;
  Class cls(m, "ImageCaptionDataGenerator", py::dynamic_attr(),
            "Captions the image elements of a list through an image-to-caption converter, with the text and "
            "picture of each image's page as context; up to `element_processing_limit` images at once, results "
            "in input order.");
  cls.attr("DEFAULT_ELEMENT_PROCESSING_LIMIT") = ImageCaptionDataGenerator::DEFAULT_ELEMENT_PROCESSING_LIMIT;
  declare_replaceable_steps<ImageCaptionStep>(cls);
  declare_constructor(cls,
                      {parameter("image_to_caption").means("the converter that captions each image (its convert(...))")},
                      [](py::object image_to_caption) {
    return construct_native<Class>(instance_under_construction(), image_to_caption_of(image_to_caption));
  });
  declare_readonly_property(cls, "image_to_caption",
                            [](const ImageCaptionDataGenerator& self) { return converter_object(self.image_to_caption()); });
  declare_method(
      cls, "generate", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self, py::object elements, py::kwargs kwargs) {
        auto& generator = self.cast<ImageCaptionDataGenerator&>();
        const ImageFormatFunc format = format_func_option(kwargs);
        return run_generate(std::move(elements), kwargs, [&](const Json& list, const Json& options) -> std::optional<Json> {
          // Non-virtual for the same reason as in `_process_all_images`: a subclass whose
          // `generate` calls `super().generate()` must reach the native body and not its own
          // method again.
          return generator.ImageCaptionDataGenerator::generate(list, options, format);
        });
      },
      "Returns the elements with the images captioned. Options: image_format_func, element_processing_limit, "
      "use_image_text_as_context.");
  def_image_steps(cls);
  // The methods have to be bound before the loop below can delete four of them. They're deleted
  // because pybind11 refuses to add a static method under a name that already holds an instance
  // method.
  bind_steps<ImageCaptionDataGenerator>(cls);
  // Static methods of the class, as callers reach them through the class; a replacement is still
  // looked up on the object. Any record with `result` and `metadata` is a converter result.
  for (const char* name : {"_get_page_data", "_create_image_caption_metadata", "_format_caption_text",
                           "_create_captioned_element"})
    py::delattr(cls, name);
  declare_static_method(
      cls, "_get_page_data", {parameter("non_image_elements_with_idx")},
      [](py::iterable non_image_elements_with_idx) {
        std::vector<std::pair<size_t, Element>> pairs;
        for (py::handle pair : non_image_elements_with_idx) {
          // Casting to py::tuple converts through the tuple constructor, so a pair may also be a
          // list. The index is cast to size_t, which fails for a negative number.
          py::tuple items = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
          pairs.emplace_back(items[0].cast<size_t>(), native_element(items[1]));
        }
        auto [text, images] = ImageCaptionDataGenerator::get_page_data(pairs);
        return py::make_tuple(page_mapping_to_python(text), page_mapping_to_python(images));
      });
  declare_static_method(
      cls, "_create_image_caption_metadata",
      {parameter("element"), parameter("page_text_mapping"), parameter("full_page_image_mapping"),
       parameter("use_image_text_as_context", false)},
      [](py::handle element, py::handle page_text_mapping, py::handle full_page_image_mapping,
         bool use_image_text_as_context) {
        return to_python(ImageCaptionDataGenerator::create_image_caption_metadata(
            native_element(element), page_mapping_of(page_text_mapping, "page_text_mapping"),
            page_mapping_of(full_page_image_mapping, "full_page_image_mapping"), use_image_text_as_context));
      });
  declare_static_method(
      cls, "_create_captioned_element", {parameter("result"), parameter("element"), parameter("image_format_func", py::none())},
      [](py::handle result, py::handle element, py::object image_format_func) {
        return python_element(ImageCaptionDataGenerator::create_captioned_element(
            caption_result_from_python(result), native_element(element), format_func_of(image_format_func)));
      });
  declare_static_method(
      cls, "_format_caption_text", {parameter("caption_text"), parameter("element")},
      [](std::string caption_text, py::handle element) {
        return ImageCaptionDataGenerator::format_caption_text(caption_text, native_element(element));
      });
  set_public_module(cls, MODULE);
}

void bind_multi_model_image_caption_data_generator(py::module_& root) {
  constexpr const char* MODULE = "sorvane.data_generator.image_data_generator.multi_model_image_caption_data_generator";
  py::module_ m = native_module(root, "data_generator.image_data_generator.multi_model_image_caption_data_generator");
  m.attr("DEFAULT_MODEL_ID") = data_generator::image_data_generator::DEFAULT_MODEL_ID;
  using Class = py::class_<MultiModelImageCaptionDataGenerator, PyDataGenerator<MultiModelImageCaptionDataGenerator>,
                           BaseDataGenerator, std::shared_ptr<MultiModelImageCaptionDataGenerator>>;
  Class cls(m, "MultiModelImageCaptionDataGenerator", py::dynamic_attr(),
            "Captions image elements with a language model chosen per call (options model_id, system_prompt, "
            "user_prompt, default_hyperparameters, retry_config); one caption generator per configuration is "
            "built on the first call that meets an image and reused.");
  declare_constructor(cls,
                      {parameter("model_api_keys", py::none())
                           .means("the API key of each captioning model, by model id; None: none")},
                      [](std::optional<MappingArgument> model_api_keys) {
    py::handle self = instance_under_construction();
    // Owned here until `release`, because the attribute assignment and the lookup setup can throw;
    // the native object is then destroyed and not leaked.
    std::unique_ptr<MultiModelImageCaptionDataGenerator> made(
        construct_native<Class>(self, std::map<std::string, std::string>{}, instance_class_name(self)));
    // The native side is constructed with an empty key map. The keys are kept on the Python
    // instance, and the generator gets a lookup made from that instance once the attribute exists.
    self.attr("model_api_keys") = api_key_dict(model_api_keys);
    made->set_api_key_lookup(api_key_lookup_of(self));
    return made.release();
  });
  declare_method(
      cls, "generate", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self, py::object elements, py::kwargs kwargs) {
        auto& generator = self.cast<MultiModelImageCaptionDataGenerator&>();
        const ImageFormatFunc format = format_func_option(kwargs);
        return run_generate(std::move(elements), kwargs, [&](const Json& list, const Json& options) {
          return generator.MultiModelImageCaptionDataGenerator::generate(list, options, format);
        });
      },
      "Returns the elements with the images captioned by the model the options name.");
  bind_steps<MultiModelImageCaptionDataGenerator>(cls);
  // The key's step is a static method of the class, as callers reach it through the class.
  declare_static_method(
      cls, "_create_generator_key",
      {parameter("model_id"), parameter("system_prompt"), parameter("user_prompt"), parameter("retry_config"),
       parameter("default_hyperparameters")},
      [](std::string model_id, std::string system_prompt, std::string user_prompt, py::object retry_config,
         py::object default_hyperparameters) {
        return MultiModelImageCaptionDataGenerator::create_generator_key(
            model_id, system_prompt, user_prompt, lenient_json(retry_config), lenient_json(default_hyperparameters));
      });
  declare_readonly_property(cls, "_image_caption_data_generators", [](const MultiModelImageCaptionDataGenerator& self) {
    // The cache's lock may be held by a build that waits for the GIL (to read an API key).
    std::map<std::string, std::shared_ptr<ImageCaptionDataGenerator>> generators;
    {
      // The map is copied while the GIL is released; building the dict waits until the lock is
      // back. The copied shared pointers keep the generators alive in between.
      GilRelease release;
      generators = self.cached_generators();
    }
    py::dict out;
    for (const auto& [key, generator] : generators) out[utf8_to_text(key)] = py::cast(generator);
    return out;
  });
  declare_readonly_property(cls, "logger", [](const MultiModelImageCaptionDataGenerator& self) {
    return python_logger(self.logger().name());
  });
  set_public_module(cls, MODULE);
}

}  // namespace

}  // namespace sorvane::bindings

PYBIND11_MODULE(_native_image, root) {
  using namespace sorvane::bindings;
  root.doc() = "Native image caption generators (optional feature group \"image\").";
  // Comes before the bindings: pybind11 raises when a class names a base type that isn't
  // registered yet, and BaseDataGenerator comes from the main extension.
  py::module_ native = py::module_::import("sorvane._native");
  share_error_translation(native);
  install_python_log_sink();
  watch_interpreter_exit();
  bind_image_caption_data_generator(root);
  // Relies on the ImageCaptionDataGenerator class bound just above: the
  // `_image_caption_data_generators` property casts cached instances of it to Python.
  bind_multi_model_image_caption_data_generator(root);
  declare_function(root, "_replaceable_steps", {}, &replaceable_steps, "{class name: [step names]} of the replaceable steps declared.");
  // Worded before pickling wraps the constructors in its recording ones.
  register_bound_classes(root);
  pickle_bound_classes_safely();
  // Last: it names the classes the steps above bound.
  present_public_surface(root);
}
