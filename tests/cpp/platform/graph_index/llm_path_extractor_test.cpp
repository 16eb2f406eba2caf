#include "platform/graph_index/llm_path_extractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::graph_index {
namespace {

// A model whose answer names the text it was asked about: "<text> KNOWS b" plus a second
// triplet about a city.
std::string answer_for(const std::string& prompt) {
  // The markers must reach the prompt unchanged, and only t0 to t7 are known, so a longer list
  // from texts would get empty answers from its ninth text on.
  for (const std::string text : {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"})
    if (prompt.find("<<" + text + ">>") != std::string::npos)
      return "[{\"subject\": {\"name\": \"" + text + "\", \"type\": \"P\"}, \"relation\": \"KNOWS\", \"object\": "
             "{\"name\": \"b\", \"type\": \"P\"}}, {\"subject\": {\"name\": \"" + text + "\", \"type\": \"P\"}, "
             "\"relation\": \"LIVES_IN\", \"object\": {\"name\": \"c\", \"type\": \"City\"}}]";
  return "[]";
}

std::vector<std::string> texts(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("<<t" + std::to_string(i) + ">>");
  return out;
}

TEST(LlmPathExtractor, AnswersKeepTheTextsOrderWhateverTheThreads) {
  const LlmPathExtractor extractor({});
  // 16 is more threads than the 8 texts, so the run must also cope with threads that have nothing
  // to do.
  for (std::size_t threads : {1u, 3u, 16u}) {
    // Atomic because the callback may run on several threads at once.
    std::atomic<int> calls{0};
    const auto found = extractor.extract(
        texts(8), [&](const std::string& prompt) { ++calls; return answer_for(prompt); }, threads);
    ASSERT_EQ(found.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      // Must hold before the next line indexes the first triplet.
      ASSERT_EQ(found[i].size(), 2u);
      EXPECT_EQ(found[i][0].subject.name, "t" + std::to_string(i)) << threads;
    }
    EXPECT_EQ(calls, 8);
  }
  EXPECT_TRUE(extractor.extract({}, answer_for, 4).empty());
}

TEST(LlmPathExtractor, StrictModeKeepsToTheTypesAndEveryModeToTheMost) {
  // Both answered triplets start at a P, but LIVES_IN ends at a City. Strict with the type P
  // therefore keeps only KNOWS, and non-strict keeps both. The third case allows P only LIVES_IN
  // through the schema. The last two set the cap to 1 and 0, so the first triplet alone or nothing
  // is left.
  const struct {
    LlmPathExtractorSettings settings;
    std::vector<std::string> relations;
  } cases[] = {
      {{std::vector<std::string>{"P"}, std::nullopt, Json(), true, 1, 10}, {"KNOWS"}},
      {{std::vector<std::string>{"P"}, std::nullopt, Json(), false, 1, 10}, {"KNOWS", "LIVES_IN"}},
      {{std::nullopt, std::nullopt, Json{{"P", {"LIVES_IN"}}}, true, 1, 10}, {"LIVES_IN"}},
      {{std::nullopt, std::nullopt, Json(), false, 1, 1}, {"KNOWS"}},
      {{std::nullopt, std::nullopt, Json(), false, 1, 0}, {}},
  };
  for (const auto& c : cases) {
    const auto found = LlmPathExtractor(c.settings).extract(texts(1), answer_for, 1);
    std::vector<std::string> relations;
    for (const auto& triplet : found[0]) relations.push_back(triplet.relation);
    EXPECT_EQ(relations, c.relations);
  }
  // The prompt names the types and the most the model may give.
  const auto prompts = LlmPathExtractor({std::vector<std::string>{"Person"}, std::nullopt, Json(), true, 1, 7})
                           .prompts({"some text"});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("some text"), std::string::npos);
  EXPECT_NE(prompts[0].find("Person"), std::string::npos);
  // The cap is 7 here, a digit that neither the text nor the type name contains.
  EXPECT_NE(prompts[0].find('7'), std::string::npos);
}

TEST(LlmPathExtractor, AFailureIsRaisedAndOnOneThreadEndsTheRun) {
  const LlmPathExtractor extractor({});
  std::mutex mutex;
  std::vector<std::string> asked;
  const auto failing = [&](const std::string& prompt) {
    {
      // The lock covers only the push, so calls on different threads can still overlap while they
      // answer or throw. The size checks below read the list without it, which needs the calls to
      // have ended once extract throws.
      std::lock_guard lock(mutex);
      asked.push_back(prompt);
    }
    if (prompt.find("<<t1>>") != std::string::npos) throw std::runtime_error("model down");
    return answer_for(prompt);
  };
  EXPECT_THROW(extractor.extract(texts(4), failing, 1), std::runtime_error);
  // t0 is answered and t1 throws, so t2 and t3 are never asked.
  EXPECT_EQ(asked.size(), 2u);
  asked.clear();
  EXPECT_THROW(extractor.extract(texts(4), failing, 4), std::runtime_error);
  // With a thread for each text, the failure of t1 does not keep the other three from being asked.
  EXPECT_EQ(asked.size(), 4u);
}

// Records the threads it is asked from. With `wait`, a call waits (up to a few seconds) until two
// calls have been in flight at once, so a run that asks it from several threads shows it.
struct RecordingModel : LlmPathExtractor::Model {
  explicit RecordingModel(bool concurrent) : concurrent_(concurrent) {}
  std::string complete(const std::string& prompt) override {
    // Held for the whole call except inside wait_for, so in_flight can pass 1 only when wait is
    // set.
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    ++in_flight;
    most_in_flight = std::max(most_in_flight, in_flight);
    changed.notify_all();
    // Waiting releases the mutex, which lets a second call in to raise the count and wake the
    // first. The condition reads the peak, which never falls, so a late waker still sees it. If
    // the calls come one by one, the wait times out and the test fails on its counts instead of
    // hanging.
    if (wait) changed.wait_for(lock, std::chrono::seconds(5), [&] { return most_in_flight >= 2; });
    --in_flight;
    return answer_for(prompt);
  }
  bool concurrent() const override { return concurrent_; }

  bool concurrent_;
  bool wait = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> threads;
  int in_flight = 0;
  int most_in_flight = 0;
};

TEST(LlmPathExtractor, AModelThatCannotRunConcurrentlyIsAskedOnTheCallingThread) {
  RecordingModel model(false);
  // Eight workers are requested, yet the model's concurrent() answer takes precedence.
  const auto found = LlmPathExtractor({std::nullopt, std::nullopt, Json(), false, 8, 10}).extract(texts(4), &model);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[3][0].subject.name, "t3");
  EXPECT_EQ(model.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(model.most_in_flight, 1);
}

TEST(LlmPathExtractor, AConcurrentModelIsAskedFromTheWorkers) {
  RecordingModel model(true);
  model.wait = true;
  const auto found = LlmPathExtractor({std::nullopt, std::nullopt, Json(), false, 2, 10}).extract(texts(4), &model);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0][0].subject.name, "t0");
  // Two workers share four texts, so at least two calls must overlap and no third may join them.
  EXPECT_EQ(model.most_in_flight, 2);
  EXPECT_EQ(model.threads.count(std::this_thread::get_id()), 0u);
  // No workers asked for still means one, on the calling thread.
  RecordingModel alone(true);
  // Here wait stays false, since calls made one after another would each sit out the full
  // time-out.
  EXPECT_EQ(LlmPathExtractor({std::nullopt, std::nullopt, Json(), false, 0, 10}).extract(texts(2), &alone).size(), 2u);
  EXPECT_EQ(alone.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(LlmPathExtractor, NoModelIsAValueError) {
  try {
    LlmPathExtractor({}).extract(texts(1), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& error) {
    // The whole message is compared, so rewording it in the extractor breaks this test.
    EXPECT_STREQ(error.what(), "An LLM path extractor needs a language model (llm)");
  }
}

}  // namespace
}  // namespace sorvane::platform::graph_index
