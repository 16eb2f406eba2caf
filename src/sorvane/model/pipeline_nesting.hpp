#pragma once
// The bound on pipelines that run themselves again: a host's member may call a pipeline (the
// one holding it, say) from inside a run, so runs nest on one thread. Past the bound the next
// run is refused before it starts, so a member that calls its own pipeline without end meets
// an error instead of exhausting the stack.

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::model {

// Open for one run of a pipeline (a load or a parse, the cache look-up included).
class PipelineNesting {
 public:
  static constexpr int kLimit = 100;

  // `operation`: the call as the message names it ("PipelineLoader.load()").
  explicit PipelineNesting(std::string_view operation) {
    if (depth() >= kLimit)
      throw RecursionError(std::string(operation) + " is nested more than " + std::to_string(kLimit) +
                           " calls deep: a member calls a pipeline that runs it again without end");
    ++depth();
  }
  ~PipelineNesting() { --depth(); }
  PipelineNesting(const PipelineNesting&) = delete;
  PipelineNesting& operator=(const PipelineNesting&) = delete;

 private:
  static int& depth() {
    static thread_local int value = 0;
    return value;
  }
};

}  // namespace sorvane::model
