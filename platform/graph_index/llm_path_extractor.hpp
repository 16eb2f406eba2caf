#pragma once
// Triplets of texts as a language model names them: one extraction prompt per text, the answers
// read as triplets, kept within the types and the schema in strict mode and cut to the most a
// chunk may give. The model is asked from a bounded number of threads at once; the answers keep
// the texts' order.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/graph_index/property_graph.hpp"

namespace sorvane::platform::graph_index {

struct LlmPathExtractorSettings {
  std::optional<std::vector<std::string>> entity_types;
  std::optional<std::vector<std::string>> relation_types;
  Json schema;  // null when none
  bool strict = false;
  long num_workers = 4;
  long max_triplets = 10;
};

class LlmPathExtractor {
 public:
  using Complete = std::function<std::string(const std::string& prompt)>;

  // A language model as the extractor asks it.
  class Model {
   public:
    virtual ~Model() = default;
    virtual std::string complete(const std::string& prompt) = 0;
    // Whether it may be asked from several threads at once; otherwise one prompt at a time.
    virtual bool concurrent() const = 0;
  };

  explicit LlmPathExtractor(LlmPathExtractorSettings settings) : settings_(std::move(settings)) {}

  const LlmPathExtractorSettings& settings() const { return settings_; }

  // The extraction prompt of each text, in order.
  std::vector<std::string> prompts(const std::vector<std::string>& texts) const;
  // The triplets a model answer gives, filtered and cut as the settings say.
  std::vector<Triplet> read_answer(const std::string& answer) const;

  // `complete` answers one prompt; it is called from up to `threads` threads at once (at most one
  // per text). With one thread the calls run on the calling thread and the first failure ends
  // them; with more, all run and the first failure in text order is raised.
  std::vector<std::vector<Triplet>> extract(const std::vector<std::string>& texts, const Complete& complete,
                                            std::size_t threads) const;
  // The same through `model`: from up to `num_workers` threads (at least one) when it can be
  // asked concurrently, else on the calling thread. ValueError when there is no model.
  std::vector<std::vector<Triplet>> extract(const std::vector<std::string>& texts, Model* model) const;

 private:
  LlmPathExtractorSettings settings_;
};

}  // namespace sorvane::platform::graph_index
