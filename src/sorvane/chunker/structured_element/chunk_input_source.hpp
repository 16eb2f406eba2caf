#pragma once
// The input of a chunk call as its caller holds it (a host's list of element dictionaries, say).
// The chunker chooses how to read it: whole, record by record before the pass, or record by
// record as the pass reaches each one, so that a large input is never held whole in the
// chunker's own form.

#include <cstddef>
#include <functional>
#include <optional>

#include "base/json.hpp"
#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"
#include "sorvane/chunker/structured_element/text_run_plan.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

class ChunkInputSource {
 public:
  virtual ~ChunkInputSource() = default;

  // How many records the input holds when it is a sequence of them that `next` reads; nullopt
  // for any other value, which the call reads through `whole` (and refuses when it is no list).
  virtual std::optional<size_t> size() const = 0;

  // The input as one element list value, for a call that reads it whole.
  virtual Json whole() = 0;

  // Before a pass that reads the records as it goes: describes each record to `plan` (made by
  // `StructuredElementChunker::text_run_plan`), in order, without keeping any. False at the first
  // record in another form than the one `model::Element::from_dict` takes as it stands (the
  // call then reads every record before it chunks any, reporting what is wrong with it first).
  // A source that cannot tell answers false.
  virtual bool describe(TextRunPlan& /*plan*/) { return false; }
  // After `describe`: how many characters of text the records described hold.
  virtual size_t described_characters() const { return 0; }

  // The next record in input order (every record, excluded ones too) as `filter.keep` makes it,
  // or nullopt after the last. A source may read of a record only what the filter keeps; records
  // are to go through `filter` in input order.
  virtual std::optional<model::Element> next(ChunkInputFilter& filter) = 0;

  // Takes back a record the call is done with: a source may read later records into its blocks.
  virtual void recycle(model::Element&& /*used*/) {}

  // Runs `pass` (which reads records with `next`) on a thread of its own while the caller
  // waits, and throws what it threw. A new thread allocates from a heap arena of its own: on the
  // caller's thread, whose heap the caller's earlier work has left full of small holes, a pass
  // with many short-lived blocks slows more than in proportion to the input. A source whose
  // reads need the thread set up (a host's thread state) makes the thread itself.
  virtual void run_on_own_thread(const std::function<void()>& pass);
};

}  // namespace sorvane::chunker::structured_element
