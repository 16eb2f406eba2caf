/*
 * Builds the result objects and error texts that the graph indexers share, so their answers carry
 * the same keys. An indexer calls failure_text while it handles an exception and puts the text
 * into a result.
 */
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"

#include "base/errors.hpp"

namespace sorvane::indexer::graph {

Json graph_result(bool success, const std::string& message) {
  Json out = Json::object();
  out["success"] = success;
  out["error_message"] = message;
  return out;
}

Json indexing_result(bool success, const std::string& message, Json total) {
  Json out = graph_result(success, message);
  out["total"] = std::move(total);
  return out;
}

// Rethrown because a std::exception_ptr gives no direct access to what it holds.
std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

void raise_not_implemented(std::string_view operation, std::string_view class_name) {
  throw NotImplementedError(std::string(operation) + "() is not yet implemented for " + std::string(class_name) + ".");
}

// Options that are not an object hold no keywords, so they pass.
void refuse_given_twice(const Json& options, const char* function, const char* keyword) {
  if (options.is_object() && options.contains(keyword))
    throw TypeError(std::string(function) + "() got multiple values for keyword argument '" + keyword + "'");
}

}  // namespace sorvane::indexer::graph
