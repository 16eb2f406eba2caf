#pragma once
// A host for the core's replaceable steps in tests: it replaces the steps it holds a
// replacement for (a value the replacement reads) and records every look-up.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/common/host_overrides.hpp"

namespace sorvane::testing {

template <class Replacement>
class FakeHost final : public common::HostOverrides<Replacement> {
 public:
  using Run = typename common::HostOverrides<Replacement>::Run;

  using Replacements = std::map<std::string, Replacement>;

  explicit FakeHost(Replacements replaced) : replaced_(std::move(replaced)) {}

  bool run_if_replaced(const char* name, Run run) const override {
    looked_up.emplace_back(name);
    auto found = replaced_.find(name);
    if (found == replaced_.end()) return false;
    Replacement replacement = found->second;
    run(replacement);
    return true;
  }

  mutable std::vector<std::string> looked_up;

 private:
  Replacements replaced_;
};

}  // namespace sorvane::testing
