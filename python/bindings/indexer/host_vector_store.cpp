#include "indexer/host_vector_store.hpp"

#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"
#include "base/json_values.hpp"
#include "base/utf8.hpp"
#include "platform_stores.hpp"

namespace sorvane::bindings {

namespace {

using platform::datastore::ChunkRecord;
using platform::datastore::DeleteAnswer;
using platform::datastore::Filter;
using platform::datastore::QueryOptions;

py::module_ datastore_module() { return py::module_::import("sorvane._native.platform.datastore"); }

}  // namespace

py::object host_chunk(const ChunkRecord& record) {
  static py::handle chunk_class =
      py::object(py::module_::import("sorvane._native.platform.core").attr("Chunk")).release();
  // The indexer names a record by its chunk_id; the host store gets that very value.
  const auto chunk_id = record.metadata.is_object() ? record.metadata.find("chunk_id") : record.metadata.end();
  py::object id = chunk_id != record.metadata.end() ? to_python(*chunk_id) : py::object(utf8_to_text(record.id));
  return chunk_class(py::arg("id") = id, py::arg("content") = utf8_to_text(record.content),
                     py::arg("metadata") = to_python(record.metadata));
}

ChunkRecord host_record(py::handle chunk) {
  ChunkRecord record;
  py::object id = chunk.attr("id");
  record.id = id.is_none() ? std::string() : text_to_utf8(py::str(id));
  record.content = text_to_utf8(py::str(chunk.attr("content")));
  py::object metadata = chunk.attr("metadata");
  record.metadata = metadata.is_none() ? Json::object() : to_json(metadata);
  return record;
}

namespace {

py::object filter_of(const std::optional<Filter>& filter) {
  return filter ? py::cast(*filter) : py::none();
}

// A host operation run to completion (a coroutine it answers included). While it runs, the
// thread holds no objects: a native store converts what it is given strictly, as when a host
// calls it directly.
py::object call(py::handle operation, py::tuple args, py::dict kwargs) {
  return call_host([&] {
    HeldObjects::Pause pause;
    return run_sync(operation, std::move(args), std::move(kwargs));
  });
}

// Whether a value holds a binary value other than a big integer: an object of the caller the
// core holds by handle. Containers are walked with a stack of their own.
bool holds_host_objects(const Json& root) {
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_binary() && !is_big_integer(value)) return true;
    if (value.is_structured())
      for (const auto& item : value) pending.push_back(&item);
  }
  return false;
}

// Whether handing the records to a native store directly gives it what it would read from
// their host Chunks: the Chunk's id is the record's chunk_id value, so that must be the id's
// very text, and every text and value must come back unchanged from Python.
bool cross_unchanged(const std::vector<ChunkRecord>& records) {
  for (const auto& record : records) {
    // A Chunk's missing metadata becomes an empty dict.
    if (!record.metadata.is_object()) return false;
    // Lone surrogates and stray bytes have forms of their own in Python; held objects have no
    // form the native store could take.
    if (!base::is_utf8(record.id) || !base::is_utf8(record.content) || !texts_are_utf8(record.metadata) ||
        holds_host_objects(record.metadata))
      return false;
    const auto chunk_id = record.metadata.find("chunk_id");
    if (chunk_id != record.metadata.end() && !(chunk_id->is_string() && chunk_id->get_ref<const std::string&>() == record.id))
      return false;
  }
  return true;
}

py::handle capability(const py::object& value, const char* name) {
  if (value.is_none()) throw py::attribute_error(std::string("the store's ") + name + " capability is not in use here");
  return value;
}

}  // namespace

HostVectorStore::HostVectorStore(py::object store, py::object vector, py::object fulltext)
    : store_(std::move(store)), vector_(std::move(vector)), fulltext_(std::move(fulltext)) {}

std::string HostVectorStore::engine() const {
  if (vector_.is_none()) return "host";
  py::module_ stores = datastore_module();
  if (py::isinstance(vector_, stores.attr("ElasticsearchVectorCapability"))) return "elasticsearch";
  if (py::isinstance(vector_, stores.attr("OpenSearchVectorCapability"))) return "opensearch";
  return "host";
}

void HostVectorStore::create(const std::vector<ChunkRecord>& records) {
  const py::handle vector = capability(vector_, "vector");
  if (const auto* native = native_vector_capability(vector); native && cross_unchanged(records)) {
    // The records are what the native operation would make of their Chunks: no Python objects.
    HeldObjects::Pause pause;
    GilRelease release;
    native->create(records);
    return;
  }
  py::list chunks;
  for (const auto& record : records) chunks.append(host_chunk(record));
  call(vector.attr("create"), py::make_tuple(chunks), py::dict());
}

void HostVectorStore::create_unembedded(const std::vector<ChunkRecord>& records) {
  if (const auto* native = vector_.is_none() ? nullptr : native_vector_capability(vector_);
      native && cross_unchanged(records)) {
    HeldObjects::Pause pause;
    GilRelease release;
    native->store()->create_unembedded(records);
    return;
  }
  create(records);
}

DeleteAnswer HostVectorStore::remove(const std::optional<Filter>& filter, bool proceed_on_conflicts) {
  py::dict kwargs;
  kwargs["filters"] = filter_of(filter);
  if (proceed_on_conflicts) kwargs["conflicts"] = "proceed";
  py::object answer = call(capability(vector_, "vector").attr("delete"), py::tuple(), kwargs);
  DeleteAnswer out;
  // A store may answer counts, or anything else when it has none.
  if (!py::isinstance<py::dict>(answer)) {
    out.counted = false;
    return out;
  }
  py::dict counts = py::reinterpret_borrow<py::dict>(answer);
  // The count of deleted records is only reported: it is kept as the store gave it.
  if (counts.contains("deleted")) out.deleted = call_host([&] { return to_json(counts["deleted"]); });
  if (counts.contains("version_conflicts"))
    out.version_conflicts = call_host([&] { return py::int_(counts["version_conflicts"]).cast<std::int64_t>(); });
  return out;
}

void HostVectorStore::update_metadata(const Json& patch, const std::optional<Filter>& filter) {
  py::dict values;
  values[datastore_module().attr("CHUNK_KEYS").attr("METADATA")] = to_python(patch);
  py::dict kwargs;
  kwargs["update_values"] = values;
  kwargs["filters"] = filter_of(filter);
  call(capability(vector_, "vector").attr("update"), py::tuple(), kwargs);
}

std::vector<ChunkRecord> HostVectorStore::retrieve(const std::optional<Filter>& filter, const QueryOptions& options) {
  py::dict kwargs;
  kwargs["filters"] = filter_of(filter);
  if (options.limit || options.offset || options.order_by) kwargs["options"] = py::cast(options);
  py::object answer = call(capability(fulltext_, "fulltext").attr("retrieve"), py::tuple(), kwargs);
  std::vector<ChunkRecord> records;
  if (answer.is_none()) return records;
  call_host([&] {
    for (auto chunk : answer) records.push_back(host_record(chunk));
  });
  return records;
}

std::int64_t HostVectorStore::count(const std::optional<Filter>& filter) {
  py::dict kwargs;
  kwargs["filters"] = filter_of(filter);
  py::object total = call(store_.attr("get_size"), py::tuple(), kwargs);
  return call_host([&] { return py::int_(total).cast<std::int64_t>(); });
}

std::vector<ChunkRecord> HostVectorStore::retrieve_ids(const std::vector<std::string>& ids) {
  // A native store reads many ids at once; a store of the host is read through its filters.
  if (const auto* native = vector_.is_none() ? nullptr : native_vector_capability(vector_)) {
    HeldObjects::Pause pause;
    GilRelease release;
    return native->store()->retrieve_ids(ids);
  }
  return VectorDataStore::retrieve_ids(ids);
}

HostStoreFailures::HostStoreFailures(py::object retryable) : retryable_(py::tuple(std::move(retryable))) {}

std::string HostStoreFailures::text(const std::exception_ptr& error) const {
  return py::str(python_exception(error)).cast<std::string>();
}

std::string HostStoreFailures::kind(const std::exception_ptr& error) const {
  return py::type::handle_of(python_exception(error)).attr("__name__").cast<std::string>();
}

bool HostStoreFailures::retryable(const std::exception_ptr& error) const {
  return PyObject_IsInstance(python_exception(error).ptr(), retryable_.ptr()) == 1;
}

bool HostStoreFailures::missing_index(const std::exception_ptr& error) const {
  py::object exception = python_exception(error);
  for (const char* client : {"elasticsearch", "opensearch"}) {
    py::object not_found = py::module_::import(("sorvane._native.platform." + std::string(client)).c_str()).attr("NotFoundError");
    if (py::isinstance(exception, not_found)) return true;
  }
  return py::isinstance(exception, py::handle(PyExc_ValueError)) &&
         indexer::vector::is_missing_collection(py::str(exception).cast<std::string>());
}

}  // namespace sorvane::bindings
