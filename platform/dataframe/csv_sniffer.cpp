#include "platform/dataframe/csv_sniffer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::dataframe {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr char32_t kRawByteBase = base::ESCAPED_BYTE_BASE;

std::string to_text(char32_t c) {
  if (c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xff) return std::string(1, static_cast<char>(c - kRawByteBase));
  std::string out;
  base::append_utf8(out, c);
  return out;
}

// A word character as the host's regular expressions see it in text: a letter, a character
// with a numeric value, or "_".
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  if (c >= 0xd800 && c <= 0xdfff) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
}

bool is_quote(char32_t c) { return c == '"' || c == '\''; }

// A character that may stand next to a quoted cell as its delimiter.
bool is_delimiter_like(char32_t c) { return c != '\n' && !is_quote(c) && !is_word(c); }

class Candidates {
 public:
  explicit Candidates(std::optional<std::string_view> delimiters) : any_(!delimiters) {
    if (delimiters) allowed_ = base::decode_surrogateescape(*delimiters);
  }
  bool contains(char32_t c) const { return any_ || allowed_.find(c) != std::u32string::npos; }

 private:
  bool any_;
  std::u32string allowed_;
};

// Counts in the order keys are first met (ties go to the first).
class FirstMetCounter {
 public:
  void add(char32_t key) {
    for (auto& entry : entries_)
      if (entry.first == key) {
        ++entry.second;
        return;
      }
    entries_.emplace_back(key, 1);
  }
  bool empty() const { return entries_.empty(); }
  char32_t most_common() const {
    auto best = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second > best->second) best = it;
    return best->first;
  }

 private:
  std::vector<std::pair<char32_t, size_t>> entries_;
};

// First pass: the delimiters found next to quoted cells.
class QuotedCellPass {
 public:
  QuotedCellPass(const std::u32string& s, const Candidates& candidates) : s_(s), candidates_(candidates) {}

  std::optional<char32_t> run() {
    using Pattern = bool (QuotedCellPass::*)(FirstMetCounter&);
    for (Pattern pattern : {&QuotedCellPass::between_delimiters, &QuotedCellPass::at_line_start,
                            &QuotedCellPass::at_line_end}) {
      FirstMetCounter delimiters;
      if (!(this->*pattern)(delimiters)) continue;
      // The first pattern that occurs decides, even when none of its delimiters is a candidate.
      if (delimiters.empty()) return std::nullopt;
      return delimiters.most_common();
    }
    return std::nullopt;
  }

 private:
  size_t size() const { return s_.size(); }

  // Position of the quote opening a cell after the delimiter at `i` (an optional space may
  // stand between them), or kNone.
  size_t opening_quote_after(size_t i) const {
    size_t k = i + 1;
    if (k < size() && s_[k] == ' ') ++k;
    return k < size() && is_quote(s_[k]) ? k : kNone;
  }

  void count(FirstMetCounter& delimiters, char32_t delimiter) const {
    if (candidates_.contains(delimiter)) delimiters.add(delimiter);
  }

  // The searches below look for the first closing quote at or after `from`; their starting
  // points only grow within one pattern, so a remembered answer still holds while it lies at
  // or after the new starting point (or when there was none).
  struct Memo {
    size_t from = kNone;
    size_t found = kNone;
  };
  template <class Accept>
  size_t find_closing(Memo& memo, char32_t quote, size_t from, Accept accept) const {
    if (memo.from != kNone && memo.from <= from && (memo.found == kNone || memo.found >= from)) return memo.found;
    size_t found = kNone;
    for (size_t j = from; j < size(); ++j)
      if (s_[j] == quote && accept(j)) {
        found = j;
        break;
      }
    memo = {from, found};
    return found;
  }

  // delimiter, optional space, quote, anything, the same quote, the same delimiter
  bool between_delimiters(FirstMetCounter& delimiters) {
    std::map<std::pair<char32_t, char32_t>, Memo> memos;
    bool matched = false;
    for (size_t i = 0; i < size();) {
      if (is_delimiter_like(s_[i])) {
        const size_t k = opening_quote_after(i);
        if (k != kNone) {
          const char32_t delimiter = s_[i];
          const size_t j = find_closing(memos[{s_[k], delimiter}], s_[k], k + 1,
                                        [&](size_t j) { return j + 1 < size() && s_[j + 1] == delimiter; });
          if (j != kNone) {
            matched = true;
            count(delimiters, delimiter);
            i = j + 2;
            continue;
          }
        }
      }
      ++i;
    }
    return matched;
  }

  // start of a line, quote, anything, the same quote, a delimiter, optional space
  bool at_line_start(FirstMetCounter& delimiters) {
    std::map<char32_t, Memo> memos;
    bool matched = false;
    for (size_t i = 0; i < size();) {
      size_t k = kNone;
      if ((i == 0 || s_[i - 1] == '\n') && is_quote(s_[i])) k = i;
      else if (s_[i] == '\n' && i + 1 < size() && is_quote(s_[i + 1])) k = i + 1;
      if (k != kNone) {
        const size_t j = find_closing(memos[s_[k]], s_[k], k + 1,
                                      [&](size_t j) { return j + 1 < size() && is_delimiter_like(s_[j + 1]); });
        if (j != kNone) {
          matched = true;
          count(delimiters, s_[j + 1]);
          i = j + 2;
          if (i < size() && s_[i] == ' ') ++i;
          continue;
        }
      }
      ++i;
    }
    return matched;
  }

  // delimiter, optional space, quote, anything, the same quote, end of a line
  bool at_line_end(FirstMetCounter& delimiters) {
    std::map<char32_t, Memo> memos;
    bool matched = false;
    for (size_t i = 0; i < size();) {
      if (is_delimiter_like(s_[i])) {
        const size_t k = opening_quote_after(i);
        if (k != kNone) {
          const size_t j = find_closing(memos[s_[k]], s_[k], k + 1,
                                        [&](size_t j) { return j + 1 == size() || s_[j + 1] == '\n'; });
          if (j != kNone) {
            matched = true;
            count(delimiters, s_[i]);
            i = j + 1;
            continue;
          }
        }
      }
      ++i;
    }
    return matched;
  }

  const std::u32string& s_;
  const Candidates& candidates_;
};

// Second pass: consistent character frequencies per line.
std::optional<char32_t> frequency_pass(const std::u32string& s, const Candidates& candidates) {
  constexpr size_t kAscii = 127;
  std::vector<std::u32string_view> lines;
  for (size_t start = 0; start <= s.size();) {
    size_t end = s.find(U'\n', start);
    if (end == std::u32string::npos) end = s.size();
    if (end > start) lines.emplace_back(s.data() + start, end - start);
    start = end + 1;
  }
  const size_t chunk = std::min<size_t>(10, lines.size());
  // Per character: (count per line, number of lines with that count), in the order first met.
  std::array<std::vector<std::pair<long long, long long>>, kAscii> frequencies;
  std::array<std::optional<std::pair<long long, long long>>, kAscii> modes;
  std::map<char32_t, std::pair<long long, long long>> found;
  size_t iteration = 0;
  for (size_t start = 0, end = chunk; start < lines.size(); start = end, end += chunk) {
    ++iteration;
    for (size_t l = start; l < std::min(end, lines.size()); ++l) {
      std::array<long long, kAscii> counts{};
      for (char32_t c : lines[l])
        if (c < kAscii) ++counts[c];
      for (size_t c = 0; c < kAscii; ++c) {
        auto& items = frequencies[c];
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == counts[c]; });
        if (it == items.end()) items.emplace_back(counts[c], 1);
        else ++it->second;
      }
    }
    for (size_t c = 0; c < kAscii; ++c) {
      const auto& items = frequencies[c];
      if (items.empty() || (items.size() == 1 && items[0].first == 0)) continue;
      auto best = items.begin();
      long long total = 0;
      for (auto it = items.begin(); it != items.end(); ++it) {
        total += it->second;
        if (it->second > best->second) best = it;
      }
      // The mode loses one for every line that disagrees with it.
      modes[c] = std::make_pair(best->first, best->second - (total - best->second));
    }
    const double lines_read = static_cast<double>(std::min(chunk * iteration, lines.size()));
    double consistency = 1.0;
    const double threshold = 0.9;
    while (found.empty() && consistency >= threshold) {
      for (size_t c = 0; c < kAscii; ++c) {
        if (!modes[c]) continue;
        const auto [frequency, agreeing] = *modes[c];
        if (frequency > 0 && agreeing > 0 && static_cast<double>(agreeing) / lines_read >= consistency &&
            candidates.contains(static_cast<char32_t>(c)))
          found[static_cast<char32_t>(c)] = *modes[c];
      }
      consistency -= 0.01;
    }
    if (found.size() == 1) return found.begin()->first;
    if (found.size() > 1) break;  // later chunks no longer change the choice
  }
  if (found.empty()) return std::nullopt;
  for (char32_t preferred : {U',', U'\t', U';', U' ', U':'})
    if (found.count(preferred)) return preferred;
  auto best = found.begin();
  for (auto it = found.begin(); it != found.end(); ++it)
    if (std::tie(it->second, it->first) > std::tie(best->second, best->first)) best = it;
  return best->first;
}

}  // namespace

std::string sniff_delimiter(std::string_view sample, std::optional<std::string_view> delimiters) {
  const std::u32string text = base::decode_surrogateescape(sample);
  const Candidates candidates(delimiters);
  std::optional<char32_t> delimiter = QuotedCellPass(text, candidates).run();
  if (!delimiter) delimiter = frequency_pass(text, candidates);
  if (!delimiter) throw ValueError("Could not determine delimiter");
  return to_text(*delimiter);
}

}  // namespace sorvane::platform::dataframe
