#pragma once
// Replaces the personal data an analyzer finds with placeholders "<TYPE_n>": one placeholder
// per distinct value and type, numbered from 1 per type in the order the values are first met,
// kept across calls on one anonymiser. The mapping back to the values is the only place the
// values are kept.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/privacy/text_analyzer.hpp"

namespace sorvane::platform::privacy {

// Entity type -> (placeholder, value) pairs, both levels in first-seen order.
using DeanonymizerMapping = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

class TextAnonymizer {
 public:
  explicit TextAnonymizer(std::shared_ptr<const TextAnalyzer> analyzer);

  std::string anonymize(const std::string& text, const std::string& language,
                        const std::optional<std::vector<std::string>>& entities = std::nullopt);

  const DeanonymizerMapping& deanonymizer_mapping() const { return mapping_; }

 private:
  const std::string& placeholder_for(const std::string& type, const std::string& value);
  std::shared_ptr<const TextAnalyzer> analyzer_;
  DeanonymizerMapping mapping_;
  // type + '\0' + value -> (group, entry) in mapping_, so long texts stay linear.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> known_;
};

}  // namespace sorvane::platform::privacy
