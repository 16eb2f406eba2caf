#include "sorvane/inference/em_invoker.hpp"

#include "base/errors.hpp"

namespace sorvane::inference {

std::vector<Embedding> BaseEMInvoker::invoke(const std::vector<std::string>& texts) const {
  if (!service_) throw NotImplementedError("invoke() is not implemented by this embedding invoker");
  return service_->embed(texts);
}

// Every caller of the model (the stores, through embed(), which checks the count) reaches the
// step, so a host's replacement is the one asked.
std::vector<Embedding> BaseEMInvoker::embed_texts(const std::vector<std::string>& texts) const {
  return common::call_step<&BaseEMInvoker::invoke>(*this, texts);
}

}  // namespace sorvane::inference
