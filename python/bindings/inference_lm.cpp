// sorvane.platform.inference, language-model part: the invoker builder, prompt builder,
// request processor and the attachment and output records.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inference_lm.hpp"

#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/coroutines.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_override.hpp"
#include "common/record_class.hpp"
#include "common/python_keys.hpp"
#include "common/retry_binding.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/lm_request_processor.hpp"
#include "platform/inference/prompt_builder.hpp"
#include "base/errors.hpp"
#include "platform_stores.hpp"

namespace sorvane::bindings {

namespace {

namespace inference = platform::inference;
// The public module name given to the classes and to build_lm_invoker, which are defined in the
// native module.
constexpr const char* INFERENCE = "sorvane.platform.inference";

using Variables = std::map<std::string, std::string, std::less<>>;

// Prompt variables from keyword arguments: text as it is, anything else in its str() form.
Variables variables_of(const py::kwargs& kwargs) {
  Variables out;
  // Python's str() makes the text, so n=3 arrives as "3" and None as "None". The map holds only
  // C++ strings and can therefore be read later without the GIL.
  for (auto [key, value] : kwargs) out[key.cast<std::string>()] = py::str(value).cast<std::string>();
  return out;
}

// None means no attachments. Any other value is iterated, and an item that is not an Attachment
// makes the cast throw. The items are copied, so later changes to the caller's list do not reach
// the request.
std::vector<inference::Attachment> attachments_of(py::handle value) {
  std::vector<inference::Attachment> out;
  if (value.is_none()) return out;
  for (py::handle item : value) out.push_back(item.cast<inference::Attachment>());
  return out;
}

// None gives the default configuration. An unknown key is refused, so a misspelt entry fails when
// the invoker is built instead of being ignored. None under "default_hyperparameters" counts as an
// empty object.
inference::LMInvokerConfig invoker_config_of(py::handle config) {
  inference::LMInvokerConfig out;
  if (config.is_none()) return out;
  if (!py::isinstance<py::dict>(config)) throw TypeError("config must be a dict");
  py::dict fields = py::reinterpret_borrow<py::dict>(config);
  for (auto [key, value] : fields) {
    const std::string name = key.cast<std::string>();
    if (name == "retry_config") out.retry_config = retry_config_from_python(value);
    else if (name == "default_hyperparameters")
      out.default_hyperparameters = value.is_none() ? Json::object() : lenient_json(value);
    else throw ValueError("Unknown language model invoker config entry '" + name + "'");
  }
  return out;
}

py::object output_to_python(inference::LMOutput output) { return py::cast(std::move(output)); }

// What a host's invoke answered: an LMOutput, or its text.
inference::LMOutput output_of(py::handle answer, py::handle invoker) {
  // The record is copied out, so the result does not depend on the Python object the host
  // returned.
  if (py::isinstance<inference::LMOutput>(answer)) return answer.cast<inference::LMOutput>();
  if (PyUnicode_Check(answer.ptr())) return inference::LMOutput{text_to_utf8(answer)};
  // None ends up here too, so an invoke that forgets its return statement raises a TypeError
  // instead of giving an empty answer.
  throw TypeError(type_name_of(invoker) + ".invoke() must answer an LMOutput or a str, not " + type_name_of(answer));
}

// A Python subclass's invoke, reached by the components that call the invoker: the prompts, and
// the attachments when there are any, positionally; a coroutine it returns runs to completion.
class PyLMInvoker : public inference::BaseLMInvoker {
 public:
  // No native model stands behind a Python invoker, so the base is built with an empty model id
  // and a default configuration.
  PyLMInvoker() : BaseLMInvoker(std::string(), inference::LMInvokerConfig{}) {}

  inference::LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                             const std::vector<inference::Attachment>& attachments) const override {
    // The bound invoke and process call the core with the GIL released, so it has to be taken back
    // before the first Python object is touched.
    GilAcquire gil;
    return call_host([&] {
      // pybind11 finds the existing Python object for this pointer, so the attribute lookup below
      // starts at the subclass and reaches its own invoke.
      py::object self = py::cast(static_cast<const inference::BaseLMInvoker*>(this));
      py::list arguments;
      arguments.append(utf8_to_text(system_prompt));
      arguments.append(utf8_to_text(user_prompt));
      // The third argument is passed only when there is something in it, so a host's invoke that
      // takes just the two prompts keeps working for requests without images.
      if (!attachments.empty()) {
        py::list items;
        for (const auto& attachment : attachments) items.append(py::cast(attachment));
        arguments.append(items);
      }
      py::object answer = run_sync(self.attr("invoke"), py::tuple(arguments), py::dict());
      return output_of(answer, self);
    });
  }
};

}  // namespace

std::shared_ptr<const inference::BaseLMInvoker> lm_invoker_of(py::object value, const char* argument) {
  if (!py::isinstance<inference::BaseLMInvoker>(value))
    throw TypeError(std::string(argument) + " must be a BaseLMInvoker, not " + type_name_of(value));
  // Takes the Python object, not just its C++ part: if the Python object went away while the core
  // kept the pointer, a subclass's invoke could no longer be found.
  return hold_native<inference::BaseLMInvoker>(std::move(value));
}

void bind_inference_lm(py::module_& root) {
  py::module_ m = native_module(root, "platform.inference");

  py::class_<inference::Attachment> attachment(m, "Attachment", "An image handed to a language model with a prompt.");
  declare_static_method(attachment, "from_base64", {parameter("content")}, &inference::Attachment::from_base64,
                        "From base64 text or a data URL; the MIME type is sniffed when not given.");
  declare_static_method(attachment, "from_url", {parameter("url")}, &inference::Attachment::from_url,
                        "From an address the provider fetches itself.");
  // Anything but Base64 reads as "url", here and in __repr__; a new Kind has to be added in both
  // places.
  declare_readonly_property(attachment, "kind", [](const inference::Attachment& self) {
    return self.kind == inference::Attachment::Kind::Base64 ? "base64" : "url";
  });
  declare_readonly(attachment, "data", &inference::Attachment::data);
  declare_readonly(attachment, "mime_type", &inference::Attachment::mime_type);
  // The data is left out of the text, since it can be a whole image in base64.
  declare_method(attachment, "__repr__", {}, [](const inference::Attachment& self) {
    return std::string("Attachment(kind=") + (self.kind == inference::Attachment::Kind::Base64 ? "'base64'" : "'url'") +
           ", mime_type='" + self.mime_type + "')";
  });
  set_public_module(attachment, INFERENCE);

  py::class_<inference::LMOutput> output(m, "LMOutput", "A language model's answer.");
  // The text can be given by keyword only: LMOutput(text="hi") works, LMOutput("hi") does not.
  declare_constructor(output, {parameter("text", "").keyword_only()},
                      [](std::string text) { return new inference::LMOutput{std::move(text)}; });
  declare_readwrite(output, "text", &inference::LMOutput::text);
  // Python's own repr quotes and escapes the text, so a line break in an answer shows as \n and
  // the result stays on one line.
  declare_method(output, "__repr__", {}, [](const inference::LMOutput& self) { return "LMOutput(text=" + py::repr(py::str(self.text)).cast<std::string>() + ")"; });
  set_public_module(output, INFERENCE);

  // A host implements invoke (plain or a coroutine) answering an LMOutput or text; the request
  // processor, the image captioner and the graph stores call it.
  py::class_<inference::BaseLMInvoker, PyLMInvoker, std::shared_ptr<inference::BaseLMInvoker>> invoker(
      m, "BaseLMInvoker", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "A language model behind one call: prompts and images in, text out.");
  // An invoker constructed from Python is a PyLMInvoker, while build_lm_invoker hands out the
  // core's own; the bound invoke tells the two apart by this type.
  declare_constructor(invoker, {}, [] { return new PyLMInvoker(); });
  declare_property(
      invoker, "model_id",
      [](py::object self) -> py::object {
        // A value set from Python comes before the core's id, which for a PyLMInvoker was given as
        // empty.
        if (py::object own = own_attribute(self, "model_id")) return own;
        return py::str(self.cast<const inference::BaseLMInvoker&>().model_id());
      },
      [](py::object self, py::object value) { set_own_attribute(self, "model_id", value); },
      "The model's identifier (\"openai/<model>\"); a Python subclass may set its own.");
  declare_method(
      invoker, "invoke",
      {parameter("system_prompt"), parameter("user_prompt"), parameter("attachments", py::none())},
      [](py::object self_object, std::string system_prompt, std::string user_prompt, py::object attachments) {
        auto self = self_object.cast<std::shared_ptr<inference::BaseLMInvoker>>();
        // A Python-made invoker gets here when its class has no invoke of its own or calls the
        // base's. Going on would call PyLMInvoker::invoke, which looks up the Python method and
        // lands here again, without end.
        if (dynamic_cast<const PyLMInvoker*>(self.get()))
          throw NotImplementedError(type_name_of(self_object) + " does not implement invoke()");
        // Attachments are converted before the coroutine is made, so a wrong item raises at the
        // call itself, and the lambda captures C++ values only. Its shared pointer keeps the
        // invoker alive until the coroutine is done.
        auto items = attachments_of(attachments);
        return native_coroutine(py::cpp_function([self, system_prompt, user_prompt, items]() {
          inference::LMOutput result;
          {
            // Other Python threads can run while the model answers. The inner block ends before
            // the result is converted, because making a Python object needs the GIL again.
            GilRelease release;
            result = self->invoke(system_prompt, user_prompt, items);
          }
          return output_to_python(std::move(result));
        }));
      },
      "A coroutine whose result is the model's LMOutput.");
  set_public_module(invoker, INFERENCE);
  enforce_abstract_methods(invoker, {"invoke"});

  declare_function(
      m, "build_lm_invoker", {parameter("model_id"), parameter("credentials", py::none()), parameter("config", py::none())},
      [](std::string model_id, py::object credentials, py::object config) {
        std::string key;
        if (!credentials.is_none()) {
          // pybind11 would also accept bytes for a std::string, so this check is what limits the
          // key to str.
          if (!PyUnicode_Check(credentials.ptr())) throw TypeError("credentials must be an API key string");
          key = credentials.cast<std::string>();
        }
        auto built = inference::build_lm_invoker(model_id, key, invoker_config_of(config));
        // The class is registered with a holder of non-const pointers, so the const is cast away
        // to hand the invoker over. The bound members call only const methods on it.
        return std::const_pointer_cast<inference::BaseLMInvoker>(built);
      },
      "A language model invoker for \"google/<model>\" or \"openai/<model>\"; the key travels in a request "
      "header. `config` may hold \"retry_config\" and \"default_hyperparameters\". The base addresses can be "
      "moved with SORVANE_GOOGLE_LM_BASE_URL and SORVANE_OPENAI_LM_BASE_URL.");
  set_public_module(m.attr("build_lm_invoker"), INFERENCE);

  py::class_<inference::PromptBuilder, std::shared_ptr<inference::PromptBuilder>> prompt_builder(
      m, "PromptBuilder", "A system and a user template whose {name} placeholders are filled in one pass.");
  // Both templates are keyword-only, so they cannot be swapped by position, and one left out is
  // empty. Python gets no setter for them: a builder shared by several processors keeps its
  // prompts.
  declare_constructor(prompt_builder,
                      {parameter("system_template", "").keyword_only(), parameter("user_template", "").keyword_only()},
                      [](std::string system_template, std::string user_template) {
                        return new inference::PromptBuilder(std::move(system_template), std::move(user_template));
                      });
  declare_readonly_property(prompt_builder, "system_template",
                            [](const inference::PromptBuilder& self) { return self.system_template(); });
  declare_readonly_property(prompt_builder, "user_template",
                            [](const inference::PromptBuilder& self) { return self.user_template(); });
  declare_method(
      prompt_builder, "format", {extra_keywords("kwargs")},
      [](const inference::PromptBuilder& self, py::kwargs kwargs) {
        // With the user template "Tell me about {topic}", format(topic="rain") gives "Tell me
        // about rain" as the second item of the tuple.
        auto prompt = self.format(variables_of(kwargs));
        return py::make_tuple(prompt.system, prompt.user);
      },
      "(system prompt, user prompt) with the named values filled in.");
  set_public_module(prompt_builder, INFERENCE);

  py::class_<inference::LMRequestProcessor, std::shared_ptr<inference::LMRequestProcessor>> processor(
      m, "LMRequestProcessor", "Fills the prompt templates and sends the prompt through the invoker.");
  // The invoker is taken as a Python object, not as a shared pointer, so that lm_invoker_of can
  // check its type and keep a Python subclass alive for as long as the processor holds it.
  declare_constructor(processor, {parameter("prompt_builder").keyword_only(), parameter("lm_invoker").keyword_only()},
                      [](std::shared_ptr<inference::PromptBuilder> prompt_builder, py::object lm_invoker) {
                        return new inference::LMRequestProcessor(std::move(prompt_builder),
                                                                 lm_invoker_of(std::move(lm_invoker), "lm_invoker"));
                      });
  declare_readonly_property(processor, "prompt_builder", [](const inference::LMRequestProcessor& self) {
    return std::const_pointer_cast<inference::PromptBuilder>(self.prompt_builder());
  });
  // The processor keeps the invoker's Python object alive, so pybind11 finds it by its pointer and
  // the caller gets back the object it passed in, subclass included.
  declare_readonly_property(processor, "lm_invoker", [](const inference::LMRequestProcessor& self) {
    return std::const_pointer_cast<inference::BaseLMInvoker>(self.lm_invoker());
  });
  declare_method(
      processor, "process", {parameter("extra_contents", py::none()), extra_keywords("kwargs")},
      [](std::shared_ptr<inference::LMRequestProcessor> self, py::object extra_contents, py::kwargs kwargs) {
        // Keywords other than extra_contents become template variables; that name is a parameter
        // of its own and does not fill a placeholder.
        auto variables = variables_of(kwargs);
        auto items = attachments_of(extra_contents);
        return native_coroutine(py::cpp_function([self, variables, items]() {
          inference::LMOutput result;
          {
            // Released for the whole run, prompt filling included, which is possible because
            // variables and items are plain C++ values. A Python invoker takes the GIL back in
            // PyLMInvoker::invoke.
            GilRelease release;
            result = self->process(variables, items);
          }
          return output_to_python(std::move(result));
        }));
      },
      "A coroutine: fills the templates with the named values and returns the model's LMOutput.");
  set_public_module(processor, INFERENCE);
}

}  // namespace sorvane::bindings
