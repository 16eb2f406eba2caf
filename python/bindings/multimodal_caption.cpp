// sorvane.platform.multimodal, image-caption part: the converter contract that hosts subclass,
// its option names and presets, and the language-model based converter.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "inference_lm.hpp"

#include "common/bound_call.hpp"
#include "common/coroutines.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/image_to_caption_binding.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "common/record_class.hpp"
#include "platform/multimodal/image_to_caption.hpp"

namespace sorvane::bindings {

namespace {

namespace mm = platform::multimodal;
namespace inference = platform::inference;
// Connects image captioning to Python in both directions. Python callers get a coroutine from
// convert, which runs the native converter with the interpreter lock released, while native code
// that calls a converter written in Python goes through a trampoline class to the subclass's own
// convert. The base class, its trampoline and the language-model converter share one virtual
// convert, and the binding must tell a trampoline from a native converter to avoid calling itself
// without end.
constexpr const char* MULTIMODAL = "sorvane.platform.multimodal";

// The trampoline behind each base object constructed from Python. Native code sees an ordinary
// converter, and its virtual calls are passed on to the Python subclass.
class PyImageToCaption : public mm::BaseImageToCaption {
 public:
  mm::TextResult convert(const std::string& source, const Json& options) override {
    // Runs the first function when the subclass has replaced convert and the second when it has
    // not. The base has no captioning of its own, so the second can only throw.
    return steps_.call(
        self(), mm::ImageToCaptionStep::kConvert,
        [&](StepMethod& convert) { return convert_with_python_caption(convert, source, options); },
        []() -> mm::TextResult { throw NotImplementedError("convert is not implemented"); });
  }
  // A run's calls reach the subclass's convert on the run's own event loop.
  std::unique_ptr<mm::CaptionSession> open_session() override {
    // Without a Python convert there is no event loop to care about, so the native default session
    // serves and the lock is not taken.
    if (!steps_.replaced(self(), mm::ImageToCaptionStep::kConvert)) return BaseImageToCaption::open_session();
    // The caller may be a native thread that does not hold the lock, and the cast below touches
    // Python objects.
    GilAcquire gil;
    return std::make_unique<PythonCaptionSession>(py::cast(self()));
  }

 private:
  // Typed as the bound base class, the type under which pybind11 can find the Python object that
  // belongs to this pointer.
  const mm::BaseImageToCaption* self() const { return this; }

  mutable PythonSteps<mm::ImageToCaptionStep> steps_;
};

}  // namespace

void bind_multimodal_caption(py::module_& root) {
  py::module_ m = native_module(root, "platform.multimodal");

  py::dict constants;
  constants["IMAGE_ONE_LINER"] = mm::CaptionConstants::IMAGE_ONE_LINER;
  constants["IMAGE_DESCRIPTION"] = mm::CaptionConstants::IMAGE_DESCRIPTION;
  constants["DOMAIN_KNOWLEDGE"] = mm::CaptionConstants::DOMAIN_KNOWLEDGE;
  constants["NUMBER_OF_CAPTIONS"] = mm::CaptionConstants::NUMBER_OF_CAPTIONS;
  constants["ATTACHMENTS_CONTEXT"] = mm::CaptionConstants::ATTACHMENTS_CONTEXT;
  constants["DEFAULT_NUMBER_OF_CAPTIONS"] = mm::CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS;
  constants["__doc__"] = "Option names of a caption request; the same names are element metadata keys.";
  // The empty tuple means no base classes; the entries of the dictionary become class attributes.
  // The values come from the native constants, so both sides use the same option names.
  m.attr("CaptionConstants") = make_class("CaptionConstants", py::make_tuple(), constants, MULTIMODAL);
  py::dict image_to_text;
  image_to_text["NOT_GIVEN"] = mm::ImageToTextConstants::NOT_GIVEN;
  image_to_text["__doc__"] = "NOT_GIVEN: the value of a caption option the caller has nothing for.";
  m.attr("ImageToTextConstants") = make_class("ImageToTextConstants", py::make_tuple(), image_to_text, MULTIMODAL);
  m.attr("NOT_GIVEN") = mm::ImageToTextConstants::NOT_GIVEN;
  m.attr("DEFAULT_SYSTEM_PROMPT") = mm::DEFAULT_SYSTEM_PROMPT;
  m.attr("DEFAULT_USER_PROMPT") = mm::DEFAULT_USER_PROMPT;

  // dynamic_attr gives instances a dictionary, so a Python subclass can set attributes of its own
  // in its constructor.
  py::class_<mm::BaseImageToCaption, PyImageToCaption, std::shared_ptr<mm::BaseImageToCaption>> base(
      m, "BaseImageToCaption", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Image-to-caption converter: the coroutine `convert(image_source, **options)` returns a record "
      "with `result` (one caption per line) and `metadata`.");
  // Creates the trampoline even for a direct base object. The dynamic_cast in convert relies on
  // this to recognise objects made from Python.
  declare_constructor(base, {}, [] { return new PyImageToCaption(); });
  declare_method(
      base, "convert", {parameter("image_source"), extra_keywords("kwargs")},
      [](py::object self_object, std::string image_source, py::kwargs kwargs) {
        // The shared pointer is captured by the coroutine below and keeps the native converter
        // alive until it has run, even if the caller lets go of the object.
        auto self = self_object.cast<std::shared_ptr<mm::BaseImageToCaption>>();
        // Reached through super() from a host's convert, the base has nothing to run (the
        // native call would come back to that convert).
        if (dynamic_cast<const PyImageToCaption*>(self.get()))
          throw NotImplementedError(type_name_of(self_object) + " does not implement convert()");
        // Converted now, while the lock is held, so an option that cannot be converted raises at
        // the call and not at the await.
        const Json options = options_to_json(kwargs);
        // Captures by value, because the body runs after this function has returned and its
        // arguments are gone.
        return native_coroutine(py::cpp_function([self, image_source, options]() {
          mm::TextResult result;
          {
            // Lets other Python threads run during the captioning. The inner block ends before the
            // cast, since building the Python result needs the lock again; that is why result is
            // declared outside it.
            GilRelease release;
            result = self->convert(image_source, options);
          }
          return py::cast(std::move(result));
        }));
      },
      "A coroutine whose result is the captions of the image (a TextResult).");
  set_public_module(base, MULTIMODAL);
  enforce_abstract_methods(base, {"convert"});
  declare_replaceable_steps<mm::ImageToCaptionStep>(base);

  // Inherits convert from the base binding. Its objects are not trampolines, so the check there
  // lets them through to the native convert. The holder must be a shared_ptr like the base's, as
  // pybind11 requires within one hierarchy.
  py::class_<mm::LMBasedImageToCaption, mm::BaseImageToCaption, std::shared_ptr<mm::LMBasedImageToCaption>> lm_based(
      m, "LMBasedImageToCaption",
      "Captions an image through a language model: the image and the page pictures of "
      "`attachments_context` are sent with the filled prompts; each non-blank answer line is one caption.");
  declare_constructor(lm_based, {parameter("prompt_builder").keyword_only(), parameter("lm_invoker").keyword_only()},
                      [](std::shared_ptr<inference::PromptBuilder> prompt_builder, py::object lm_invoker) {
                        // The raw pointer passes to pybind11, which puts it into the shared_ptr
                        // holder and owns it from then on.
                        return new mm::LMBasedImageToCaption(std::move(prompt_builder),
                                                             lm_invoker_of(std::move(lm_invoker), "lm_invoker"));
                      });
  declare_static_method(
      lm_based, "from_lm_components",
      {parameter("prompt_builder").keyword_only(), parameter("lm_invoker").keyword_only()},
      [](std::shared_ptr<inference::PromptBuilder> prompt_builder, py::object lm_invoker) {
        // Takes the same two keywords as the constructor and converts the invoker in the same way,
        // so a change to one belongs in the other as well.
        return mm::LMBasedImageToCaption::from_lm_components(std::move(prompt_builder),
                                                             lm_invoker_of(std::move(lm_invoker), "lm_invoker"));
      });
  set_public_module(lm_based, MULTIMODAL);
}

}  // namespace sorvane::bindings
