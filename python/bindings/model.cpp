// sorvane.model: the element record, its metadata, media records and the router vocabularies.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/bound_function.hpp"
#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/record_class.hpp"
#include "common/records.hpp"
#include "base/errors.hpp"
#include "sorvane/model/downloader_type.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "sorvane/model/loader_type.hpp"
#include "sorvane/model/media.hpp"
#include "sorvane/model/parser_type.hpp"

namespace sorvane::bindings {

namespace {

// Turns the native element, metadata and media models into Python record classes, and exports the
// vocabularies around them as string constants and enums. bind_model builds each class from a
// namespace dictionary and stores it in one shared holder, which the constructors and dump
// functions read later, so it has to run before a record is made. A constructor gathers its field
// errors first and writes to the instance dictionary only when there are none. Dumping goes the
// other way: dump_value walks plain containers and hands each record it meets to dump_record,
// which comes back here through that record's own dump.
struct RecordClasses {
  py::object element;
  py::object element_metadata;
  py::object media;
  py::object media_type;
  py::object media_content_type;
};

RecordClasses& classes() {
  static auto* instance = new RecordClasses();  // never destroyed: outlives the interpreter
  return *instance;
}

// Records nested in lists, tuples and dictionaries are dumped too; other values pass as they are.
// The walk goes as deep as a value may nest at the boundary: past that, a container met again
// on the way down is a cycle, and anything else is too deep.
py::object dump_value(py::handle value, std::vector<PyObject*>& path) {
  // Tried before the container checks, so a record at any level is replaced by its dictionary. The
  // returned dictionary is taken as finished and not walked again.
  if (auto dumped = dump_record(value)) return *dumped;
  // These checks accept subclasses as well, so an OrderedDict comes out as a plain dict and a
  // named tuple as a plain tuple.
  const bool dict = PyDict_Check(value.ptr()), list = PyList_Check(value.ptr()), tuple = PyTuple_Check(value.ptr());
  // The same object is handed back with a new reference, not a copy. Sets take this way too, so a
  // record inside a set stays a record.
  if (!dict && !list && !tuple) return py::reinterpret_borrow<py::object>(value);
  // path holds the containers now open, outermost first. With a limit of 3, three nested lists
  // enter at sizes 0, 1 and 2, and a fourth finds size 3 and fails. Searching for a cycle only
  // here spares ordinary values the cost: a list that contains itself is pushed until the path is
  // full and is then found by identity.
  if (path.size() >= MAX_CONVERSION_DEPTH) {
    if (std::find(path.begin(), path.end(), value.ptr()) != path.end()) throw ValueError("Circular reference detected");
    throw ValueError("value nested too deep: more than " + std::to_string(MAX_CONVERSION_DEPTH) + " levels");
  }
  // Pushed before the children and popped after them, so the path lists ancestors and not
  // everything seen. A list holding the same dict twice is therefore no cycle. When a child
  // throws, the pop is skipped, which does no harm because the whole path is dropped with the
  // outermost call.
  path.push_back(value.ptr());
  py::object out;
  if (dict) {
    py::dict items;
    // Only the values are dumped; keys go over unchanged.
    for (auto [key, item] : py::reinterpret_borrow<py::dict>(value)) items[key] = dump_value(item, path);
    out = std::move(items);
  } else {
    // Tuples are gathered in a list as well, since a tuple cannot grow, and are converted at the
    // end.
    py::list items;
    for (py::handle item : value) items.append(dump_value(item, path));
    out = tuple ? py::object(py::tuple(items)) : py::object(std::move(items));
  }
  path.pop_back();
  return out;
}

// Starts a walk with an empty path. The dump functions call this once per field, so the depth
// limit counts from the field's value and not from the record around it.
py::object dump_value(py::handle value) {
  std::vector<PyObject*> path;
  return dump_value(value, path);
}

// The keys come out in the order of the instance dictionary, which for metadata is the order
// metadata_init wrote them in.
py::dict dump_fields(py::handle self) {
  py::dict out;
  for (auto [key, value] : instance_dict(self)) out[key] = dump_value(value);
  return out;
}

// Adds at most one error per field. An absent field is "missing", while an explicit None is
// present and so counts as a wrong type. An empty string passes.
void require_text(py::handle kwargs, const char* field, std::vector<FieldError>& errors) {
  py::dict fields = py::reinterpret_borrow<py::dict>(kwargs);
  if (!fields.contains(field)) errors.push_back({field, "Field required", "missing"});
  else if (!PyUnicode_Check(py::object(fields[field]).ptr()))
    errors.push_back({field, "Input should be a valid string", "string_type"});
}

// --- ElementMetadata -------------------------------------------------------------------

constexpr const char* kMetadataFields[] = {"source", "source_type", "loaded_datetime"};

// All three declared fields are checked before anything is stored, so one exception lists every
// bad field and a failed call leaves the instance dictionary untouched.
void metadata_init(py::handle self, py::kwargs kwargs) {
  std::vector<FieldError> errors;
  for (const char* field : kMetadataFields) require_text(kwargs, field, errors);
  if (!errors.empty()) throw ValidationError("ElementMetadata", std::move(errors));
  py::dict fields = instance_dict(self);
  // Writing the declared fields first fixes their order. A call with page, loaded_datetime, source
  // and source_type yields source, source_type, loaded_datetime, page.
  for (const char* field : kMetadataFields) fields[field] = kwargs[field];
  for (auto [key, value] : kwargs) fields[key] = value;  // the declared fields keep their place
}

// Creates the object through __new__, which skips __init__ and its checks, and keeps the type of a
// subclass.
py::object metadata_copy(py::handle self) {
  py::object copy = py::type::handle_of(self).attr("__new__")(py::type::handle_of(self));
  // A shallow copy: a list stored under an extra key is shared by both records, while setting a
  // field on one leaves the other alone.
  instance_dict(copy).attr("update")(instance_dict(self));
  return copy;
}

// --- Element ---------------------------------------------------------------------------

void element_init(py::handle self, py::kwargs kwargs) {
  std::vector<FieldError> errors;
  require_text(kwargs, "text", errors);
  // The default applies only when the keyword is absent. An explicit None is kept and then fails
  // the string check below.
  py::object structure = kwargs.contains("structure") ? py::object(kwargs["structure"])
                                                      : py::str(std::string(model::UNCATEGORIZED_TEXT));
  if (!PyUnicode_Check(structure.ptr())) errors.push_back({"structure", "Input should be a valid string", "string_type"});
  py::object metadata = py::none();
  if (!kwargs.contains("metadata")) {
    errors.push_back({"metadata", "Field required", "missing"});
  } else {
    metadata = kwargs["metadata"];
    // A dict becomes a record here. If its own fields are invalid, that error leaves at once and
    // the errors collected so far for the element are not reported. A record passed in is stored
    // as the same object, not copied.
    if (PyDict_Check(metadata.ptr())) metadata = make_element_metadata(metadata);
    else if (!py::isinstance(metadata, classes().element_metadata))
      errors.push_back({"metadata", "Input should be a valid dictionary or instance of ElementMetadata", "model_type"});
  }
  if (!errors.empty()) throw ValidationError("Element", std::move(errors));
  // Only these three fields are stored. Other keywords are accepted and dropped, unlike in
  // metadata_init, which keeps extras.
  py::dict fields = instance_dict(self);
  fields["text"] = kwargs["text"];
  fields["structure"] = structure;
  fields["metadata"] = metadata;
}

py::object element_from_dict(py::object element) {
  // Lookups in this order: a missing "text" is reported even when "metadata" is missing too.
  py::object text = element.attr("__getitem__")("text");
  // Asks the object itself through __contains__ and __getitem__, so other mappings than dict work
  // here.
  py::object structure = element.attr("__contains__")("structure").cast<bool>()
                             ? py::object(element.attr("__getitem__")("structure"))
                             : py::str(std::string(model::UNCATEGORIZED_TEXT));
  py::object metadata = element.attr("__getitem__")("metadata");
  // Builds a new record from whatever mapping is given, whereas the constructor converts only a
  // dict.
  py::object record = make_element_metadata(metadata);
  return classes().element(py::arg("text") = text, py::arg("structure") = structure, py::arg("metadata") = record);
}

// Consumes the iterable once, in order. The first item that fails ends the call, and no partial
// list is returned.
py::list element_from_list_dict(py::iterable elements) {
  py::list out;
  for (py::handle element : elements) out.append(element_from_dict(py::reinterpret_borrow<py::object>(element)));
  return out;
}

// Reads the three attributes instead of the instance dictionary, so anything else set on the
// element stays out of the result. The metadata goes through its Python model_dump, which lets a
// subclass decide its own form.
py::dict element_to_dict(py::handle element) {
  py::dict out;
  out["text"] = element.attr("text");
  out["structure"] = element.attr("structure");
  out["metadata"] = element.attr("metadata").attr("model_dump")();
  return out;
}

py::list element_to_list_dict(py::iterable elements) {
  py::list out;
  for (py::handle element : elements) out.append(element_to_dict(element));
  return out;
}

// --- Media -----------------------------------------------------------------------------

py::object enum_member(py::handle enum_class, py::handle value) {
  // None is the answer for "not a member". Other types than str get it without a lookup.
  if (!PyUnicode_Check(value.ptr())) return py::none();
  try {
    return enum_class(value);
  } catch (py::error_already_set& error) {
    // ValueError is how the enum class reports an unknown value. Any other exception is a real
    // failure and passes through.
    if (!error.matches(PyExc_ValueError)) throw;
    return py::none();
  }
}

void require_member(py::kwargs& kwargs, const char* field, py::handle enum_class, std::vector<FieldError>& errors) {
  if (!kwargs.contains(field)) {
    errors.push_back({field, "Field required", "missing"});
    return;
  }
  if (enum_member(enum_class, kwargs[field]).is_none()) {
    std::string expected;
    // Joins the allowed values for the message: members a and b give 'a', 'b', since the comma is
    // put in front of each one but the first.
    for (py::handle member : enum_class) expected += (expected.empty() ? "'" : ", '") + py::str(member).cast<std::string>() + "'";
    errors.push_back({field, "Input should be " + expected, "enum"});
  }
}

void media_init(py::handle self, py::kwargs kwargs) {
  std::vector<FieldError> errors;
  require_member(kwargs, "media_type", classes().media_type, errors);
  require_text(kwargs, "media_content", errors);
  require_member(kwargs, "media_content_type", classes().media_content_type, errors);
  if (!errors.empty()) throw ValidationError("Media", std::move(errors));
  py::dict fields = instance_dict(self);
  // Stores the enum member and not the caller's string, which is why the value is looked up again
  // after the check.
  fields["media_type"] = enum_member(classes().media_type, kwargs["media_type"]);
  fields["media_content"] = kwargs["media_content"];
  fields["media_content_type"] = enum_member(classes().media_content_type, kwargs["media_content_type"]);
  // Adds the extra keywords only. Copying all of them, as metadata_init does, would overwrite the
  // two enum members with the raw strings.
  for (auto [key, value] : kwargs)
    if (!fields.contains(key)) fields[key] = value;
}

// Computed anew at each read, so the id follows later changes to the type or the content.
std::string media_id(py::handle self) {
  return model::compute_media_id(py::str(self.attr("media_type")).cast<std::string>(),
                                 self.attr("media_content").cast<std::string>());
}

py::dict media_dump(py::handle self) {
  py::dict out;
  for (auto [key, value] : instance_dict(self)) {
    const std::string name = key.cast<std::string>();
    // The two enum fields are written as their str() text; the rest may hold nested records and
    // take the general walk.
    out[key] = (name == "media_type" || name == "media_content_type") ? py::str(value) : dump_value(value);
  }
  // Assigned after the loop, so the computed id replaces an extra keyword of the same name.
  out["media_id"] = media_id(self);
  return out;
}

// --- classes ---------------------------------------------------------------------------

// The constructor of a record: fields by keyword only. The object is positional only, as the
// binding library takes an unnamed parameter, so a field named like it goes to the fields.
py::object record_init(void (*init)(py::handle, py::kwargs)) {
  return method(declared_function("__init__", {parameter("self").positional_only(), extra_keywords("kwargs")}, init,
                                  Shown{"__init__(self, **kwargs) -> None"}));
}

template <class F>
py::object record_method(const char* name, F function) {
  return method(declared_function(name, {parameter("self")}, function));
}

// Functions in a class namespace bind to the instance they are called on. Without this wrapper, a
// call to from_dict on an element would pass that element as the data.
py::object staticmethod(py::object function) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(function);
}

}  // namespace

// An empty optional means "not a record" and sends dump_value on to its container checks.
std::optional<py::object> dump_record(py::handle value) {
  auto& c = classes();
  // The holder's objects are null until bind_model fills them, and a null class cannot be used in
  // an instance check.
  if (!c.element) return std::nullopt;
  if (py::isinstance(value, c.element_metadata)) return py::object(value.attr("model_dump")());
  if (py::isinstance(value, c.media)) return py::object(value.attr("model_dump")());
  // Metadata and media are dumped through their Python method, so a subclass's override counts.
  // Elements go straight to the native function, and an override there is not called.
  if (py::isinstance(value, c.element)) return py::object(element_to_dict(value));
  return std::nullopt;
}

py::object make_element_metadata(py::handle mapping) {
  // Follows the rules of a Python ** argument. PyMapping_Check alone also accepts lists and
  // strings, so the object must have keys as well.
  if (!PyMapping_Check(mapping.ptr()) || !py::hasattr(mapping, "keys"))
    throw py::type_error("ElementMetadata() argument after ** must be a mapping, not " + type_name_of(mapping));
  py::kwargs kwargs;
  for (py::handle key : mapping.attr("keys")()) {
    if (!PyUnicode_Check(key.ptr())) throw py::type_error("keywords must be strings");
    kwargs[key] = mapping.attr("__getitem__")(key);
  }
  // Calls the class like any Python caller would, so the constructor's field checks apply here
  // too.
  return classes().element_metadata(**kwargs);
}

void bind_model(py::module_& root) {
  auto& c = classes();

  {
    py::module_ m = native_module(root, "model.downloader_type");
    m.attr("DOWNLOADER_TYPE_KEY") = std::string(model::DOWNLOADER_TYPE_KEY);
    m.attr("DownloaderType") = make_str_enum<model::DownloaderType>("sorvane.model.downloader_type");
  }
  {
    py::module_ m = native_module(root, "model.loader_type");
    m.attr("LOADER_TYPE_KEY") = std::string(model::LOADER_TYPE_KEY);
    m.attr("LoaderType") = make_str_enum<model::LoaderType>("sorvane.model.loader_type");
  }
  {
    py::module_ m = native_module(root, "model.parser_type");
    m.attr("PARSER_TYPE_KEY") = std::string(model::PARSER_TYPE_KEY);
    m.attr("ParserType") = make_str_enum<model::ParserType>("sorvane.model.parser_type");
  }
  {
    py::module_ m = native_module(root, "model.element_metadata");
    // The first pair is spelled out because it fixes the element type of the list; the bare braces
    // after it are converted to that type.
    for (auto [name, value] : {std::pair{"PDF", model::PDF}, {"DOCX", model::DOCX}, {"XLSX", model::XLSX},
                               {"PPTX", model::PPTX}, {"CSV", model::CSV}, {"TXT", model::TXT},
                               {"HTML", model::HTML}, {"AUDIO", model::AUDIO}, {"IMAGE", model::IMAGE},
                               {"VIDEO", model::VIDEO}, {"GOOGLE_DOCS", model::GOOGLE_DOCS},
                               {"VANTIRO", model::VANTIRO}})
      m.attr(name) = std::string(value);
    py::dict ns;
    ns["__doc__"] = "Metadata of an element: source, source_type and loaded_datetime, then extra keys in the order first set.";
    ns["__init__"] = record_init(&metadata_init);
    ns["model_dump"] = record_method("model_dump", &dump_fields);
    ns["model_copy"] = record_method("model_copy", &metadata_copy);
    // Kept in the holder as well as on the module: the instance checks in element_init and
    // dump_record must test against the very class that callers use.
    c.element_metadata = record_class("ElementMetadata", ns, "sorvane.model.element_metadata");
    m.attr("ElementMetadata") = c.element_metadata;
  }
  {
    py::module_ m = native_module(root, "model.element");
    m.attr("PAGE") = std::string(model::PAGE);
    m.attr("HEADER") = std::string(model::HEADER);
    m.attr("TITLE") = std::string(model::TITLE);
    py::list heading;
    for (auto name : model::HEADING) heading.append(std::string(name));
    // Frozen into a tuple, so Python code cannot change the shared list of names.
    m.attr("HEADING") = py::tuple(heading);
    m.attr("MAX_HEADING_LEVEL") = model::MAX_HEADING_LEVEL;
    m.attr("PARAGRAPH") = std::string(model::PARAGRAPH);
    m.attr("FOOTER") = std::string(model::FOOTER);
    m.attr("FOOTNOTE") = std::string(model::FOOTNOTE);
    m.attr("TABLE") = std::string(model::TABLE);
    // These three come from model::structure. The metadata module exports names spelled the same
    // from model itself, and the two sets are separate constants.
    m.attr("IMAGE") = std::string(model::structure::IMAGE);
    m.attr("AUDIO") = std::string(model::structure::AUDIO);
    m.attr("VIDEO") = std::string(model::structure::VIDEO);
    m.attr("UNCATEGORIZED_TEXT") = std::string(model::UNCATEGORIZED_TEXT);
    py::dict ns;
    ns["__doc__"] = "One piece of a document: its text, its structure name and its metadata.";
    ns["__init__"] = record_init(&element_init);
    ns["model_dump"] = record_method("model_dump", &element_to_dict);
    ns["to_list_dict"] =
        staticmethod(declared_function("to_list_dict", {parameter("elements")}, &element_to_list_dict));
    ns["from_dict"] = staticmethod(declared_function("from_dict", {parameter("data")}, &element_from_dict));
    ns["from_list_dict"] =
        staticmethod(declared_function("from_list_dict", {parameter("data")}, &element_from_list_dict));
    c.element = record_class("Element", ns, "sorvane.model.element");
    m.attr("Element") = c.element;
  }
  {
    py::module_ m = native_module(root, "model.media");
    c.media_type = make_str_enum<model::MediaType>("sorvane.model.media");
    c.media_content_type = make_str_enum<model::MediaContentType>("sorvane.model.media");
    m.attr("MediaType") = c.media_type;
    m.attr("MediaContentType") = c.media_content_type;
    py::dict ns;
    ns["__doc__"] = "A media item of an element; media_id is derived from its type and content.";
    ns["__init__"] = record_init(&media_init);
    ns["model_dump"] = record_method("model_dump", &media_dump);
    // A property made with a getter alone is read-only, so assigning media_id from Python raises
    // AttributeError.
    ns["media_id"] = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        declared_function("media_id", {parameter("self")}, &media_id));
    c.media = record_class("Media", ns, "sorvane.model.media");
    m.attr("Media") = c.media;
  }
}

}  // namespace sorvane::bindings
