/*
 * Carries a delete's counts between the core indexer and a Python step: load reads a dict into a
 * DeleteAnswer, and of writes one back as a dict.
 */
#include "indexer/vector_indexer_steps.hpp"

#include <cstdint>

#include "common/json_conversion.hpp"

namespace sorvane::bindings {

bool Converter<platform::datastore::DeleteAnswer>::load(py::handle value,
                                                        std::optional<platform::datastore::DeleteAnswer>& out) {
  if (!py::isinstance<py::dict>(value)) return false;
  return load_record(value, out, [](py::handle given) {
    py::dict counts = py::reinterpret_borrow<py::dict>(given);
    platform::datastore::DeleteAnswer answer;
    // Both keys are optional: one that is absent leaves its field as the DeleteAnswer starts out.
    if (counts.contains("deleted")) answer.deleted = to_json(counts["deleted"]);
    if (counts.contains("version_conflicts"))
      answer.version_conflicts = py::int_(counts["version_conflicts"]).cast<std::int64_t>();
    return answer;
  });
}

py::object HostValue<platform::datastore::DeleteAnswer>::of(const platform::datastore::DeleteAnswer& answer) {
  py::dict out;
  if (!answer.counted) return std::move(out);
  out["deleted"] = to_python(answer.deleted);
  // A counted answer without a conflict number shows 0, so both keys are present.
  out["version_conflicts"] = answer.version_conflicts.value_or(0);
  return std::move(out);
}

}  // namespace sorvane::bindings
