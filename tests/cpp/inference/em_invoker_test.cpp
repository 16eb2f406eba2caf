/*
 * Checks where BaseEMInvoker::embed gets its vectors: from the service it was built with or, once
 * opened to the host, from the function in the step_adapter slot for invoke. The fixture puts
 * host_invoke in that slot before a test runs, and the tests steer it through the shared
 * host_answer. A replacement that answers the wrong number of vectors is refused, and having
 * neither a service nor an answer is an error.
 */
#include "sorvane/inference/em_invoker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace {

using sorvane::inference::BaseEMInvoker;
using sorvane::inference::Embedding;

// A service answering the length of each text.
class LengthService : public sorvane::platform::inference::EmInvoker {
 protected:
  std::vector<Embedding> embed_texts(const std::vector<std::string>& texts) const override {
    std::vector<Embedding> out;
    for (const auto& text : texts) out.push_back({static_cast<double>(text.size())});
    return out;
  }
};

// What a host's replacement of `invoke` answers, when the test sets one.
std::optional<std::vector<Embedding>> host_answer;

bool host_invoke(const BaseEMInvoker&, std::optional<std::vector<Embedding>>& answer,
                 const std::vector<std::string>&) {
  // Returning false leaves the step unanswered, so embed goes on with the object's own way; the
  // last test needs this to reach NotImplementedError.
  if (!host_answer) return false;
  answer = host_answer;
  return true;
}

class EMInvokerSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slot and host_answer are globals that outlive a test, so both are set afresh here and
    // TearDown clears the slot.
    sorvane::common::step_adapter<&BaseEMInvoker::invoke> = &host_invoke;
    host_answer.reset();
  }
  void TearDown() override { sorvane::common::step_adapter<&BaseEMInvoker::invoke> = nullptr; }
};

TEST_F(EMInvokerSteps, OursAsksTheServiceAndAHostsObjectItsReplacement) {
  BaseEMInvoker ours(std::make_shared<LengthService>(), "m");
  host_answer = std::vector<Embedding>{{7.0}, {8.0}};
  // Not opened to the host: the service answers, whatever the host would.
  EXPECT_EQ(ours.embed({"ab", "abc"}), (std::vector<Embedding>{{2.0}, {3.0}}));

  BaseEMInvoker hosts(std::make_shared<LengthService>(), "m");
  // The service would give 2 and 3 for these texts, so 7 and 8 can come from the replacement
  // alone.
  hosts.open_steps_to_host();
  EXPECT_EQ(hosts.embed({"ab", "abc"}), (std::vector<Embedding>{{7.0}, {8.0}}));
}

TEST_F(EMInvokerSteps, AReplacementAnsweringAnotherCountIsRefusedNamingTheStep) {
  BaseEMInvoker hosts;
  hosts.open_steps_to_host();
  host_answer = std::vector<Embedding>{{1.0}};
  try {
    hosts.embed({"a", "b", "c"});
    FAIL() << "a short answer was taken";
  } catch (const sorvane::ValueError& error) {
    EXPECT_STREQ(error.what(), "invoke returned 1 vectors for 3 texts; one vector per text is expected");
  }
}

TEST_F(EMInvokerSteps, WithoutAServiceOrAReplacementNothingIsMadeUp) {
  BaseEMInvoker hosts;
  hosts.open_steps_to_host();
  EXPECT_THROW(hosts.embed({"a"}), sorvane::NotImplementedError);
}

}  // namespace
