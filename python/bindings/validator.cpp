// sorvane.validator: the validator input and result records, the validators and the
// validation pipeline.
//
// The records are Python data records (fields in the instance dictionary, validated on
// construction) because they carry host objects: the input's open stream, a result's params.
// The checks run in the core on a native view of the input whose stream reads through the
// host's file object; for a plain file opened by the host the view reads the file's descriptor
// directly, without the interpreter lock, and hands the final position back to the file object.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_path.hpp"
#include "common/instance_under_construction.hpp"
#include "common/python_override.hpp"
#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/class_name_scope.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_truth.hpp"
#include "common/record_class.hpp"
#include "common/saturated_int.hpp"
#include "common/step_adapter.hpp"
#include "validator/host_input.hpp"
#include "base/errors.hpp"
#include "sorvane/validator/base_validator.hpp"
#include "sorvane/validator/character_count_validator.hpp"
#include "sorvane/validator/file_size_validator.hpp"
#include "sorvane/validator/media_duration_validator.hpp"
#include "sorvane/validator/model/record_arguments.hpp"
#include "sorvane/validator/model/validator_input.hpp"
#include "sorvane/validator/model/validator_result.hpp"
#include "sorvane/validator/page_count_validator.hpp"
#include "sorvane/validator/pipeline_validator.hpp"

namespace sorvane::bindings {

namespace {

using validator::BaseValidator;
using validator::model::ValidatorResult;

struct RecordClasses {
  py::object validator_result;
  py::object validator_input;
};

RecordClasses& classes() {
  static auto* instance = new RecordClasses();  // never destroyed: outlives the interpreter
  return *instance;
}

// --- record helpers ------------------------------------------------------------------------

py::object classmethod(py::object function) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(function);
}

void refuse_positional(const char* record, const py::args& args) {
  if (args.size() > 0)
    throw py::type_error(std::string(record) + ".__init__() takes 1 positional argument but " +
                         std::to_string(args.size() + 1) + " were given");
}

// The constructor's named arguments as the record checks read them: each value's kind and,
// for the kinds the checks convert, its JSON form.
class PythonRecordArguments : public validator::model::RecordArguments {
 public:
  explicit PythonRecordArguments(py::dict kwargs) : kwargs_(std::move(kwargs)) {}

  std::optional<Value> find(const std::string& field) const override {
    if (!kwargs_.contains(field)) return std::nullopt;
    py::object given = kwargs_[py::str(field)];
    PyObject* value = given.ptr();
    Value out;
    if (value == Py_None) {
      out.kind = Value::Kind::None;
    } else if (PyBool_Check(value)) {
      out.kind = Value::Kind::Bool;
      out.value = value == Py_True;
    } else if (PyLong_Check(value)) {
      out.kind = Value::Kind::Integer;
      out.value = to_json(py::int_(given));
    } else if (PyFloat_Check(value)) {
      out.kind = Value::Kind::Real;
      out.value = PyFloat_AsDouble(value);
    } else if (PyUnicode_Check(value)) {
      out.kind = Value::Kind::Text;
      out.value = text_to_utf8(given);
    } else if (PyDict_Check(value)) {
      out.kind = Value::Kind::Mapping;
      for (auto item : py::reinterpret_borrow<py::dict>(given))
        if (!PyUnicode_Check(item.first.ptr())) {
          out.text_keys = false;
          break;
        }
    }
    return out;
  }

 private:
  py::dict kwargs_;
};

// A text field's value as the record keeps it: a str as it is, a subclass of str as a str.
py::object text_value(py::handle value) {
  return PyUnicode_CheckExact(value.ptr()) ? py::reinterpret_borrow<py::object>(value) : py::object(py::str(value));
}

// --- ValidatorResult -------------------------------------------------------------------------

void result_init(py::handle self, py::args args, py::kwargs kwargs) {
  refuse_positional("ValidatorResult", args);
  const auto checked = ValidatorResult::check_arguments(PythonRecordArguments(kwargs));
  py::dict params;  // every result owns its own dictionary
  if (checked.params_given)
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(kwargs["params"])) params[key] = value;
  py::dict fields = instance_dict(self);
  fields["is_valid"] = py::bool_(checked.is_valid);
  fields["source_validator"] = text_value(kwargs["source_validator"]);
  fields["message"] = checked.message_given ? text_value(kwargs["message"]) : py::object(py::str(""));
  fields["params"] = params;
}

py::dict result_dump(py::handle self) {
  py::dict out;
  for (auto [key, value] : instance_dict(self))
    out[key] = PyDict_Check(value.ptr()) ? py::object(py::dict(py::reinterpret_borrow<py::dict>(value))) : py::reinterpret_borrow<py::object>(value);
  return out;
}

// The rest of the data-model surface of a result: a copy with some fields replaced (not
// validated, as the data-model library does), a validated record from a mapping, a record
// built from values as given, and the compact JSON text of its dump.
py::object result_copy(py::handle self, py::object update, bool deep) {
  py::object record = self.attr("__class__").attr("__new__")(self.attr("__class__"));
  py::dict fields = instance_dict(record);
  // A shallow copy shares the field values, as the data-model library's copy does.
  py::dict source = deep ? py::dict(py::module_::import("copy").attr("deepcopy")(instance_dict(self)))
                         : instance_dict(self);
  for (auto [key, value] : source) fields[key] = value;
  if (!update.is_none()) {
    if (!PyDict_Check(update.ptr())) throw py::type_error("update must be a dict, not " + type_name_of(update));
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(update)) fields[key] = value;
  }
  return record;
}

py::object result_validate(py::handle cls, py::object value) {
  if (py::isinstance(value, cls)) return value;
  if (!PyDict_Check(value.ptr()))
    throw ValidationError("ValidatorResult", {{"", "Input should be a valid dictionary or instance of ValidatorResult",
                                               "model_type"}});
  return cls(**py::reinterpret_borrow<py::dict>(value));
}

py::object result_construct(py::handle cls, py::kwargs kwargs) {
  py::object record = cls.attr("__new__")(cls);
  py::dict fields = instance_dict(record);
  fields["message"] = py::str("");
  fields["params"] = py::dict();
  for (auto [key, value] : kwargs) fields[key] = value;
  return record;
}

py::object result_dump_json(py::handle self) {
  return py::module_::import("json").attr("dumps")(result_dump(self), py::arg("ensure_ascii") = false,
                                                   py::arg("separators") = py::make_tuple(",", ":"));
}

py::object make_python_result(const ValidatorResult& result) {
  py::object record = classes().validator_result.attr("__new__")(classes().validator_result);
  py::dict fields = instance_dict(record);
  fields["is_valid"] = py::bool_(result.is_valid);
  fields["source_validator"] = result.source_validator;
  fields["message"] = result.message;
  fields["params"] = to_python(result.params);
  return record;
}

// --- ValidatorInput --------------------------------------------------------------------------

constexpr const char* kInputFields[] = {"name", "extension", "size", "file", "content_type"};

void input_init(py::handle self, py::args args, py::kwargs kwargs) {
  refuse_positional("ValidatorInput", args);
  const auto checked = ValidatorInput::check_arguments(PythonRecordArguments(kwargs));
  py::dict fields = instance_dict(self);
  fields["name"] = text_value(kwargs["name"]);
  fields["extension"] = text_value(kwargs["extension"]);
  fields["size"] = to_python(checked.size);
  fields["file"] = kwargs["file"];
  fields["content_type"] = checked.content_type_given ? text_value(kwargs["content_type"]) : py::object(py::none());
}

// Builds a record from the values as given, without checks (the data-model library's
// model_construct): fields in their order, a missing content_type as None.
py::object input_construct(py::handle cls, py::kwargs kwargs) {
  py::object record = cls.attr("__new__")(cls);
  py::dict fields = instance_dict(record);
  for (const char* field : kInputFields) {
    if (kwargs.contains(field)) fields[field] = kwargs[field];
    else if (std::strcmp(field, "content_type") == 0) fields[field] = py::none();
  }
  for (auto [key, value] : kwargs)
    if (!fields.contains(key)) fields[key] = value;
  return record;
}

py::object input_from_path(py::handle cls, py::object path) {
  const std::string path_text = path_from_python(path, "path");
  validator::model::PathFacts facts;
  {
    GilRelease release;
    facts = ValidatorInput::describe_path(path_text);
  }
  // Opening is the last step that can fail, so a failed call leaves no stream open.
  py::object file = py::module_::import("io").attr("open")(path, "rb");
  py::kwargs kwargs;
  kwargs["name"] = utf8_to_text(facts.name);
  kwargs["extension"] = utf8_to_text(facts.extension);
  kwargs["size"] = facts.size;
  kwargs["file"] = file;
  kwargs["content_type"] = facts.content_type ? py::object(py::str(*facts.content_type)) : py::object(py::none());
  return cls.attr("model_construct")(**kwargs);
}

void input_close(py::handle self) {
  try {
    py::object file = self.attr("file");
    if (py::bool_(file.attr("closed"))) return;
    file.attr("close")();
  } catch (py::error_already_set& error) {
    // Ordinary errors are dropped, so closing never masks an error leaving a scope;
    // interruptions (KeyboardInterrupt, SystemExit) pass.
    if (!error.matches(PyExc_Exception)) throw;
  }
}

py::object input_enter(py::object self) { return self; }

void input_exit(py::handle self, py::handle, py::handle, py::handle) { input_close(self); }

// Runs `check` on the native view without the interpreter lock, hands the stream's position
// back to the file object (also when the check failed) and returns the result as a record
// that names the instance's own class.
template <class Check>
py::object run_check(py::handle self, py::handle record, unsigned needs, Check&& check) {
  NativeInput native = native_input(record, needs);
  // The check names its logger and its result after the instance's class.
  const ClassNameScope<validator::BaseValidator> naming(self.cast<const validator::BaseValidator&>(), type_name_of(self));
  ValidatorResult result;
  std::exception_ptr failure;
  {
    GilRelease release;
    try {
      result = check(native.input);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (native.stream) {
    try {
      native.stream->sync();
    } catch (py::error_already_set&) {
      if (!failure) throw;
    }
  }
  if (failure) std::rethrow_exception(failure);
  result.source_validator = type_name_of(self);
  return make_python_result(result);
}

// --- validators --------------------------------------------------------------------------------

// The settings a validator keeps as the host gave them: the extension list is the host's own
// object, so changes to it count at the next check.
struct PythonSettings {
  py::object applicable_extensions = py::none();
};

std::optional<std::vector<std::string>> extension_list(py::handle extensions) {
  if (extensions.is_none()) return std::nullopt;
  std::vector<std::string> out;
  try {
    for (py::handle item : py::reinterpret_borrow<py::iterable>(extensions))
      if (PyUnicode_Check(item.ptr())) out.push_back(item.cast<std::string>());
  } catch (py::error_already_set&) {
    return std::nullopt;  // not a list: the check itself reports it when it runs
  }
  return out;
}

template <class Base>
class PyValidator : public Base, public PythonSettings {
 public:
  template <class... Args>
  explicit PyValidator(py::object extensions, Args&&... args) : Base(std::forward<Args>(args)...) {
    applicable_extensions = std::move(extensions);
  }

  ~PyValidator() override {
    GilAcquire gil;
    applicable_extensions = py::object();
  }

  ValidatorResult _validate(ValidatorInput& input) override {
    if constexpr (std::is_abstract_v<Base>) {
      (void)input;
      throw NotImplementedError("Subclasses must implement this method");
    } else {
      return Base::_validate(input);
    }
  }

  std::string type_name() const override {
    if (const std::string* known = ClassNameScope<validator::BaseValidator>::of(*this)) return *known;
    GilAcquire gil;
    return type_name_of(py::cast(static_cast<const Base*>(this)));
  }
};

// `validate` of every validator: the skip rule on the host's own extension list, then the
// instance's `_validate`, whose result is returned as it is.
py::object base_validate(py::object self, py::object record) {
  py::object extension = record.attr("extension");
  py::object extensions = self.attr("applicable_extensions");
  // The host's own list (or whatever the caller set), searched with the host's truth test and `in`.
  const auto skipped = BaseValidator::skip(
      [&] {
        return truth_of(extensions);
      },
      [&] {
        const int found = PySequence_Contains(extensions.ptr(), extension.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
      },
      [&] { return text_of(extension); }, type_name_of(self));
  if (skipped) return make_python_result(*skipped);
  // The check's result is returned as it is, so that its params keep the objects it put there;
  // a subclass's check that answers anything but a result is refused here, naming the step.
  StepResult result(self.attr("_validate")(record), "_validate");
  if (!py::isinstance(result, classes().validator_result)) result.refuse("ValidatorResult");
  return std::move(result);
}

template <class Validator, class PyClass>
void bind_settings(PyClass& cls) {
  declare_property(
      cls, "applicable_extensions",
      [](Validator& self) -> py::object {
        if (auto* settings = dynamic_cast<PythonSettings*>(&self)) return settings->applicable_extensions;
        return py::cast(self.applicable_extensions);
      },
      [](Validator& self, std::optional<ListArgument> given) {
        py::object value = given ? *given : py::object(py::none());
        self.applicable_extensions = extension_list(value);
        if (auto* settings = dynamic_cast<PythonSettings*>(&self)) settings->applicable_extensions = value;
      },
      "The extensions the validator applies to; None or empty: every extension.");
  declare_readwrite(cls, "stop_on_failure", &Validator::stop_on_failure,
                    "Whether a pipeline stops after a failed result of this validator.");
  declare_readonly_property(
      cls, "logger",
      [](py::object self) { return py::module_::import("logging").attr("getLogger")(type_name_of(self)); },
      "The validator's logger, named after its class.");
}

// The character count reads its piece size from the instance's (or its class's) CHUNK_SIZE_BYTES,
// where a caller or a subclass may have set it.
class PyCharacterCountValidator : public PyValidator<validator::CharacterCountValidator> {
 public:
  using PyValidator<validator::CharacterCountValidator>::PyValidator;

  size_t chunk_size_bytes() const override {
    GilAcquire gil;
    py::object self = py::cast(static_cast<const validator::CharacterCountValidator*>(this),
                               py::return_value_policy::reference);
    return checked_chunk_size_bytes(self.attr("CHUNK_SIZE_BYTES").cast<int64_t>());
  }
};

template <class Validator>
struct Hosted {
  using type = PyValidator<Validator>;
};
template <>
struct Hosted<validator::CharacterCountValidator> {
  using type = PyCharacterCountValidator;
};

template <class Validator>
using ValidatorClass = py::class_<Validator, BaseValidator, typename Hosted<Validator>::type, std::shared_ptr<Validator>>;

template <class Validator>
ValidatorClass<Validator> validator_class(py::module_& root, const char* path, const char* name, const char* doc) {
  py::module_ m = native_module(root, path);
  ValidatorClass<Validator> cls(m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  const std::string module_path = std::string("sorvane.") + path;
  set_public_module(cls, module_path.c_str());
  return cls;
}

void bind_base_validator(py::module_& root) {
  py::module_ m = native_module(root, "validator.base_validator");
  py::class_<BaseValidator, PyValidator<BaseValidator>, std::shared_ptr<BaseValidator>> cls(
      m, "BaseValidator", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Abstract validator: `validate` skips inputs whose extension does not apply, else runs `_validate`.");
  set_public_module(cls, "sorvane.validator.base_validator");
  declare_constructor(cls, {parameter("stop_on_failure", false).means("whether a validation pipeline stops after this validator fails"), parameter("applicable_extensions", py::none()).means("the file extensions this validator checks; None or empty: every extension")},
                      [](bool stop_on_failure, std::optional<ListArgument> given_extensions) {
                        py::object applicable_extensions = given_extensions ? *given_extensions : py::object(py::none());
                        return new PyValidator<BaseValidator>(applicable_extensions, stop_on_failure,
                                                              extension_list(applicable_extensions));
                      });
  bind_settings<BaseValidator>(cls);
  declare_method(cls, "validate", {parameter("file_validation_input")}, &base_validate,
                 "Checks the input; a skipped input gets a passing result without params.");
  declare_method(cls, "_validate", {parameter("file_validation_input")}, [](py::object, py::object) -> py::object {
    throw NotImplementedError("Subclasses must implement this method");
  });
  enforce_abstract_methods(cls, {"_validate"});
}

double limit_value(double limit) { return limit; }
int64_t limit_value(const SaturatedInt& limit) { return limit.value; }

// The constructor of a validator with a limit: the limit (`Given` says what kind of number it
// takes), then the settings every validator has. The limit is checked first, by the subclass's
// own `_validate_input` where it gives one (the native object does not exist yet, so the check
// is asked of the instance being made).
template <class Validator, class Given, class Class, class Limit>
void declare_limit_constructor(Class& cls, const char* limit_name, Limit default_limit, bool stop_on_failure,
                               const char* limit_meaning) {
  declare_constructor(cls,
                      {parameter(limit_name, default_limit).means(limit_meaning), parameter("stop_on_failure", stop_on_failure).means("whether a validation pipeline stops after this validator fails"), parameter("applicable_extensions", py::none()).means("the file extensions this validator checks; None or empty: every extension")},
                      [](Given limit, bool stop_on_failure, std::optional<ListArgument> given_extensions) {
                        if (py::function own = replacing_method(instance_under_construction(), "_validate_input"))
                          own(limit_value(limit));
                        else
                          Validator::_validate_input(limit_value(limit));
                        py::object applicable_extensions = given_extensions ? *given_extensions : py::object(py::none());
                        return new typename Hosted<Validator>::type(applicable_extensions, validator::LimitChecked{},
                                                                    limit_value(limit), stop_on_failure,
                                                                    extension_list(applicable_extensions));
                      });
}

// The limit as a property: read as the validator keeps it, set as the constructor takes it.
template <class Validator, class Given, auto Limit, class Class>
void declare_limit_property(Class& cls, const char* name) {
  declare_property(
      cls, name, [](const Validator& self) { return self.*Limit; },
      [](Validator& self, Given value) { self.*Limit = limit_value(value); });
}

// The limit check of the constructor, as a method a subclass may give its own of.
template <class Validator, class Given, class Class>
void declare_limit_check(Class& cls, const char* limit_name) {
  declare_method(cls, "_validate_input", {parameter(limit_name)},
                 [](py::object, Given limit) { Validator::_validate_input(limit_value(limit)); });
}

// The validator's own check on the native view of the input, reading the fields `Needs` names.
// The size check's result names the size as the record holds it.
template <class Validator, unsigned Needs, class Class>
void declare_check(Class& cls) {
  declare_method(cls, "_validate", {parameter("file_validation_input")}, [](py::object self, py::object record) {
    auto& validator = self.cast<Validator&>();
    py::object result =
        run_check(self, record, Needs, [&](ValidatorInput& input) { return validator.Validator::_validate(input); });
    if constexpr (std::is_same_v<Validator, validator::FileSizeValidator>)
      result.attr("params")["file_size_input_file_size"] = record.attr("size");
    return result;
  });
}

void bind_file_size_validator(py::module_& root) {
  using validator::FileSizeValidator;
  auto cls = validator_class<FileSizeValidator>(root, "validator.file_size_validator", "FileSizeValidator",
                                                "Fails a file whose recorded size in bytes exceeds max_file_size.");
  declare_limit_constructor<FileSizeValidator, SaturatedInt>(cls, "max_file_size",
                                                              FileSizeValidator::DEFAULT_MAX_FILE_SIZE, true,
                                                              "the largest file that passes, in bytes");
  declare_limit_property<FileSizeValidator, SaturatedInt, &FileSizeValidator::max_file_size>(cls, "max_file_size");
  declare_check<FileSizeValidator, SIZE>(cls);
  declare_limit_check<FileSizeValidator, SaturatedInt>(cls, "max_file_size");
}

void bind_page_count_validator(py::module_& root) {
  using validator::PageCountValidator;
  auto cls = validator_class<PageCountValidator>(root, "validator.page_count_validator", "PageCountValidator",
                                                 "Fails a PDF whose number of pages exceeds max_pages.");
  declare_limit_constructor<PageCountValidator, SaturatedInt>(cls, "max_pages", PageCountValidator::DEFAULT_MAX_PAGES,
                                                               false, "the most pages a PDF may have and pass");
  declare_limit_property<PageCountValidator, SaturatedInt, &PageCountValidator::max_pages>(cls, "max_pages");
  declare_check<PageCountValidator, EXTENSION | STREAM>(cls);
  declare_limit_check<PageCountValidator, SaturatedInt>(cls, "max_pages");
}

void bind_character_count_validator(py::module_& root) {
  using validator::CharacterCountValidator;
  auto cls = validator_class<CharacterCountValidator>(
      root, "validator.character_count_validator", "CharacterCountValidator",
      "Fails a text or delimited-text file whose UTF-8 content holds more characters than max_character_length.");
  cls.attr("CHUNK_SIZE_BYTES") = CharacterCountValidator::DEFAULT_CHUNK_SIZE_BYTES;
  declare_limit_constructor<CharacterCountValidator, SaturatedInt>(
      cls, "max_character_length", CharacterCountValidator::DEFAULT_MAX_CHARACTER_LENGTH, false,
      "the most characters a text file may hold and pass");
  declare_limit_property<CharacterCountValidator, SaturatedInt, &CharacterCountValidator::max_character_length>(
      cls, "max_character_length");
  declare_check<CharacterCountValidator, EXTENSION | STREAM>(cls);
  bind_steps<CharacterCountValidator>(cls);
  declare_limit_check<CharacterCountValidator, SaturatedInt>(cls, "max_character_length");
}

void bind_media_duration_validator(py::module_& root) {
  using validator::MediaDurationValidator;
  auto cls = validator_class<MediaDurationValidator>(
      root, "validator.media_duration_validator", "MediaDurationValidator",
      "Fails an audio or video file that plays longer than max_duration_seconds.");
  declare_limit_constructor<MediaDurationValidator, double>(
      cls, "max_duration_seconds", MediaDurationValidator::DEFAULT_MAX_DURATION_SECONDS, true,
      "the longest audio or video that passes, in seconds");
  declare_readwrite(cls, "max_duration_seconds", &MediaDurationValidator::max_duration_seconds);
  declare_check<MediaDurationValidator, NAME | STREAM>(cls);
  bind_steps<MediaDurationValidator>(cls);
  declare_limit_check<MediaDurationValidator, double>(cls, "max_duration_seconds");
}

// --- pipeline ----------------------------------------------------------------------------------

// The pipeline over the host's validator objects: its `validators` list is the very list the
// host reads, and results come back as the validators returned them.
class PythonPipelineValidator {
 public:
  py::list validators;
};

// One pass of the host's validators over one input; the results are those they returned.
class PythonPipelineRun : public validator::PipelineRun {
 public:
  PythonPipelineRun(py::list validators, py::object record)
      : validators_(std::move(validators)), record_(std::move(record)) {}

  bool validate(size_t index) override {
    py::object result = validators_[index].attr("validate")(record_);
    results.append(result);
    return py::bool_(result.attr("is_valid"));
  }
  bool stops_on_failure(size_t index) override { return py::bool_(validators_[index].attr("stop_on_failure")); }
  size_t size() const { return validators_.size(); }

  py::list results;

 private:
  py::list validators_;
  py::object record_;
};

void bind_pipeline_validator(py::module_& root) {
  py::module_ m = native_module(root, "validator.pipeline_validator");
  py::class_<PythonPipelineValidator, std::shared_ptr<PythonPipelineValidator>> cls(
      m, "PipelineValidator", py::dynamic_attr(),
      "Runs its validators over one input in the order added; stops after a failed result of a validator "
      "whose stop_on_failure is true.");
  declare_constructor(cls, {}, [] { return new PythonPipelineValidator(); });
  declare_readwrite(cls, "validators", &PythonPipelineValidator::validators, "The validators, in the order added.");
  declare_method(
      cls, "add_validator", {parameter("validator")},
      [](py::object self, py::object validator) {
        // An object that cannot validate would fail only at the pipeline's first run.
        refuse_without_method(validator, (type_name_of(self) + ".add_validator(): validator").c_str(), "validate");
        py::list(self.attr("validators")).append(validator);
        return self;
      },
      "Appends a validator and returns the pipeline, so that calls chain.");
  declare_method(
      cls, "validate", {parameter("file_validation_input")},
      [](py::object self, py::object record) {
        // A snapshot of the list: a validator that edits the pipeline does not change this run.
        PythonPipelineRun run(py::list(py::list(self.attr("validators")).attr("copy")()), record);
        validator::PipelineValidator::run(run.size(), run);
        return run.results;
      },
      "One result per validator that ran, in the order they ran.");
  set_public_module(cls, "sorvane.validator.pipeline_validator");
}

void bind_records(py::module_& root) {
  auto& c = classes();
  {
    py::module_ m = native_module(root, "validator.model.validator_input");
    py::dict ns;
    ns["__doc__"] =
        "One file on its way through the validators: base name, lower-case extension, size in bytes, an open "
        "binary stream and the MIME type guessed from the path. The record owns the stream: close() it or use "
        "the record in a with block.";
    py::dict config;
    config["arbitrary_types_allowed"] = true;
    ns["model_config"] = config;
    // The first parameter is positional only, as the binding library takes an unnamed one: a
    // field named like it goes to the fields.
    ns["__init__"] = method(declared_function(
        "__init__", {parameter("self").positional_only(), extra_positional("args"), extra_keywords("kwargs")},
        &input_init,
        Shown{"__init__(self, *, name: str, extension: str, size: int, file: object, "
              "content_type: Optional[str] = None) -> None"}));
    ns["model_construct"] = classmethod(declared_function(
        "model_construct", {parameter("cls").positional_only(), extra_keywords("kwargs")}, &input_construct,
        Shown{"model_construct(cls, **kwargs) -> object"}));
    ns["from_path"] =
        classmethod(declared_function("from_path", {parameter("cls"), parameter("path")}, &input_from_path));
    ns["close"] = method(declared_function("close", {parameter("self")}, &input_close));
    ns["__enter__"] = method(declared_function("__enter__", {parameter("self")}, &input_enter));
    ns["__exit__"] = method(declared_function(
        "__exit__", {parameter("self"), parameter("exc_type"), parameter("exc_value"), parameter("traceback")},
        &input_exit));
    c.validator_input = record_class("ValidatorInput", ns, "sorvane.validator.model.validator_input");
    m.attr("ValidatorInput") = c.validator_input;
  }
  {
    py::module_ m = native_module(root, "validator.model.validator_result");
    py::dict ns;
    ns["__doc__"] =
        "One validator's verdict: is_valid, source_validator, message (a template whose {placeholders} name "
        "keys of params; empty on a pass) and params (the measured value and the limit).";
    ns["__init__"] = method(declared_function(
        "__init__", {parameter("self").positional_only(), extra_positional("args"), extra_keywords("kwargs")},
        &result_init,
        Shown{"__init__(self, *, is_valid: bool, source_validator: str, message: str = '', "
              "params: Dict[str, object] = {}) -> None"}));
    ns["model_dump"] = method(declared_function("model_dump", {parameter("self")}, &result_dump));
    ns["model_dump_json"] = method(declared_function("model_dump_json", {parameter("self")}, &result_dump_json));
    ns["model_copy"] = py::none();  // its place among the methods; declared once the class is made
    ns["model_validate"] =
        classmethod(declared_function("model_validate", {parameter("cls"), parameter("data")}, &result_validate));
    ns["model_construct"] = classmethod(declared_function(
        "model_construct", {parameter("cls").positional_only(), extra_keywords("kwargs")}, &result_construct,
        Shown{"model_construct(cls, **kwargs) -> object"}));
    ns["model_fields"] = py::make_tuple("is_valid", "source_validator", "message", "params");
    c.validator_result = record_class("ValidatorResult", ns, "sorvane.validator.model.validator_result");
    declare_method(c.validator_result, "model_copy",
                   {parameter("update", py::none()).keyword_only(), parameter("deep", false).keyword_only()},
                   &result_copy);
    m.attr("ValidatorResult") = c.validator_result;
  }
}

}  // namespace

void bind_validator(py::module_& root) {
  bind_records(root);
  bind_base_validator(root);
  bind_file_size_validator(root);
  bind_page_count_validator(root);
  bind_character_count_validator(root);
  bind_media_duration_validator(root);
  bind_pipeline_validator(root);
}

}  // namespace sorvane::bindings
