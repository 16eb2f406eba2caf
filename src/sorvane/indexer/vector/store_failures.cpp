/*
 * Sorts a caught failure by rethrowing it from its exception_ptr and letting the catch clauses
 * match its type. A caller can therefore hand over std::current_exception() without knowing what
 * was thrown.
 */
#include "sorvane/indexer/vector/store_failures.hpp"

#include "base/errors.hpp"
#include "platform/datastore/vector_data_store.hpp"
#include "platform/inference/transport_error.hpp"

namespace sorvane::indexer::vector {

using platform::datastore::StoreError;
using platform::inference::TransportError;

// The length check keeps head and tail from sharing a character: "Collection does not exist." has
// 26 characters, one less than the 11 + 16 needed, and is refused although both comparisons would
// match. "Collection docs does not exist." has 31 and passes.
bool is_missing_collection(std::string_view text) {
  constexpr std::string_view head = "Collection ", tail = " does not exist.";
  return text.size() >= head.size() + tail.size() && text.substr(0, head.size()) == head &&
         text.substr(text.size() - tail.size()) == tail;
}

// The pointer must hold an exception, as rethrowing a null one is undefined; the same goes for the
// methods below.
std::string StoreFailures::text(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string StoreFailures::kind(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const StoreError& failure) {
    switch (failure.kind()) {
      case StoreError::Kind::NotFound: return "NotFoundError";
      case StoreError::Kind::Connection: return "ConnectionError";
      case StoreError::Kind::Timeout: return "ConnectionTimeout";
      case StoreError::Kind::Other: return "ApiError";
    }
  } catch (const TransportError&) {
    return "TransportError";
  } catch (const KeyError&) {
    return "KeyError";
  } catch (const TypeError&) {
    return "TypeError";
  } catch (const ValueError&) {
    return "ValueError";
  } catch (...) {
  }
  // Reached by failures that none of the typed clauses returned for.
  return "Error";
}

bool StoreFailures::retryable(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const StoreError& failure) {
    return failure.kind() == StoreError::Kind::Connection || failure.kind() == StoreError::Kind::Timeout;
  } catch (const TransportError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool StoreFailures::missing_index(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const StoreError& failure) {
    return failure.kind() == StoreError::Kind::NotFound;
  } catch (const ValueError& failure) {
    // A ValueError may also mean bad input, so its text has to decide whether the collection is
    // missing.
    return is_missing_collection(failure.what());
  } catch (...) {
    return false;
  }
}

}  // namespace sorvane::indexer::vector
