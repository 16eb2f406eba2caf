// The vector data stores, embedding invokers and their supporting records, as the indexers
// reach them from Python:
//   sorvane.platform.core       Chunk, syncify
//   sorvane.platform.datastore  the data stores, their capabilities, F, QueryOptions, CHUNK_KEYS
//   sorvane.platform.inference  ModelId, the embedding invokers and the httpx-like error kinds
//   sorvane.platform.elasticsearch / sorvane.platform.opensearch  the clients' error kinds
//
// Every constructor takes named arguments only; the data store factory reads their parameter
// lists with inspect.signature, as it reads a host class's.

#include "platform_stores.hpp"

#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/file_path.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_override.hpp"
#include "common/python_steps.hpp"
#include "common/step_adapter.hpp"
#include "common/record_class.hpp"
#include "platform/datastore/chroma_store_options.hpp"
#include "platform/datastore/data_store.hpp"
#include "platform/datastore/elastic_data_store.hpp"
#include "platform/datastore/vector_capability.hpp"
#include "platform/inference/bedrock_em_invoker.hpp"
#include "platform/inference/google_em_invoker.hpp"
#include "platform/inference/openai_em_invoker.hpp"
#include "platform/inference/transport_error.hpp"
#include "sorvane/inference/em_invoker.hpp"

namespace sorvane::bindings {

using platform::datastore::ChunkRecord;
using platform::datastore::DataStore;
using platform::datastore::FulltextCapability;
using platform::datastore::Filter;
using platform::datastore::QueryOptions;
using platform::datastore::StoreError;
using platform::datastore::VectorCapability;
using platform::datastore::VectorDataStore;
using platform::inference::EmInvoker;

// The embedding step reaches a host's invoke, plain or a coroutine (run to its end), by the
// object's class; ours runs without the GIL and tells a host's class without one apart.
template <>
struct StepHost<inference::BaseEMInvoker> {
  // Answers the host's own method under this name, or a null function when there is none, which is
  // passed back unwrapped so that the caller can test it. The wrapper holds a reference to the
  // method and sends the call through run_sync, so a step gets a finished result and not a
  // coroutine.
  static py::function replacement(const inference::BaseEMInvoker& self, const char* name) {
    py::function method = replacement_of(&self, name);
    if (!method) return method;
    return py::cpp_function([method](py::args arguments) { return run_sync(method, arguments, py::dict()); });
  }
  // The service test comes before the GIL is given up because the error text reads the Python type
  // of self. The release guard is the last local, so it is destroyed first and the GIL is held
  // again when self drops its reference.
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    const auto& invoker = self.cast<const inference::BaseEMInvoker&>();
    if (!invoker.service()) throw NotImplementedError(type_name_of(self) + " does not implement invoke()");
    GilRelease release;
    run(invoker);
  }
};

namespace {

// The Python exception classes that translate_store_errors raises. They start as null objects:
// bind_inference fills the last row and bind_client_errors the two rows per engine, so both have
// to run before an error is translated.
struct ErrorClasses {
  py::object es_not_found, es_connection, es_timeout, es_api;
  py::object os_not_found, os_connection, os_timeout, os_api;
  py::object connect_error, connect_timeout, timeout_exception;
};

// One instance for the whole process, made at the first call. The binding functions write through
// the returned reference and the translator reads the same object later.
ErrorClasses& error_classes() {
  static auto* classes = new ErrorClasses();  // never destroyed: outlives the interpreter
  return *classes;
}

// --- embedding invokers ----------------------------------------------------------------------

// A host embedding object: anything with invoke(texts) (plain or coroutine) answering one
// vector per text.
class HostEmInvoker : public EmInvoker {
 public:
  // Takes over the caller's reference to the host object and moves it to the heap; the destructor
  // is the one place that gives it up.
  explicit HostEmInvoker(py::object invoker) : invoker_(new py::object(std::move(invoker))) {}
  // The last owner may let go on a thread that does not hold the GIL, and dropping a Python
  // reference without it corrupts the interpreter's state. So the GIL is taken first and the
  // reference is deleted inside the body, while the guard is still alive.
  ~HostEmInvoker() override {
    GilAcquire gil;
    delete invoker_;
  }
  std::vector<platform::inference::Embedding> embed_texts(const std::vector<std::string>& texts) const override {
    // The store bindings call native code with the GIL released, so it is taken back here before
    // the first Python object is made and kept until the vectors have been converted to native
    // ones.
    GilAcquire gil;
    return call_host([&] {
      // Texts in the caller's form: a lone surrogate reaches the model as the caller wrote it.
      py::list host_texts;
      for (const auto& text : texts) host_texts.append(utf8_to_text(text));
      // The list is wrapped in a tuple of one, so the host receives a single argument: for the
      // texts a and b it sees invoke(['a', 'b']), not invoke('a', 'b'). run_sync finishes a
      // coroutine before the result is converted.
      StepResult vectors(run_sync(invoker_->attr("invoke"), py::make_tuple(host_texts), py::dict()), "invoke");
      return vectors.cast<std::vector<platform::inference::Embedding>>();
    });
  }

 private:
  // A pointer and not a plain py::object member: a member is destroyed after the destructor's body
  // has ended, when the GIL taken there has already been given back.
  py::object* invoker_;
};

// One of our invokers is called natively, a Python subclass of ours through its step table; any
// other object, an instance given its own invoke included, through its invoke.
std::shared_ptr<const EmInvoker> embedder_of(const py::object& value) {
  // None is a legal argument and gives a null embedder; a store constructor passes that on as it
  // is.
  if (value.is_none()) return nullptr;
  // The instance is looked at as well as the class: an object of one of our classes with an invoke
  // set on it falls through to the host wrapper, since the native service would skip that
  // replacement.
  if (py::isinstance<inference::BaseEMInvoker>(value) && !own_attribute(value, "invoke")) {
    const auto& invoker = value.cast<const inference::BaseEMInvoker&>();
    if (!invoker.open_to_host()) return invoker.service();
    return hold_native<inference::BaseEMInvoker>(value);
  }
  // Tested while the store is being constructed, so an unsuitable object is refused there with a
  // TypeError and not at the first write.
  if (!py::hasattr(value, "invoke")) throw py::type_error("em_invoker must be an embedding invoker with invoke(texts)");
  return std::make_shared<HostEmInvoker>(value);
}

// One native type per invoker class, so that each binds as a class of its own.
template <int N>
struct InvokerOf : inference::BaseEMInvoker {
  using BaseEMInvoker::BaseEMInvoker;
};

// A constructor that makes the invoker with `make` (the model name first, the timeout last).
template <class Handle, class Invoker, class... Settings>
void bind_invoker(py::module_& m, const char* name, std::vector<DeclaredParameter> parameters,
                  std::function<Invoker(std::string, Settings...)> make, const char* doc) {
  // Settings is deduced from the signature of make and ends with the timeout. The declared Python
  // parameters have to line up with it one by one: model_name goes to the front of the given list
  // and timeout to its end. For the OpenAI class this gives model_name, api_key, base_url,
  // timeout, the order in which openai_like takes them.
  py::class_<Handle, inference::BaseEMInvoker> cls(m, name, py::metaclass(native_base_metaclass()), doc);
  parameters.insert(parameters.begin(), parameter("model_name").keyword_only());
  parameters.push_back(parameter("timeout", 60.0).keyword_only());
  declare_constructor(cls, std::move(parameters), [make](std::string model_name, Settings... settings) {
    // The model name is copied into make here and moved into the handle on the next line, so the
    // two lines cannot change places. The handle keeps the name for the model_name property.
    auto service = make(model_name, std::move(settings)...);
    return new Handle(std::move(service), std::move(model_name));
  });
  declare_readonly_property(cls, "model_name", [](const inference::BaseEMInvoker& self) { return self.model_name(); });
  set_public_module(cls, "sorvane.platform.inference");
}

using Text = std::optional<std::string>;

void bind_inference(py::module_& root) {
  py::module_ m = native_module(root, "platform.inference");
  constexpr const char* kModule = "sorvane.platform.inference";

  auto& errors = error_classes();
  py::object exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
  // Makes an exception class, publishes it in the module and returns it for the shared table, so
  // the class a caller names in an except clause is the very one the translator raises. Each class
  // gets a namespace dict of its own.
  const auto error_class = [&](const char* name, py::object base) {
    py::dict ns;
    py::object cls = make_class(name, py::make_tuple(base), ns, kModule);
    m.attr(name) = cls;
    return cls;
  };
  // Has to exist before ConnectTimeout, which takes it as its base. As a result "except
  // TimeoutException" catches a connect timeout too, while ConnectError stays outside that family.
  errors.timeout_exception = error_class("TimeoutException", exception);
  errors.connect_error = error_class("ConnectError", exception);
  errors.connect_timeout = error_class("ConnectTimeout", errors.timeout_exception);

  py::class_<platform::inference::ModelId> model_id(m, "ModelId", "A model identifier: provider '/' name.");
  declare_readonly(model_id, "provider", &platform::inference::ModelId::provider);
  declare_readonly(model_id, "name", &platform::inference::ModelId::name);
  declare_static_method(model_id, "from_string", {parameter("text")}, &platform::inference::ModelId::from_string,
                        "Reads '<provider>/<model name>'; ValueError for anything else.");
  // Both parts go through Python's repr, which quotes and escapes them: provider openai and name m
  // read as ModelId(provider='openai', name='m').
  declare_method(model_id, "__repr__", {}, [](const platform::inference::ModelId& self) {
    return "ModelId(provider=" + py::repr(py::str(self.provider)).cast<std::string>() +
           ", name=" + py::repr(py::str(self.name)).cast<std::string>() + ")";
  });
  set_public_module(model_id, kModule);

  // A host implements invoke (plain or a coroutine); the stores and indexers call it.
  py::class_<inference::BaseEMInvoker> base(m, "BaseEMInvoker", py::dynamic_attr(),
                                            py::metaclass(native_base_metaclass()),
                                            "An embedding model: invoke(texts) answers one vector per text.");
  // Made without a service. If such an object has no invoke from a host class, run_own finds the
  // service missing and raises NotImplementedError.
  declare_constructor(base, {}, [] { return new inference::BaseEMInvoker(); });
  bind_steps<inference::BaseEMInvoker>(base);
  set_public_module(base, kModule);
  enforce_abstract_methods(base, {"invoke"});

  using platform::inference::OpenAIEmSettings;
  // Held as a std::function because bind_invoker deduces the invoker type and the settings from
  // its signature, which it cannot do from a bare lambda. Two classes share it and differ in their
  // default base_url. That default applies when the argument is left out; an explicit None becomes
  // an empty string instead.
  const std::function openai_like = [](std::string model_name, Text api_key, Text base_url, double timeout) {
    return std::make_shared<platform::inference::OpenAIEmInvoker>(
        OpenAIEmSettings{.model_name = std::move(model_name), .base_url = base_url.value_or(""),
                         .api_key = api_key.value_or(""), .timeout_seconds = timeout});
  };
  bind_invoker<InvokerOf<1>>(
      m, "OpenAIEMInvoker",
      {parameter("api_key", py::none()).keyword_only(), parameter("base_url", "https://api.openai.com/v1").keyword_only()},
      openai_like, "Embeddings from an OpenAI-style /embeddings endpoint.");
  bind_invoker<InvokerOf<2>>(
      m, "VoyageEMInvoker",
      {parameter("api_key", py::none()).keyword_only(), parameter("base_url", "https://api.voyageai.com/v1").keyword_only()},
      openai_like, "Embeddings from a Voyage-style /embeddings endpoint.");
  // azure_endpoint has no default, so it must be given. The lambda's arguments follow the order of
  // this list, with the model name before it and the timeout after it; reordering one without the
  // other would put values into the wrong settings.
  bind_invoker<InvokerOf<3>>(
      m, "AzureOpenAIEMInvoker",
      {parameter("azure_endpoint").keyword_only(), parameter("api_key", py::none()).keyword_only(),
       parameter("api_version", "2024-02-01").keyword_only()},
      std::function([](std::string model_name, std::string azure_endpoint, Text api_key, std::string api_version, double timeout) {
        // The same invoker class as for the OpenAI-style endpoints: the endpoint travels as
        // base_url, and the azure flag with the API version selects the other request form.
        return std::make_shared<platform::inference::OpenAIEmInvoker>(
            OpenAIEmSettings{.model_name = std::move(model_name), .base_url = std::move(azure_endpoint),
                             .api_key = api_key.value_or(""), .timeout_seconds = timeout, .azure = true,
                             .api_version = std::move(api_version)});
      }),
      "Embeddings from an Azure OpenAI deployment (the model name is the deployment).");
  bind_invoker<InvokerOf<4>>(
      m, "GoogleEMInvoker",
      {parameter("api_key", py::none()).keyword_only(),
       parameter("base_url", "https://generativelanguage.googleapis.com/v1beta").keyword_only()},
      std::function([](std::string model_name, Text api_key, Text base_url, double timeout) {
        // The settings are filled by position: model name, base URL, key, timeout. The URL comes
        // before the key here although the Python parameters name the key first, and as both are
        // strings the compiler would not notice a swap.
        return std::make_shared<platform::inference::GoogleEmInvoker>(platform::inference::GoogleEmSettings{
            std::move(model_name), base_url.value_or(""), api_key.value_or(""), timeout});
      }),
      "Embeddings from a Gemini-style batchEmbedContents endpoint.");
  bind_invoker<InvokerOf<5>>(
      m, "BedrockEMInvoker",
      {parameter("access_key_id", py::none()).keyword_only(), parameter("secret_access_key", py::none()).keyword_only(),
       parameter("session_token", py::none()).keyword_only(), parameter("region_name", "us-east-1").keyword_only(),
       parameter("endpoint_url", py::none()).keyword_only()},
      std::function([](std::string model_name, Text access_key_id, Text secret_access_key, Text session_token, Text region_name,
         Text endpoint_url, double timeout) {
        // The region's default is written twice on purpose of coverage: the declared parameter
        // serves a call that leaves region_name out, and value_or serves one that passes None.
        // Both end at us-east-1. The other missing values become empty strings, all by position.
        return std::make_shared<platform::inference::BedrockEmInvoker>(platform::inference::BedrockEmSettings{
            std::move(model_name), access_key_id.value_or(""), secret_access_key.value_or(""),
            session_token.value_or(""), region_name.value_or("us-east-1"), endpoint_url.value_or(""), timeout});
      }),
      "Embeddings from Bedrock's runtime invoke endpoint, signed with AWS Signature V4.");
}

// --- core records --------------------------------------------------------------------------

struct PyChunk {
  // The three fields are plain Python objects, stored as given without a type check. Conversion,
  // and any failure it brings, waits until record_of reads the chunk for a write.
  py::object id;
  py::object content;
  py::object metadata;
};

void bind_core(py::module_& root) {
  py::module_ m = native_module(root, "platform.core");
  py::class_<PyChunk> chunk(m, "Chunk", "A stored chunk record: id, content (text) and metadata (dict).");
  declare_constructor(chunk,
                      {parameter("id", py::none()).keyword_only(), parameter("content", py::str("")).keyword_only(),
                       parameter("metadata", py::none()).keyword_only()},
                      [](py::object id, py::object content, py::object metadata) {
                        // A missing metadata gets a new dict for each chunk, so two chunks do not
                        // share one. A dict that is given is held by reference and not copied: a
                        // later change by the caller shows in the chunk.
                        return new PyChunk{std::move(id), std::move(content),
                                           metadata.is_none() ? py::dict() : metadata};
                      });
  declare_readwrite(chunk, "id", &PyChunk::id);
  declare_readwrite(chunk, "content", &PyChunk::content);
  declare_readwrite(chunk, "metadata", &PyChunk::metadata);
  // Python's own format does the quoting through !r, so a field of any type prints: a chunk with
  // id 'a', content 'x' and no metadata reads as Chunk(id='a', content='x', metadata={}).
  declare_method(chunk, "__repr__", {}, [](const PyChunk& self) {
    return py::str("Chunk(id={!r}, content={!r}, metadata={!r})").format(self.id, self.content, self.metadata);
  });
  declare_method(chunk, "__eq__", {parameter("other")}, [](const PyChunk& self, py::object other) -> py::object {
    // NotImplemented is an answer, not an error: Python then asks the other operand and in the end
    // compares by identity, so a comparison with an unrelated object normally gives False.
    if (!py::isinstance<PyChunk>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    const auto& that = other.cast<const PyChunk&>();
    // Compares with Python's ==, so an id of 1 equals an id of 1.0 but not '1'. The fields are
    // tried in order and the first difference ends the comparison.
    return py::bool_(self.id.equal(that.id) && self.content.equal(that.content) && self.metadata.equal(that.metadata));
  });
  set_public_module(chunk, "sorvane.platform.core");

  set_public_module(
      declare_function(
          m, "syncify", {parameter("operation")},
          [](py::object operation) {
            // The returned callable holds a reference to the operation and calls it anew each
            // time, so every call runs a coroutine of its own. Positional and named arguments are
            // passed on unchanged.
            return py::cpp_function(
                [operation](py::args args, py::kwargs kwargs) { return run_sync(operation, args, kwargs); });
          },
          "A blocking callable with the operation's arguments: runs a coroutine it returns to completion."),
      "sorvane.platform.core");
}

// --- data stores -------------------------------------------------------------------------------

ChunkRecord record_of(py::handle chunk) {
  // Reads the chunk by attribute, so any object with id, content and metadata will do. The record
  // holds native values alone, which is what lets the writes that use it run without the GIL.
  ChunkRecord record;
  // None becomes an empty id and any other value goes through str(), so an id of 7 is sent as '7'.
  // Two chunks with the ids 7 and '7' therefore name the same record.
  py::object id = chunk.attr("id");
  // Texts in the core's form, so that a lone surrogate a caller wrote comes back as it was.
  record.id = id.is_none() ? std::string() : text_to_utf8(py::str(id));
  record.content = text_to_utf8(chunk.attr("content"));
  record.metadata = to_json(chunk.attr("metadata"));
  return record;
}

// The way back from record_of. The id is text here whatever its type was before the write, so a
// chunk written with id 7 does not compare equal to the one read back.
py::object chunk_of(const ChunkRecord& record) {
  return py::cast(PyChunk{utf8_to_text(record.id), utf8_to_text(record.content), to_python(record.metadata)});
}

// None means no filter and gives an empty optional. Something else than a filter, a plain dict for
// example, is refused with a TypeError that names the functions to use, before the cast could fail
// with a less helpful message.
std::optional<Filter> filter_of(py::handle value) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<Filter>(value)) throw py::type_error("filters must be made with F.eq or F.and_");
  return value.cast<Filter>();
}

// The native capability behind a capability object; NotImplementedError for a host's, whose
// class gives the operation itself.
VectorCapability& native_capability(py::handle self, const char* operation) {
  // A capability constructed from Python carries a null store, and that is the mark tested here.
  // The reference points into the Python object, so the caller has to keep self alive while using
  // it. For delete the message ends in "does not implement delete()".
  auto& capability = self.cast<VectorCapability&>();
  if (!capability.store()) throw NotImplementedError(type_name_of(self) + " does not implement " + operation + "()");
  return capability;
}

// The native store behind a store object; NotImplementedError for a host's, which gives `what`
// itself.
const DataStore& native_store(py::handle self, const std::string& what) {
  // The same null-store test as for a capability. Here `what` goes into the message as it stands,
  // so a caller writes the parentheses itself for a method: "get_size()" but "a vector
  // capability".
  const auto& store = self.cast<const DataStore&>();
  if (!store.store()) throw NotImplementedError(type_name_of(self) + " does not implement " + what);
  return store;
}

// One native type per store and capability class, so that each binds as a class of its own.
struct ElasticsearchStore : DataStore {
  using DataStore::DataStore;
};
struct OpenSearchStore : DataStore {
  using DataStore::DataStore;
};
struct ChromaStore : DataStore {
  using DataStore::DataStore;
};
// These classes add no state to their base, so the vector property can make the right one from
// nothing but the store of a plain VectorCapability.
struct ElasticsearchVector : VectorCapability {
  using VectorCapability::VectorCapability;
};
struct OpenSearchVector : VectorCapability {
  using VectorCapability::VectorCapability;
};
struct ChromaVector : VectorCapability {
  using VectorCapability::VectorCapability;
};

void bind_datastore_classes(py::module_& root) {
  py::module_ m = native_module(root, "platform.datastore");
  constexpr const char* kModule = "sorvane.platform.datastore";

  py::class_<Filter> filter(m, "FilterClause",
                            "A condition on stored fields, made with F.eq and F.and_. A store reads its parts: op "
                            "('eq' or 'and'), field and value of an equality, conditions of a conjunction.");
  declare_readonly_property(filter, "op", [](const Filter& self) { return self.op == Filter::Op::Eq ? "eq" : "and"; });
  // field and value are None for a conjunction, so a reader tests op first. F.and_(F.eq('a', 1),
  // F.eq('b', 2)) has op 'and', no field or value, and two conditions, each with op 'eq'.
  declare_readonly_property(filter, "field", [](const Filter& self) -> py::object {
    if (self.op != Filter::Op::Eq) return py::none();
    return utf8_to_text(self.field);
  });
  declare_readonly_property(filter, "value", [](const Filter& self) -> py::object {
    if (self.op != Filter::Op::Eq) return py::none();
    return to_python(self.value);
  });
  // Each condition is copied into its Python object, so it stays usable after the parent filter is
  // gone.
  declare_readonly_property(filter, "conditions", [](const Filter& self) {
    py::tuple out(self.children.size());
    for (size_t i = 0; i < self.children.size(); ++i) out[i] = py::cast(self.children[i]);
    return out;
  });
  declare_method(filter, "__repr__", {}, [](const Filter& self) { return utf8_to_text(self.to_text()); });
  declare_method(filter, "__eq__", {parameter("other")}, [](const Filter& self, py::object other) -> py::object {
    // Leaves a comparison with another type to Python, as Chunk does.
    if (!py::isinstance<Filter>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self == other.cast<const Filter&>());
  });
  set_public_module(filter, kModule);
  py::module_ filters = native_module(root, "platform.datastore.filters");
  // The value is turned into JSON as the filter is made: one that has no JSON form fails here and
  // not in a later query, and the finished filter can be read without the GIL.
  declare_function(
      filters, "eq", {parameter("field"), parameter("value")},
      [](std::string field, py::handle value) { return Filter::eq(std::move(field), to_json(value)); },
      "Equality on a stored field named by its dotted path.");
  declare_function(
      filters, "and_", {parameter("left"), parameter("right")},
      [](const Filter& left, const Filter& right) { return Filter::and_(left, right); }, "Both conditions.");
  // F is the filters module itself under a short name, so F.eq and filters.eq are the same
  // function.
  m.attr("F") = filters;

  py::class_<QueryOptions> options(m, "QueryOptions", "At most `limit` records after `offset`, ordered by `order_by`.");
  declare_constructor(options,
                      {parameter("limit", py::none()).keyword_only(), parameter("offset", py::none()).keyword_only(),
                       parameter("order_by", py::none()).keyword_only()},
                      [](std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                         std::optional<std::string> order_by) { return new QueryOptions{limit, offset, order_by}; });
  declare_readonly(options, "limit", &QueryOptions::limit);
  declare_readonly(options, "offset", &QueryOptions::offset);
  declare_readonly(options, "order_by", &QueryOptions::order_by);
  set_public_module(options, kModule);

  // Becomes the attributes of a class without bases, so CHUNK_KEYS.ID reads 'id'. The values match
  // the attribute names of a Chunk.
  py::dict keys_namespace;
  keys_namespace["ID"] = "id";
  keys_namespace["CONTENT"] = "content";
  keys_namespace["METADATA"] = "metadata";
  m.attr("CHUNK_KEYS") = make_class("ChunkKeys", py::make_tuple(), keys_namespace, kModule);

  // A host implements create, delete and update (plain or coroutines), as a store's `vector`.
  py::class_<VectorCapability> vector(m, "BaseVectorCapability", py::dynamic_attr(),
                                      py::metaclass(native_base_metaclass()), "Writes, deletes and patches chunk records.");
  // The null store marks the object as a host's: native_capability refuses create, delete and
  // update on it unless the host's class supplies them.
  declare_constructor(vector, {}, [] { return new VectorCapability(nullptr); });
  declare_method(
      vector, "create", {parameter("chunks")},
      [](py::object self_object, py::object chunks) {
        // Checked before the chunks are read, so a capability without a store does not use up a
        // generator passed to it.
        auto& self = native_capability(self_object, "create");
        std::vector<ChunkRecord> records;
        // A lone Chunk is taken as a list of one; anything else is iterated. An empty iterable
        // still reaches the store, with no records.
        if (py::isinstance<PyChunk>(chunks)) records.push_back(record_of(chunks));
        else
          for (auto chunk : chunks) records.push_back(record_of(chunk));
        // Every chunk has been converted by now, so no Python object is touched past this point.
        // An embedder written in Python takes the GIL back for itself; holding it here would stop
        // other threads for the whole write.
        GilRelease release;
        self.create(records);
      },
      "Writes each chunk under its id, embedding its content; an existing id is overwritten.");
  declare_method(
      vector, "delete", {parameter("filters", py::none()).keyword_only(), parameter("conflicts", py::none()).keyword_only()},
      [](py::object self_object, py::object filters, py::object conflicts) {
        auto& self = native_capability(self_object, "delete");
        const auto filter = filter_of(filters);
        std::optional<std::string> conflicts_text;
        if (!conflicts.is_none()) conflicts_text = conflicts.cast<std::string>();
        platform::datastore::DeleteAnswer answer;
        {
          // Given a block of its own, because the dict below is made of Python objects and needs
          // the GIL again. The answer is declared outside so that it survives the block.
          GilRelease release;
          answer = self.remove(filter, conflicts_text);
        }
        py::dict out;
        // A count the store did not report is left out and not set to zero: three deletions
        // without a conflict count give {'deleted': 3}, and an answer with neither gives an empty
        // dict.
        if (!answer.deleted.is_null()) out["deleted"] = to_python(answer.deleted);
        if (answer.version_conflicts) out["version_conflicts"] = *answer.version_conflicts;
        return out;
      },
      "Removes every matching record; answers the counts the store reports.");
  declare_method(
      vector, "update", {parameter("update_values").keyword_only(), parameter("filters", py::none()).keyword_only()},
      [](py::object self_object, py::dict update_values, py::object filters) {
        auto& self = native_capability(self_object, "update");
        const auto filter = filter_of(filters);
        std::vector<std::string> fields;
        // Collects all the keys, not just metadata, so the store sees the names of everything the
        // caller asked to change. The values stay behind in the dict.
        for (auto item : update_values) fields.push_back(py::str(item.first).cast<std::string>());
        GilRelease release;
        // The metadata is handed over as a function, so the store can look at the field names
        // first and ask for the value afterwards. Without a 'metadata' key the KeyError arises
        // when it asks. The function refers to update_values by reference and must not be kept
        // beyond this call.
        self.update(
            fields,
            [&] {
              // Needed because the surrounding call has released the GIL, and both the dict lookup
              // and the conversion work on Python objects.
              GilAcquire gil;
              return to_json(update_values["metadata"]);
            },
            filter);
      },
      "Sets each key of update_values['metadata'] in the metadata of every matching record.");
  set_public_module(vector, kModule);
  enforce_abstract_methods(vector, {"create", "delete", "update"});
  // The base class has to be registered first, as pybind11 refuses a class whose base it does not
  // know. No constructor is declared: these objects come from the vector property of a store.
  py::class_<ElasticsearchVector, VectorCapability> es_vector(m, "ElasticsearchVectorCapability");
  set_public_module(es_vector, kModule);
  py::class_<OpenSearchVector, VectorCapability> os_vector(m, "OpenSearchVectorCapability");
  set_public_module(os_vector, kModule);
  py::class_<ChromaVector, VectorCapability> chroma_vector(m, "ChromaVectorCapability");
  set_public_module(chroma_vector, kModule);

  py::class_<FulltextCapability> fulltext(m, "FulltextCapability", "Reads chunk records by filter.");
  declare_method(
      fulltext, "retrieve",
      {parameter("filters", py::none()).keyword_only(), parameter("options", py::none()).keyword_only()},
      [](FulltextCapability& self, py::object filters, py::object options) {
        const auto filter = filter_of(filters);
        // None gives default options, with neither a limit, an offset nor an order set by the
        // caller.
        const QueryOptions query = options.is_none() ? QueryOptions{} : options.cast<QueryOptions>();
        std::vector<ChunkRecord> records;
        {
          // The query runs without the GIL into a native vector; the Chunks are built after the
          // block, when the GIL is held again.
          GilRelease release;
          records = self.retrieve(filter, query);
        }
        py::list out;
        for (const auto& record : records) out.append(chunk_of(record));
        return out;
      },
      "The matching records as Chunks, honouring the options.");
  set_public_module(fulltext, kModule);

  // A host store gives its own capabilities: as attributes it sets (in with_vector, say) or as
  // properties of its class; the base switches nothing on for it.
  py::class_<DataStore> base(m, "BaseDataStore", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
                             "A data store of chunk records.");
  declare_constructor(base, {}, [] { return new DataStore(nullptr); });
  declare_method(
      base, "get_size", {parameter("filters", py::none()).keyword_only()},
      [](py::object self_object, py::object filters) {
        // The store check and the filter conversion both use Python objects, so they come before
        // the release.
        const auto& self = native_store(self_object, "get_size()");
        const auto filter = filter_of(filters);
        GilRelease release;
        return self.get_size(filter);
      },
      "The number of records that match.");
  declare_property(
      base, "vector",
      [](py::object self_object) -> py::object {
        // The instance's own attribute comes first, since native_store raises for a host's store,
        // which has no native one behind it. A value set on one of our stores hides the native
        // capability in the same way.
        if (py::object own = own_attribute(self_object, "vector")) return own;
        const auto& self = native_store(self_object, "a vector capability");
        VectorCapability vector = self.vector();
        // The capability's class tells the engine apart.
        const std::string engine = self.engine();
        // The new object shares the store of the capability and is made afresh at each read, so
        // two reads of vector on a native store are not the same Python object. Any engine name
        // other than the two tested gives the Chroma class.
        if (engine == "elasticsearch") return py::cast(ElasticsearchVector(vector.store()));
        if (engine == "opensearch") return py::cast(OpenSearchVector(vector.store()));
        return py::cast(ChromaVector(vector.store()));
      },
      [](py::object self_object, py::object value) { set_own_attribute(self_object, "vector", value); },
      "The vector capability, once switched on; an instance may be given its own.");
  declare_property(
      base, "fulltext",
      [](py::object self_object) -> py::object {
        // The same order as in vector: what the instance was given wins, and only then is a native
        // store required.
        if (py::object own = own_attribute(self_object, "fulltext")) return own;
        return py::cast(native_store(self_object, "a full-text capability").fulltext());
      },
      [](py::object self_object, py::object value) { set_own_attribute(self_object, "fulltext", value); },
      "The full-text capability, once switched on; an instance may be given its own.");
  // A store switches both capabilities on as it is made; em_invoker is taken for the stores that
  // embed only once the capability is on.
  declare_method(
      base, "with_vector", {parameter("em_invoker", py::none()).keyword_only()},
      [](DataStore& self, py::object) { self.with_vector(); }, "Switches the vector capability on.");
  declare_method(
      base, "with_fulltext", {}, [](DataStore& self) { self.with_fulltext(); }, "Switches the full-text capability on.");
  set_public_module(base, kModule);
  // Declares a store class for one engine. The tag is an empty value that carries the handle type,
  // since a lambda called this way has no other means of being told it. The constructor keeps the
  // engine pointer for the life of the class, so the name must be a string literal or live as
  // long.
  const auto elastic = [&](auto tag, const char* name, const char* engine, const char* doc) {
    using Handle = typename decltype(tag)::type;
    py::class_<Handle, DataStore> cls(m, name, py::metaclass(native_base_metaclass()), doc);
    declare_constructor(
        cls,
        {parameter("em_invoker").keyword_only(), parameter("url").keyword_only(),
         parameter("index_name").keyword_only(), parameter("api_key", py::none()).keyword_only(),
         parameter("username", py::none()).keyword_only(), parameter("password", py::none()).keyword_only(),
         parameter("request_timeout", 30.0).keyword_only()},
        [engine](py::object em_invoker, std::string url, std::string index_name, Text api_key, Text username,
                 Text password, double request_timeout) {
          // Filled by position, and most of the fields are strings, so a changed order would still
          // compile. None for the key, user name or password becomes an empty string.
          const platform::datastore::ElasticSettings settings{
              engine, std::move(url), std::move(index_name), api_key.value_or(""), username.value_or(""),
              password.value_or(""), request_timeout};
          // em_invoker has no default and must be named, but None is accepted and leaves the store
          // with a null embedder. The embedder is worked out while the GIL is held, as it inspects
          // a Python object.
          return new Handle(std::make_shared<platform::datastore::ElasticDataStore>(settings, embedder_of(em_invoker)));
        });
    set_public_module(cls, kModule);
  };
  elastic(std::type_identity<ElasticsearchStore>{}, "ElasticsearchDataStore", "elasticsearch", "Chunk records in an Elasticsearch index, over its REST API.");
  elastic(std::type_identity<OpenSearchStore>{}, "OpenSearchDataStore", "opensearch", "Chunk records in an OpenSearch index, over its REST API.");

  py::class_<ChromaStore, DataStore> chroma(
      m, "ChromaDataStore", py::metaclass(native_base_metaclass()),
      "Chunk records in a Chroma collection: kept locally in SQLite, or on a Chroma server when `host` is given.");
  declare_constructor(
      chroma,
      {parameter("em_invoker").keyword_only(), parameter("collection_name").keyword_only(),
       parameter("persist_directory", py::none()).keyword_only(), parameter("host", py::none()).keyword_only(),
       parameter("port", 8000).keyword_only(), parameter("ssl", false).keyword_only(),
       parameter("tenant", "default_tenant").keyword_only(), parameter("database", "default_database").keyword_only()},
      [](py::object em_invoker, std::string collection_name, std::optional<PathArgument> persist_directory, Text host,
         int port, bool ssl, std::string tenant, std::string database) {
        // The directory starts empty and is filled in below. host is moved into the options here,
        // which is why the test that follows reads options.host. With both host and
        // persist_directory given, the directory is ignored and its path is not even converted.
        platform::datastore::ChromaStoreOptions options{std::move(collection_name), "", std::move(host), port, ssl,
                                                        std::move(tenant), std::move(database)};
        // The local directory is read only when no server is named.
        if (!options.host && persist_directory)
          options.persist_directory = path_from_python(*persist_directory, "persist_directory");
        return new ChromaStore(options.open(embedder_of(em_invoker)));
      });
  declare_method(
      chroma, "close", {},
      [](ChromaStore& self) {
        // Lets other Python threads run while the database closes, including one inside a store
        // call that needs the GIL to reach a host's embedder.
        GilRelease release;
        self.store()->close();
      },
      "Closes the store's database now; later calls raise ValueError. Closing again does nothing.");
  // The store itself (the very object: the binding library finds it by its address).
  declare_method(chroma, "__enter__", {}, [](ChromaStore& self) { return &self; });
  declare_method(
      chroma, "__exit__", {parameter("exc_type"), parameter("exc_value"), parameter("traceback")},
      [](ChromaStore& self, py::object, py::object, py::object) {
        GilRelease release;
        self.store()->close();
        // False tells Python not to suppress an exception from the block. The store is closed in
        // either case, as the three arguments are not looked at.
        return false;
      },
      "Closes the store; an exception of the block goes on.");
  set_public_module(chroma, kModule);
}

// Gives each engine its own four classes, so an except clause for one client does not catch the
// other's errors. In both sets NotFoundError is an ApiError and ConnectionTimeout is a
// ConnectionError, while ApiError and ConnectionError are unrelated.
void bind_client_errors(py::module_& root) {
  auto& errors = error_classes();
  py::object exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
  const auto make = [&](const char* path, const char* module_path, py::object& not_found, py::object& connection,
                        py::object& timeout, py::object& api) {
    py::module_ m = native_module(root, path);
    py::dict a, b, c, d;
    // A base has to be made before the class built on it: ApiError before NotFoundError,
    // ConnectionError before ConnectionTimeout. This ConnectionError derives from Exception
    // directly and is not Python's built-in of that name.
    api = make_class("ApiError", py::make_tuple(exception), a, module_path);
    not_found = make_class("NotFoundError", py::make_tuple(api), b, module_path);
    connection = make_class("ConnectionError", py::make_tuple(exception), c, module_path);
    timeout = make_class("ConnectionTimeout", py::make_tuple(connection), d, module_path);
    m.attr("ApiError") = api;
    m.attr("NotFoundError") = not_found;
    m.attr("ConnectionError") = connection;
    m.attr("ConnectionTimeout") = timeout;
  };
  // The four references are written in place. They share one type, so their order here must match
  // the lambda's: not found, connection, timeout, API.
  make("platform.elasticsearch", "sorvane.platform.elasticsearch", errors.es_not_found, errors.es_connection,
       errors.es_timeout, errors.es_api);
  make("platform.opensearch", "sorvane.platform.opensearch", errors.os_not_found, errors.os_connection,
       errors.os_timeout, errors.os_api);
}

// Registered with the package translators, so that a store error a native store raised inside
// an indexer's call reads as the same client exception as one raised to the caller directly.
bool translate_store_errors(const std::exception_ptr& pointer) {
  // Rethrowing is how the type behind an exception_ptr is found out. True means that a Python
  // error has been set; false means that none has and another translator may try.
  try {
    std::rethrow_exception(pointer);
  } catch (const StoreError& error) {
    auto& errors = error_classes();
    // Just this one name selects the OpenSearch classes; an error from any other engine reads as
    // an Elasticsearch one.
    const bool opensearch = error.engine() == "opensearch";
    py::object cls;
    switch (error.kind()) {
      case StoreError::Kind::NotFound: cls = opensearch ? errors.os_not_found : errors.es_not_found; break;
      case StoreError::Kind::Connection: cls = opensearch ? errors.os_connection : errors.es_connection; break;
      case StoreError::Kind::Timeout: cls = opensearch ? errors.os_timeout : errors.es_timeout; break;
      case StoreError::Kind::Other: cls = opensearch ? errors.os_api : errors.es_api; break;
    }
    // Raises a finished instance whose message is the error's text. PyErr_SetObject takes
    // references of its own, so the temporaries may go at the end of the line.
    PyErr_SetObject(cls.ptr(), cls(utf8_to_text(error.what())).ptr());
    return true;
  } catch (const platform::inference::TransportError& error) {
    auto& errors = error_classes();
    using Kind = platform::inference::TransportError::Kind;
    py::object cls;
    switch (error.kind()) {
      // An answer broken off is a failed exchange like a reset connection.
      case Kind::Connect:
      case Kind::Protocol: cls = errors.connect_error; break;
      // Because of its base this class is also caught as a TimeoutException, so a caller who does
      // not care about the phase needs one except clause.
      case Kind::ConnectTimeout: cls = errors.connect_timeout; break;
      case Kind::Timeout: cls = errors.timeout_exception; break;
    }
    PyErr_SetObject(cls.ptr(), cls(utf8_to_text(error.what())).ptr());
    return true;
  } catch (...) {
    // The exception is not lost: the caller's pointer still holds it.
    return false;
  }
}

}  // namespace

// Compares the exact type and does not use isinstance, so a Python subclass, which may replace
// create, delete or update, gives null and has to be called through Python. The pointer leads into
// the Python object and is valid only while that object lives; the caller keeps the reference.
const VectorCapability* native_vector_capability(py::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  for (const py::type& native : {py::type::of<ChromaVector>(), py::type::of<ElasticsearchVector>(),
                                 py::type::of<OpenSearchVector>(), py::type::of<VectorCapability>()})
    if (reinterpret_cast<PyObject*>(type) == native.ptr()) return &value.cast<const VectorCapability&>();
  return nullptr;
}

// Looks at what the call returned and not at how the operation was declared, so a plain function
// or a partial that hands back an awaitable works too. An ordinary result is returned untouched.
// The GIL must be held by the caller.
py::object run_sync(py::handle operation, py::tuple args, py::dict kwargs) {
  py::object result = operation(*args, **kwargs);
  if (py::module_::import("inspect").attr("isawaitable")(result).cast<bool>())
    return py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(result);
  return result;
}

// The translator is added last, when bind_inference and bind_client_errors have filled the shared
// exception classes it reads; before that it would find null objects.
void bind_platform_stores(py::module_& root) {
  bind_core(root);
  bind_inference(root);
  bind_client_errors(root);
  bind_datastore_classes(root);
  add_error_translator(&translate_store_errors);
}

}  // namespace sorvane::bindings
