#include "platform/graph_index/llm_path_extractor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::platform::graph_index {
namespace {

// A model whose answer names the text it was asked about: "<text> KNOWS b" plus a second
// triplet about a city.
std::string answer_for(const std::string& prompt) {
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
  for (std::size_t threads : {1u, 3u, 16u}) {
    std::atomic<int> calls{0};
    const auto found = extractor.extract(
        texts(8), [&](const std::string& prompt) { ++calls; return answer_for(prompt); }, threads);
    ASSERT_EQ(found.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(found[i].size(), 2u);
      EXPECT_EQ(found[i][0].subject.name, "t" + std::to_string(i)) << threads;
    }
    EXPECT_EQ(calls, 8);
  }
  EXPECT_TRUE(extractor.extract({}, answer_for, 4).empty());
}

TEST(LlmPathExtractor, StrictModeKeepsToTheTypesAndEveryModeToTheMost) {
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
  EXPECT_NE(prompts[0].find('7'), std::string::npos);
}

TEST(LlmPathExtractor, AFailureIsRaisedAndOnOneThreadEndsTheRun) {
  const LlmPathExtractor extractor({});
  std::mutex mutex;
  std::vector<std::string> asked;
  const auto failing = [&](const std::string& prompt) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(prompt);
    }
    if (prompt.find("<<t1>>") != std::string::npos) throw std::runtime_error("model down");
    return answer_for(prompt);
  };
  EXPECT_THROW(extractor.extract(texts(4), failing, 1), std::runtime_error);
  EXPECT_EQ(asked.size(), 2u);
  asked.clear();
  EXPECT_THROW(extractor.extract(texts(4), failing, 4), std::runtime_error);
  EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
}  // namespace sorvane::platform::graph_index
