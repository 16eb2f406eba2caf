#pragma once
// Where a chunk call hands its chunks, so that each is built once, in the form its caller
// returns, and the input can be let go while the document is worked through.

#include <string>

#include "sorvane/chunker/chunk_relations.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

using chunker::ChunkRelations;

class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Each chunk in order, final but for its relation keys.
  virtual void add(model::Element&& chunk) = 0;
  // Once, after the last chunk: the relation keys of every chunk added.
  virtual void relate(const ChunkRelations& relations) = 0;
  // Instead of `add` and `relate`: each chunk in order with its relation keys already set, when
  // stages a derived class replaces made them (they may set the keys their own way).
  virtual void add_related(model::Element&& chunk) = 0;
  // The storage of a chunk text the sink is done with, for the call to build a later chunk's text
  // in (empty when it has none): chunk texts are then not each allocated and freed once more.
  virtual std::string spare_text() { return {}; }
  // Whether the sink reads the positions of a chunk the default enricher made in their packed
  // form (enrich_chunk_packed), and builds its own form of them.
  virtual bool packs_positions() const { return false; }
};

}  // namespace sorvane::chunker::structured_element
