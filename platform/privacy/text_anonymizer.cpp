/*
 * Rewrites a text by copying the stretches between findings and putting a placeholder where each
 * finding stood. anonymize walks the findings once, and placeholder_for either reuses the entry of
 * a known type and value or appends a new one. Because mapping_ and known_ live on the object, a
 * value met again in a later call gets its earlier placeholder.
 */
#include "platform/privacy/text_anonymizer.hpp"

#include <algorithm>

#include "base/errors.hpp"

namespace sorvane::platform::privacy {

TextAnonymizer::TextAnonymizer(std::shared_ptr<const TextAnalyzer> analyzer) : analyzer_(std::move(analyzer)) {
  if (!analyzer_) throw ValueError("TextAnonymizer needs a text analyzer");
}

const std::string& TextAnonymizer::placeholder_for(const std::string& type, const std::string& value) {
  std::string key = type;
  key += '\0';
  key += value;
  if (auto found = known_.find(key); found != known_.end())
    return mapping_[found->second.first].second[found->second.second].first;
  auto group = std::find_if(mapping_.begin(), mapping_.end(), [&](const auto& entry) { return entry.first == type; });
  if (group == mapping_.end()) group = mapping_.insert(mapping_.end(), {type, {}});
  auto& entries = group->second;
  entries.emplace_back("<" + type + "_" + std::to_string(entries.size() + 1) + ">", value);
  // Positions are stored, not pointers, since growing either vector may move its elements.
  known_.emplace(std::move(key), std::make_pair(static_cast<std::size_t>(group - mapping_.begin()), entries.size() - 1));
  return entries.back().first;
}

std::string TextAnonymizer::anonymize(const std::string& text, const std::string& language,
                                      const std::optional<std::vector<std::string>>& entities) {
  const auto findings = analyzer_->analyze(text, language, entities);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& finding : findings) {
    // Needs findings in ascending order without overlap, since start - at is the length to copy.
    out.append(text, at, finding.start - at);
    out += placeholder_for(finding.entity_type, text.substr(finding.start, finding.end - finding.start));
    at = finding.end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace sorvane::platform::privacy
