#pragma once
// The vector indexer's steps as Python reaches them (hosted_steps.hpp): the core indexer made for
// a call is a HostedVectorDBIndexer. The step values cross as the host's own: records as Chunk
// objects, the store as its vector capability, a delete's counts as a dict.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "common/held_objects.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "indexer/host_vector_store.hpp"
#include "indexer/hosted_steps.hpp"
#include "sorvane/indexer/vector/vector_db_indexer.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A core indexer made for one call on the Python object `python`.
class HostedVectorDBIndexer final : public indexer::vector::VectorDBIndexer {
 public:
  HostedVectorDBIndexer(py::object python, VectorDBIndexer core)
      : VectorDBIndexer(std::move(core)), python_(std::move(python)) {}

  const py::object& python() const { return python_; }

 private:
  py::object python_;
};

// The core indexer for one call on `self`: it logs under the class's name, retries the
// instance's retryable exception kinds and draws its progress on the host's sys.stderr; made
// for an object of a subclass, it asks the subclass for its steps. Needs the GIL.
HostedVectorDBIndexer hosted_vector_indexer(py::handle self);

// The replacement of step `name` on the Python object behind `self`: a method a class below the
// library's own indexer class defines; a null function otherwise. Needs the GIL.
py::function vector_indexer_replacement(const indexer::vector::VectorDBIndexer& self, const char* name);

template <>
struct StepHost<indexer::vector::VectorDBIndexer> {
  static py::function replacement(const indexer::vector::VectorDBIndexer& self, const char* name) {
    return vector_indexer_replacement(self, name);
  }
  // Ours runs with the GIL, as every operation of the indexer does (a store of the host is
  // called from it), and with the call's values held.
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    HeldObjects held;
    HostedVectorDBIndexer indexer = hosted_vector_indexer(self);
    run(indexer);
  }
};

// --- the step values ---------------------------------------------------------------------------

template <>
inline constexpr bool converted_by_value<platform::datastore::ChunkRecord> = true;
template <>
inline constexpr bool converted_by_value<indexer::vector::VectorStoreRef> = true;
template <>
inline constexpr bool converted_by_value<platform::datastore::DeleteAnswer> = true;

template <>
struct Converter<platform::datastore::ChunkRecord> {
  static std::string annotation() { return "sorvane.platform.core.Chunk"; }
  static bool load(py::handle value, std::optional<platform::datastore::ChunkRecord>& out) {
    if (!py::isinstance(value, chunk_class())) return false;
    return load_record(value, out, [](py::handle chunk) { return host_record(chunk); });
  }
};
template <>
struct HostValue<platform::datastore::ChunkRecord> {
  static py::object of(const platform::datastore::ChunkRecord& record) { return host_chunk(record); }
};

// The store as its vector capability; a capability handed in is written through as the host's.
template <>
struct Converter<indexer::vector::VectorStoreRef> {
  static std::string annotation() { return "sorvane.platform.datastore.BaseVectorCapability"; }
  static bool load(py::handle value, std::optional<indexer::vector::VectorStoreRef>& out) {
    auto store = std::make_shared<HostVectorStore>(py::none(), py::reinterpret_borrow<py::object>(value), py::none());
    out.emplace(indexer::vector::VectorStoreRef{store.get(), store});
    return true;
  }
};
template <>
struct HostValue<indexer::vector::VectorStoreRef> {
  static py::object of(const indexer::vector::VectorStoreRef& ref) {
    const auto* host = dynamic_cast<const HostVectorStore*>(ref.store);
    return host ? host->vector() : py::object(py::none());
  }
};

// A delete's counts: {"deleted": as the store gave it, "version_conflicts": int}, or {} when the
// store gave none.
template <>
struct Converter<platform::datastore::DeleteAnswer> {
  static std::string annotation() { return "dict[Any, Any]"; }
  static bool load(py::handle value, std::optional<platform::datastore::DeleteAnswer>& out);
};
template <>
struct HostValue<platform::datastore::DeleteAnswer> {
  static py::object of(const platform::datastore::DeleteAnswer& answer);
};

}  // namespace sorvane::bindings
