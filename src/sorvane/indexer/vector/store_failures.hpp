#pragma once
// How the vector indexer tells apart the failures of the store it drives: which ones a batch
// write tries again, which ones mean the index or collection is missing (nothing to delete),
// and how a failure reads in a result or a log line.

#include <exception>
#include <string>
#include <string_view>

namespace sorvane::indexer::vector {

// Whether an invalid-value text is the one a collection store gives for a collection that does
// not exist: "Collection <name> does not exist.".
bool is_missing_collection(std::string_view text);

class StoreFailures {
 public:
  virtual ~StoreFailures() = default;

  // The failure's text, as a result's error_message carries it.
  virtual std::string text(const std::exception_ptr& error) const;
  // The name of the failure's kind, for the log.
  virtual std::string kind(const std::exception_ptr& error) const;
  // A dropped connection or a time-out of the store or of its embedding service.
  virtual bool retryable(const std::exception_ptr& error) const;
  // The index or collection the operation addressed does not exist.
  virtual bool missing_index(const std::exception_ptr& error) const;
};

}  // namespace sorvane::indexer::vector
