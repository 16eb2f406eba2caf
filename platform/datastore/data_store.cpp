/*
 * Guards access to the capabilities: each call checks its own flag, then builds a new capability
 * object around the same shared store, so switching one on leaves the other refused.
 */
#include "platform/datastore/data_store.hpp"

#include "base/errors.hpp"

namespace sorvane::platform::datastore {

VectorCapability DataStore::vector() const {
  if (!vector_on_) throw AttributeError("The vector capability is not switched on; call with_vector()");
  return VectorCapability(store_);
}

FulltextCapability DataStore::fulltext() const {
  if (!fulltext_on_) throw AttributeError("The full-text capability is not switched on; call with_fulltext()");
  return FulltextCapability(store_);
}

}  // namespace sorvane::platform::datastore
