/*
 * Turns texts into triplets by way of a language model. The Model overload of extract picks a
 * thread count and hands over to the general one, which builds every prompt, gathers the answers
 * and then passes each through read_answer. Prompts, answers and errors share one index, which
 * keeps results in text order whichever thread finishes first.
 */
#include "platform/graph_index/llm_path_extractor.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "base/errors.hpp"

namespace sorvane::platform::graph_index {

std::vector<std::string> LlmPathExtractor::prompts(const std::vector<std::string>& texts) const {
  const Json schema_hint = settings_.schema.is_object() ? settings_.schema : Json();
  // A negative limit counts as zero here and in read_answer, since casting it straight to size_t
  // would give a huge number.
  const auto most = static_cast<std::size_t>(std::max(0L, settings_.max_triplets));
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts)
    out.push_back(extraction_prompt(text, most, settings_.entity_types, settings_.relation_types, schema_hint));
  return out;
}

std::vector<Triplet> LlmPathExtractor::read_answer(const std::string& answer) const {
  auto triplets = parse_triplets(answer);
  // Filtering comes before the cut, so misfits take no places: with a limit of 2 and three
  // triplets of which the first does not fit, the other two are both kept.
  if (settings_.strict)
    triplets = keep_fitting(std::move(triplets), settings_.entity_types, settings_.relation_types, settings_.schema);
  const auto most = static_cast<std::size_t>(std::max(0L, settings_.max_triplets));
  if (triplets.size() > most) triplets.resize(most);
  return triplets;
}

std::vector<std::vector<Triplet>> LlmPathExtractor::extract(const std::vector<std::string>& texts,
                                                            const Complete& complete, std::size_t threads) const {
  const std::vector<std::string> asked = prompts(texts);
  std::vector<std::string> answers(asked.size());
  std::vector<std::exception_ptr> errors(asked.size());
  // Three texts with 8 threads give 3 workers; no texts, or a thread count of 0, still give 1.
  const std::size_t count = std::max<std::size_t>(1, std::min(asked.size(), threads));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter gives each index to one worker, so the slots of answers and errors need
    // no lock.
    for (std::size_t i = next++; i < asked.size(); i = next++) {
      try {
        answers[i] = complete(asked[i]);
      } catch (...) {
        // An exception that left a thread's function would end the program, so it is stored and
        // raised after the join.
        errors[i] = std::current_exception();
      }
    }
  };
  if (count == 1) {
    // On the calling thread a failure ends the run at once.
    for (std::size_t i = 0; i < asked.size(); ++i) answers[i] = complete(asked[i]);
  } else {
    std::vector<std::thread> pool;
    pool.reserve(count);
    for (std::size_t t = 0; t < count; ++t) pool.emplace_back(work);
    for (auto& thread : pool) thread.join();
  }
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  std::vector<std::vector<Triplet>> out;
  out.reserve(answers.size());
  for (const auto& answer : answers) out.push_back(read_answer(answer));
  return out;
}

std::vector<std::vector<Triplet>> LlmPathExtractor::extract(const std::vector<std::string>& texts,
                                                            Model* model) const {
  if (!model) throw ValueError("An LLM path extractor needs a language model (llm)");
  const std::size_t threads = model->concurrent() ? static_cast<std::size_t>(std::max(1L, settings_.num_workers)) : 1;
  return extract(texts, [model](const std::string& prompt) { return model->complete(prompt); }, threads);
}

}  // namespace sorvane::platform::graph_index
