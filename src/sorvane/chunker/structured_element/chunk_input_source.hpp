#pragma once
// The input records of a chunk call, pulled one at a time as the pass reaches them, so that a
// large input is never held whole in the chunker's own form.

#include <optional>

#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

class ChunkInputSource {
 public:
  virtual ~ChunkInputSource() = default;
  // The next record in input order (every record, excluded ones too), or nullopt after the last.
  virtual std::optional<model::Element> next() = 0;
  // Takes back a record the call is done with: a source may read later records into its blocks.
  virtual void recycle(model::Element&& /*used*/) {}
};

}  // namespace sorvane::chunker::structured_element
