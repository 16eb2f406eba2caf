#pragma once
// An embedding model as the data stores hold it: the library's service invokers, and the base a
// host's class derives from. Its one step, `invoke`, is what every store and indexer asks for
// vectors; a host's class replaces it and the stores then call the replacement.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/inference/em_invoker.hpp"
#include "sorvane/common/step_table.hpp"

namespace sorvane::inference {

using platform::inference::Embedding;

class BaseEMInvoker : public common::StepOwner, public platform::inference::EmInvoker {
 public:
  // No service: a host's class gives the vectors by replacing `invoke`.
  BaseEMInvoker() = default;
  // Vectors from `service`, the model it names being `model_name`.
  BaseEMInvoker(std::shared_ptr<const platform::inference::EmInvoker> service, std::string model_name)
      : service_(std::move(service)), model_name_(std::move(model_name)) {}

  // The step: one vector per text, in order, from the service. NotImplementedError when there is
  // none (a host's class that gives no invoke of its own).
  std::vector<Embedding> invoke(const std::vector<std::string>& texts) const;

  // The service behind ours; null for a host's class.
  const std::shared_ptr<const platform::inference::EmInvoker>& service() const { return service_; }
  const std::string& model_name() const { return model_name_; }

 protected:
  std::vector<Embedding> embed_texts(const std::vector<std::string>& texts) const override;

 private:
  std::shared_ptr<const platform::inference::EmInvoker> service_;
  std::string model_name_;
};

}  // namespace sorvane::inference

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<inference::BaseEMInvoker> =
    step_table(step<&inference::BaseEMInvoker::invoke>("invoke", {"texts"}));

}  // namespace sorvane::common
