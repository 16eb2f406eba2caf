#include "platform/text_splitter/recursive_character_text_splitter.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"
#include "platform/text_splitter/merge_window.hpp"

namespace sorvane::platform::text_splitter {

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes, so progress is made).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

RecursiveCharacterTextSplitter::RecursiveCharacterTextSplitter(std::vector<std::string> separators,
                                                               long long chunk_size, long long chunk_overlap)
    : separators_(std::move(separators)), chunk_size_(chunk_size), chunk_overlap_(chunk_overlap) {
  if (chunk_size_ < 1) throw ValueError("chunk_size must be at least 1, got " + std::to_string(chunk_size_));
  if (chunk_overlap_ < 0) throw ValueError("chunk_overlap must not be negative, got " + std::to_string(chunk_overlap_));
  if (chunk_overlap_ > chunk_size_)
    throw ValueError("Got a larger chunk overlap (" + std::to_string(chunk_overlap_) + ") than chunk size (" +
                     std::to_string(chunk_size_) + "), should be smaller.");
}

std::vector<std::string> RecursiveCharacterTextSplitter::split_text(std::string_view text) const {
  std::vector<std::string> pieces;
  for (const TextSpan& span : split_spans(text)) pieces.emplace_back(text.substr(span.begin, span.end - span.begin));
  return pieces;
}

std::optional<std::string> RecursiveCharacterTextSplitter::setting_text(std::string_view name) const {
  if (name == "_chunk_size") return std::to_string(chunk_size_);
  if (name == "_chunk_overlap") return std::to_string(chunk_overlap_);
  return std::nullopt;
}

std::vector<TextSpan> RecursiveCharacterTextSplitter::split_spans(std::string_view text) const {
  return split_spans(text, 0);
}

std::vector<TextSpan> RecursiveCharacterTextSplitter::split_spans(std::string_view text,
                                                                  size_t first_separator) const {
  // The levels' vectors are kept by the thread from call to call: a text of many short splits
  // would otherwise take and give back blocks of a few kilobytes at every level of every call.
  // A call that finds them taken (none does today) makes its own. What a very large text
  // needed is given back rather than kept.
  constexpr size_t KEPT_SPLITS = size_t{1} << 12;
  thread_local std::vector<Level> kept;
  std::vector<Level> levels = std::exchange(kept, {});
  if (levels.size() < separators_.size() + 1) levels.resize(separators_.size() + 1);
  std::vector<TextSpan> out;
  if (!text.empty()) split_recursive(text, 0, text.size(), first_separator, levels, 0, out);
  for (Level& level : levels) {
    if (level.splits.capacity() > KEPT_SPLITS) std::vector<Split>().swap(level.splits);
    if (level.good.capacity() > KEPT_SPLITS) std::vector<Split>().swap(level.good);
  }
  kept = std::move(levels);
  return out;
}

void RecursiveCharacterTextSplitter::split_recursive(std::string_view text, size_t begin, size_t end,
                                                     size_t first_separator, std::vector<Level>& levels, size_t depth,
                                                     std::vector<TextSpan>& out) const {
  const std::string_view part = text.substr(begin, end - begin);
  // The first separator that occurs in this part; the last one when none does.
  size_t chosen = separators_.empty() ? 0 : separators_.size() - 1;
  size_t next_separator = separators_.size();  // none left to recurse with
  for (size_t i = first_separator; i < separators_.size(); ++i) {
    if (separators_[i].empty()) {
      chosen = i;
      break;
    }
    if (part.find(separators_[i]) != std::string_view::npos) {
      chosen = i;
      next_separator = i + 1;
      break;
    }
  }
  const std::string_view separator =
      separators_.empty() || chosen < first_separator ? std::string_view() : std::string_view(separators_[chosen]);

  // Splits, the separator kept at the start of the piece after it; empty splits dropped.
  std::vector<Split>& splits = levels[depth].splits;
  std::vector<Split>& good = levels[depth].good;
  splits.clear();
  good.clear();
  const auto add = [&](size_t from, size_t to) {
    base::poll_stop();  // a long text is cut into many splits
    if (to > from) splits.push_back({begin + from, begin + to, 0});
  };
  if (separator.empty()) {
    if (separators_.empty() || chosen < first_separator) {
      add(0, part.size());  // nothing to cut with
    } else {
      for (size_t pos = 0; pos < part.size();) {
        const size_t length = std::min(sequence_length(static_cast<unsigned char>(part[pos])), part.size() - pos);
        add(pos, pos + length);
        pos += length;
      }
    }
  } else {
    size_t start = 0;
    size_t found = part.find(separator);
    while (found != std::string_view::npos) {
      add(start, found);
      start = found;
      found = part.find(separator, found + separator.size());
    }
    add(start, part.size());
  }
  for (Split& split : splits) split.length = base::code_points(text.substr(split.begin, split.end - split.begin));

  for (const Split& split : splits) {
    base::poll_stop();
    if (static_cast<long long>(split.length) < chunk_size_) {
      good.push_back(split);
      continue;
    }
    if (!good.empty()) {
      merge_splits(text, good, out);
      good.clear();
    }
    if (next_separator >= separators_.size()) {
      // Nothing finer to cut with: the split stands as it is (stripped, as every piece).
      const std::string_view stripped =
          base::strip_space(text.substr(split.begin, split.end - split.begin));
      if (!stripped.empty()) {
        const size_t offset = static_cast<size_t>(stripped.data() - text.data());
        out.push_back({offset, offset + stripped.size()});
      }
    } else {
      split_recursive(text, split.begin, split.end, next_separator, levels, depth + 1, out);
    }
  }
  if (!good.empty()) merge_splits(text, good, out);
}

void RecursiveCharacterTextSplitter::merge_splits(std::string_view text, const std::vector<Split>& splits,
                                                  std::vector<TextSpan>& out) const {
  // Splits are consecutive stretches of the text and the separator was kept inside them, so a
  // merged piece is the stretch from its first split to its last one.
  const auto emit = [&](size_t from, size_t to) {
    const std::string_view stripped = base::strip_space(text.substr(from, to - from));
    if (stripped.empty()) return;
    const size_t offset = static_cast<size_t>(stripped.data() - text.data());
    out.push_back({offset, offset + stripped.size()});
  };
  MergeWindow window(chunk_size_, chunk_overlap_);
  for (const Split& split : splits) window.add({split.begin, split.end, split.length}, emit);
  window.close(emit);
}

}  // namespace sorvane::platform::text_splitter
