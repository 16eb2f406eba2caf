#include "sorvane/chunker/structured_element/text_run_plan.hpp"

#include <algorithm>
#include <utility>

#include "sorvane/chunker/structured_element/element_marks.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

namespace sorvane::chunker::structured_element {

TextRunPlan::TextRunPlan(std::vector<std::string> separators, std::vector<std::string> excluded)
    : separators_(std::move(separators)), excluded_(std::move(excluded)) {
  // The empty separator is taken where it stands whatever the text holds.
  unsettled_from_ = separators_.size();
  for (size_t i = 0; i < separators_.size(); ++i) {
    if (separators_[i].empty()) {
      unsettled_from_ = i;
      break;
    }
    tail_size_ = std::max(tail_size_, separators_[i].size() - 1);
  }
}

bool TextRunPlan::is_text(std::string_view structure) const {
  return std::find(NON_TEXT_STRUCTURE.begin(), NON_TEXT_STRUCTURE.end(), structure) == NON_TEXT_STRUCTURE.end();
}

bool TextRunPlan::needs_text(std::string_view structure) const {
  if (std::find(excluded_.begin(), excluded_.end(), structure) != excluded_.end() || !is_text(structure)) return false;
  return !in_run_ || best_ > 0;
}

void TextRunPlan::add(std::string_view structure, std::string_view text) {
  if (!open_text(structure)) return;
  feed(text);
  close_text(structure);
}

bool TextRunPlan::open_text(std::string_view structure) {
  if (std::find(excluded_.begin(), excluded_.end(), structure) != excluded_.end()) return false;
  if (!is_text(structure)) {
    close_run();
    return false;
  }
  if (!in_run_) {
    in_run_ = true;
    best_ = unsettled_from_;
    tail_.clear();
  }
  if (best_ == 0) return false;
  feed(mark_prefix(marks_of(structure)));
  return true;
}

void TextRunPlan::close_text(std::string_view structure) { feed(mark_suffix(marks_of(structure))); }

void TextRunPlan::feed(std::string_view segment) {
  if (segment.empty()) return;
  // A separator found across the boundary starts in the tail and ends in this segment.
  std::string joined = tail_;
  joined.append(segment.substr(0, std::min(segment.size(), tail_size_)));
  for (size_t i = 0; i < best_; ++i) {
    const std::string& separator = separators_[i];
    if (segment.find(separator) != std::string_view::npos || joined.find(separator) != std::string::npos) {
      best_ = i;
      break;
    }
  }
  if (segment.size() >= tail_size_) {
    tail_.assign(segment.substr(segment.size() - tail_size_));
  } else {
    tail_.append(segment);
    if (tail_.size() > tail_size_) tail_.erase(0, tail_.size() - tail_size_);
  }
}

void TextRunPlan::close_run() {
  if (!in_run_) return;
  in_run_ = false;
  runs_.push_back(chosen());
}

size_t TextRunPlan::chosen() const {
  // The splitter takes the last separator when none occurs: it then cuts the run nowhere, and a
  // streamed cut does the same; only the empty separator needs the run whole.
  size_t chosen = best_;
  if (chosen >= separators_.size()) chosen = separators_.empty() ? WHOLE : separators_.size() - 1;
  if (chosen != WHOLE && separators_[chosen].empty()) chosen = WHOLE;
  return chosen;
}

size_t TextRunPlan::run_separator(size_t run) const {
  if (run < runs_.size()) return runs_[run];
  if (run == runs_.size() && in_run_) return chosen();
  return WHOLE;
}

}  // namespace sorvane::chunker::structured_element
