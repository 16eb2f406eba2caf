#pragma once
// What the graph RAG indexers share: their result objects and the refusal of the chunk
// operations an indexer does not support.

#include <exception>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::indexer::graph {

// {"success", "error_message"}.
Json graph_result(bool success, const std::string& message);
// {"success", "error_message", "total"}.
Json indexing_result(bool success, const std::string& message, Json total);

// The text of an ordinary failure, as a result's error_message carries it.
std::string failure_text(const std::exception_ptr& error);

// NotImplementedError "<operation>() is not yet implemented for <class_name>.".
[[noreturn]] void raise_not_implemented(std::string_view operation, std::string_view class_name);

// TypeError "<function>() got multiple values for keyword argument '<keyword>'", for keyword
// options that would collide with an argument the indexer passes on itself.
void refuse_given_twice(const Json& options, const char* function, const char* keyword);

}  // namespace sorvane::indexer::graph
