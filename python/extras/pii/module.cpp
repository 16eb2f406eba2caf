// The extension module of the optional feature group "pii", sorvane._native_pii: the
// personal-data layer (sorvane.platform.privacy: recognisers, placeholder anonymiser, language
// detection) and the anonymisation data generator. It keeps RE2 and CLD2 out of the main
// extension, whose generator contract and error translation it shares.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/coroutines.hpp"
#include "common/element_answers.hpp"
#include "common/element_records.hpp"
#include "common/python_steps.hpp"
#include "common/data_generator_binding.hpp"
#include "common/data_generator_construct.hpp"
#include "common/argument_errors.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/log_sink.hpp"
#include "common/modules.hpp"
#include "common/public_surface.hpp"
#include "common/python_truth.hpp"
#include "common/record_converters.hpp"
#include "common/saturated_int.hpp"
#include "platform/privacy/language_detector.hpp"
#include "platform/privacy/text_anonymizer.hpp"
#include "sorvane/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"
#include "base/errors.hpp"

namespace sorvane::bindings {

namespace {

namespace privacy = platform::privacy;
namespace pii = data_generator::pii_data_generator;

constexpr const char* kPrivacyModule = "sorvane.platform.privacy";
constexpr const char* kGeneratorModule = "sorvane.data_generator.pii_data_generator.pii_text_anonymization_data_generator";

struct PyTextAnalyzer {
  std::shared_ptr<const privacy::TextAnalyzer> analyzer;
};

struct PyTextAnonymizer {
  std::shared_ptr<privacy::TextAnonymizer> anonymizer;
};

std::optional<std::vector<std::string>> entity_list(py::handle entities) {
  if (entities.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(entities)) throw py::type_error("entities must be a list of entity type names");
  std::vector<std::string> out;
  for (auto item : entities) {
    if (!py::isinstance<py::str>(item)) throw py::type_error("entities must be a list of entity type names");
    out.push_back(item.cast<std::string>());
  }
  return out;
}

void bind_privacy(py::module_& root) {
  py::module_ m = native_module(root, "platform.privacy");
  py::class_<PyTextAnalyzer> analyzer(m, "TextAnalyzer",
                                      "Finds e-mail addresses, phone numbers, card numbers, IBANs, IP addresses, web "
                                      "addresses and Indonesian NIKs in text.");
  declare_constructor(analyzer, {},
                      [] { return new PyTextAnalyzer{std::make_shared<const privacy::TextAnalyzer>()}; });
  declare_readonly_static_property(analyzer, "supported_entities",
                                   [](py::object) { return privacy::TextAnalyzer::supported_entities(); });
  declare_method(
      analyzer, "analyze",
      {parameter("text").keyword_only(), parameter("language").keyword_only(),
       parameter("entities", py::none()).keyword_only()},
      [](py::object self, std::string text, std::string language, py::object entities) {
        PyTextAnalyzer& ours = self.cast<PyTextAnalyzer&>();
        auto wanted = entity_list(entities);
        std::vector<privacy::RecognizerResult> results;
        {
          GilRelease release;
          results = ours.analyzer->analyze(text, language, wanted);
        }
        py::list out;
        for (const auto& r : results) {
          py::dict item;
          item["entity_type"] = r.entity_type;
          item["start"] = r.start;
          item["end"] = r.end;
          item["score"] = r.score;
          out.append(item);
        }
        return out;
      },
      "The findings (entity_type, start, end as byte offsets, score) in text order, without overlaps.");
  set_public_module(analyzer, kPrivacyModule);

  py::class_<PyTextAnonymizer> anonymizer(m, "TextAnonymizer",
                                          "Replaces found personal data with <TYPE_n> placeholders, one per distinct "
                                          "value; deanonymizer_mapping maps them back.");
  declare_constructor(anonymizer, {parameter("text_analyzer").keyword_only()}, [](py::object text_analyzer) {
    if (!py::isinstance<PyTextAnalyzer>(text_analyzer))
      throw py::type_error("text_analyzer must be a sorvane.platform.privacy.TextAnalyzer");
    return new PyTextAnonymizer{
        std::make_shared<privacy::TextAnonymizer>(text_analyzer.cast<PyTextAnalyzer&>().analyzer)};
  });
  declare_method(anonymizer, "anonymize",
                 {parameter("text").keyword_only(), parameter("language").keyword_only(),
                  parameter("entities", py::none()).keyword_only()},
                 [](py::object self, std::string text, std::string language, py::object entities) {
                   PyTextAnonymizer& ours = self.cast<PyTextAnonymizer&>();
                   auto wanted = entity_list(entities);
                   GilRelease release;
                   return ours.anonymizer->anonymize(text, language, wanted);
                 });
  declare_readonly_property(anonymizer, "deanonymizer_mapping", [](const PyTextAnonymizer& self) {
    py::dict out;
    for (const auto& [type, entries] : self.anonymizer->deanonymizer_mapping()) {
      py::dict inner;
      for (const auto& [placeholder, value] : entries) inner[py::str(placeholder)] = value;
      out[py::str(type)] = inner;
    }
    return out;
  });
  set_public_module(anonymizer, kPrivacyModule);

  declare_function(
      m, "detect_language", {parameter("text")},
      [](std::string text) {
        GilRelease release;
        return privacy::detect_language(text);
      },
      "The language code of the text; ValueError when it cannot be told reliably.");
  set_public_module(m.attr("detect_language"), kPrivacyModule);
}

// --- the generator ---------------------------------------------------------------------------

using data_generator::BaseDataGenerator;
using pii::AnonymizationStep;
using pii::PIITextAnonymizationDataGenerator;

// The element a step answered in place of the record it was handed: a record or a dictionary
// that reads as an element; anything else is refused naming the step.
model::Element answered_element(const StepResult& answer) {
  std::optional<model::Element> element;
  if (!Converter<model::Element>::load(answer, element)) answer.refuse("Element or None");
  return std::move(*element);
}

// A Python subclass's steps: its two coroutines are run to completion through the host's runner;
// its blocking steps run on the worker threads.
class PyPIITextAnonymizationDataGenerator : public PyDataGenerator<PIITextAnonymizationDataGenerator> {
 public:
  using Base = PIITextAnonymizationDataGenerator;
  using PyDataGenerator<Base>::PyDataGenerator;

  std::vector<model::Element>& anonymize_records(std::vector<model::Element>& records) const override {
    // An overridden element step is awaited by the class's own `_anonymize_elements`: the answer
    // is the replaced step's, the whole list or one element per record.
    auto through_python = [&](StepMethod& method) {
      py::object coroutine = py::cast(self()).attr("_anonymize_elements")(element_records(records));
      StepResult answer(run_coroutine(awaitable_answer(std::move(coroutine), method.name())), method.name());
      const char* whole_list = PythonSteps<AnonymizationStep>::name(AnonymizationStep::kAnonymizeElements);
      if (std::string_view(method.name()) == whole_list)
        records = elements_from_answer(answer);
      else
        records = elements_from_each_answer(answer, method.name(), "Element or None");
    };
    steps_.call(self(), AnonymizationStep::kAnonymizeElements, through_python, [&] {
      steps_.call(self(), AnonymizationStep::kAnonymizeElement, through_python,
                  [&] { Base::anonymize_records(records); });
    });
    return records;
  }

  void anonymize_element(std::size_t index, model::Element& element) const override {
    steps_.call(
        self(), AnonymizationStep::kAnonymizeElement,
        [&](StepMethod& method) {
          py::object record = element_record(element);
          const StepResult result(run_coroutine(awaitable_answer(method(index, record), method.name())), method.name());
          element = result.is_none() ? element_from_record(record) : element_from_answer(result, "Element or None");
        },
        [&] { Base::anonymize_element(index, element); });
  }

  std::string detect_language(const std::string& text) const override {
    return steps_.call(
        self(), AnonymizationStep::kDetectLanguage,
        [&](StepMethod& method) { return StepValue<std::string>::from_python(method(utf8_to_text(text))); },
        [&] { return Base::detect_language(text); });
  }

  void anonymize_single_element(std::size_t index, model::Element& element) const override {
    steps_.call(
        self(), AnonymizationStep::kAnonymizeSingleElement,
        [&](StepMethod& method) {
          py::object record = element_record(element);
          const StepResult result = method(index, record);
          element = result.is_none() ? element_from_record(record) : answered_element(result);
        },
        [&] { Base::anonymize_single_element(index, element); });
  }

 // The subclass's method replacing `step`, or a null function when it leaves the step to us.
  py::function replacement(AnonymizationStep step) const {
    return steps_.call(
        self(), step, [](StepMethod& method) -> py::function { return method; }, [] { return py::function(); });
  }

 private:
  const Base* self() const { return this; }
  mutable PythonSteps<AnonymizationStep> steps_;
};

// The module's `_LANGDETECT_LOCK`, a plain lock of the host, is the lock that serialises language
// detection: host code holding it keeps detection waiting, and the other way round. It is read
// from the module at each detection, as a module global is, so a lock the caller put in its place
// is the one taken from then on; the lock taken is the one released. Waiting for it gives up the
// GIL.
class PythonDetectionLock : public pii::DetectionLock {
 public:
  explicit PythonDetectionLock(py::module_ native) : native_(std::move(native)) {}
  void lock() override {
    GilAcquire gil;
    py::object lock = call_host([&] { return current(); });
    call_host([&] { lock.attr("acquire")(); });
    held().push_back(lock.release().ptr());
  }
  void unlock() override {
    GilAcquire gil;
    PyObject* lock = held().back();
    held().pop_back();
    PyObject* result = PyObject_CallMethod(lock, "release", nullptr);
    if (result) Py_DECREF(result);
    else PyErr_Clear();
    Py_DECREF(lock);
  }

 private:
  // The public module once it is loaded (the name callers reach), else the native one.
  py::object current() const {
    PyObject* loaded = PyImport_GetModule(py::str(kGeneratorModule).ptr());
    if (!loaded && PyErr_Occurred()) throw py::error_already_set();
    py::object module = loaded ? py::reinterpret_steal<py::object>(loaded) : py::object(native_);
    return module.attr("_LANGDETECT_LOCK");
  }
  // The locks this thread holds, the latest last.
  static std::vector<PyObject*>& held() {
    thread_local std::vector<PyObject*> locks;
    return locks;
  }
  py::module_ native_;
};

// Made when the module is loaded; it lives until the process ends (never released, so no
// reference is dropped after the interpreter is gone).
std::shared_ptr<pii::DetectionLock>& detection_lock() {
  static std::shared_ptr<pii::DetectionLock> lock;
  return lock;
}

void bind_generator(py::module_& root) {
  py::module_ m = native_module(root, "data_generator.pii_data_generator.pii_text_anonymization_data_generator");
  m.attr("_LANGDETECT_LOCK") = py::module_::import("_thread").attr("allocate_lock")();
  detection_lock() = std::shared_ptr<pii::DetectionLock>(new PythonDetectionLock(m), [](pii::DetectionLock*) {});
  using Class = py::class_<PIITextAnonymizationDataGenerator, PyPIITextAnonymizationDataGenerator,
                           BaseDataGenerator, std::shared_ptr<PIITextAnonymizationDataGenerator>>;
  Class cls(m, "PIITextAnonymizationDataGenerator", py::dynamic_attr(),
            "Replaces personal data in every element's text with <TYPE_n> placeholders, in the detected language "
            "(else default_language), and records the values found (entities, first-seen order) and the mapping "
            "back (pii_mapping); up to element_processing_limit elements at once, results in input order.");
  declare_constructor(
      cls,
      {parameter("text_analyzer", py::none())
           .means("the analyzer that finds personal data; None: one TextAnalyzer shared by every language"),
       parameter("pii_entities", py::none()).means("the kinds of personal data replaced; None: the analyzer's own"),
       parameter("default_language", "id").means("the language taken when detection fails or finds an unsupported one"),
       parameter("supported_languages", py::none()).means("the language codes detection may give; None: ['en', 'id']"),
       parameter("element_processing_limit", 100)
           .means("how many elements are anonymised at once; 0 or less: 100")},
      [](py::object text_analyzer, std::optional<std::vector<std::string>> pii_entities, std::string default_language,
         std::optional<std::vector<std::string>> supported_languages, py::object element_processing_limit) {
        if (text_analyzer.is_none()) text_analyzer = py::cast(PyTextAnalyzer{std::make_shared<const privacy::TextAnalyzer>()});
        if (!py::isinstance<PyTextAnalyzer>(text_analyzer))
          throw py::type_error("text_analyzer must be a sorvane.platform.privacy.TextAnalyzer");
        pii::PIIOptions options;
        // The names are lists of str by their kind: a str alone is refused, not taken letter by letter.
        options.pii_entities = std::move(pii_entities);
        options.default_language = std::move(default_language);
        if (supported_languages) options.supported_languages = std::move(*supported_languages);
        // Compared as the host compares: a limit that cannot be compared with 0 raises TypeError.
        const bool positive = truth_of(py::module_::import("operator").attr("gt")(element_processing_limit, 0));
        // Any integer is kept as given, however large (a bound beyond 64 bits is no bound).
        if (!positive) options.element_processing_limit = 0;
        else if (PyLong_Check(element_processing_limit.ptr()))
          options.element_processing_limit = to_json(py::reinterpret_steal<py::object>(PyNumber_Index(element_processing_limit.ptr())));
        else options.element_processing_limit = element_processing_limit.cast<long>();
        py::handle self = instance_under_construction();
        return construct_native<Class>(self, text_analyzer.cast<PyTextAnalyzer&>().analyzer, std::move(options),
                                       instance_class_name(self), nullptr, detection_lock());
      });
  declare_replaceable_steps<AnonymizationStep>(cls);
  declare_method(
      cls, "generate", {parameter("elements"), extra_keywords("kwargs")},
      [](py::object self, py::object elements, py::kwargs kwargs) {
        auto& generator = self.cast<PIITextAnonymizationDataGenerator&>();
        return run_generate(std::move(elements), kwargs, [&](const Json& list, const Json& options) {
          return generator.PIITextAnonymizationDataGenerator::generate(list, options);
        });
      },
      "Returns the anonymised elements; the option pii_enabled=False returns the list given.");
  declare_method(cls, "_detect_language", {parameter("text")}, [](py::object self, std::string text) {
    const auto& generator = self.cast<const PIITextAnonymizationDataGenerator&>();
    GilRelease release;
    return generator.PIITextAnonymizationDataGenerator::detect_language(text);
  });
  declare_method(
      cls, "_anonymize_single_element", {parameter("index"), parameter("element")},
      [](const PIITextAnonymizationDataGenerator& self, std::size_t index, py::object element) {
        model::Element native = element_from_record(element);
        {
          GilRelease release;
          self.PIITextAnonymizationDataGenerator::anonymize_single_element(index, native);
        }
        // The caller's record changes in place, as the step changes its element.
        element.attr("text") = utf8_to_text(native.text);
        py::object metadata = element.attr("metadata");
        for (const char* key : {"entities", "pii_mapping"}) py::setattr(metadata, key, to_python(*native.metadata.find(key)));
        return element;
      },
      "Anonymises one element in place (text, entities, pii_mapping) and returns it.");
  declare_method(
      cls, "_anonymize_elements", {parameter("elements")},
      [](py::object self_object, py::iterable given) -> py::object {
        auto self = self_object.cast<std::shared_ptr<PIITextAnonymizationDataGenerator>>();
        py::list elements(given);
        // A Python subclass's own element step is awaited here, on the caller's loop.
        py::function element_step;
        if (const auto* hosted = dynamic_cast<const PyPIITextAnonymizationDataGenerator*>(self.get()))
          element_step = hosted->replacement(AnonymizationStep::kAnonymizeElement);
        if (element_step) {
          py::list arguments;
          for (size_t i = 0; i < elements.size(); ++i) arguments.append(py::make_tuple(i, elements[i]));
          const long long bound = self->element_bound();
          py::cpp_function start([element_step, arguments, bound]() {
            return bounded_gather(awaiting_step(element_step, "_anonymize_element"), arguments, bound);
          });
          // None from the step is the record it was handed, as changed in place: the same answer
          // the step gives when the native path calls it for one element.
          py::cpp_function finish([elements](py::list answers) {
            for (size_t i = 0; i < answers.size(); ++i)
              if (answers[i].is_none()) answers[i] = elements[i];
            return answers;
          });
          return chained_coroutine(std::move(start), std::move(finish));
        }
        auto records = std::make_shared<std::vector<model::Element>>(elements_from_records(elements));
        // The Python object too: a subclass's steps are looked up on it while the coroutine runs,
        // also when the caller keeps no reference of its own (a temporary instance).
        py::object owner = py::cast(self);
        return native_coroutine(py::cpp_function([owner, self, records, elements]() {
          {
            GilRelease release;
            self->PIITextAnonymizationDataGenerator::anonymize_records(*records);
          }
          // The caller's records change in place and come back in input order.
          for (size_t i = 0; i < records->size(); ++i) write_element(elements[i], (*records)[i]);
          return elements;
        }));
      },
      "A coroutine: anonymises the elements in place, at most element_processing_limit at once, and returns "
      "them in input order.");
  declare_method(
      cls, "_anonymize_element", {parameter("index"), parameter("element")},
      [](std::shared_ptr<PIITextAnonymizationDataGenerator> self, std::size_t index, py::object element) {
        auto native = std::make_shared<model::Element>(element_from_record(element));
        // The Python object too, for its steps (see _anonymize_elements).
        py::object owner = py::cast(self);
        return native_coroutine(py::cpp_function([owner, self, index, native, element]() {
          {
            GilRelease release;
            self->PIITextAnonymizationDataGenerator::anonymize_element(index, *native);
          }
          write_element(element, *native);
          return element;
        }));
      },
      "A coroutine: anonymises one element in place on a worker thread and returns it.");
  declare_readonly_property(cls, "text_analyzer", [](const PIITextAnonymizationDataGenerator& self) {
    return PyTextAnalyzer{self.analyzer()};
  });
  declare_readonly_property(cls, "pii_entities",
                            [](const PIITextAnonymizationDataGenerator& self) { return self.options().pii_entities; });
  declare_readonly_property(cls, "default_language", [](const PIITextAnonymizationDataGenerator& self) {
    return self.options().default_language;
  });
  declare_readonly_property(cls, "supported_languages", [](const PIITextAnonymizationDataGenerator& self) {
    return self.options().supported_languages;
  });
  declare_readonly_property(cls, "element_processing_limit", [](const PIITextAnonymizationDataGenerator& self) {
    return py::int_(to_python(self.options().element_processing_limit));
  });
  declare_readonly_property(cls, "logger", [](const PIITextAnonymizationDataGenerator& self) {
    return python_logger(self.logger().name());
  });
  set_public_module(cls, kGeneratorModule);
}

}  // namespace

}  // namespace sorvane::bindings

PYBIND11_MODULE(_native_pii, root) {
  using namespace sorvane::bindings;
  root.doc() = "Native personal-data layer and anonymisation generator (optional feature group \"pii\").";
  py::module_ native = py::module_::import("sorvane._native");
  share_error_translation(native);
  install_python_log_sink();
  watch_interpreter_exit();
  bind_privacy(root);
  bind_generator(root);
  declare_function(root, "_replaceable_steps", {}, &replaceable_steps, "{class name: [step names]} of the replaceable steps declared.");
  // Worded before pickling wraps the constructors in its recording ones.
  register_bound_classes(root);
  pickle_bound_classes_safely();
  // Last: it names the classes the steps above bound.
  present_public_surface(root);
}
