#include "platform/html/attribute_limit.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace sorvane::platform::html {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
// The parser reads tag and attribute names in pieces of at most this many characters; the rest
// of a longer name is read as the next attribute.
constexpr size_t kNamePiece = 100;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(unsigned char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.';
}
bool starts_name(unsigned char c) { return is_letter(c) || c == '_' || c == ':' || c == '.'; }

// Whether `name` is `lower` in any case.
bool is_named(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if ((is_letter(static_cast<unsigned char>(name[i])) ? (name[i] | 0x20) : name[i]) != lower[i]) return false;
  return true;
}

// Where the parser stands between two pieces of content: at the top of its content loop, in
// the rest of the step that read a document type declaration (where "</" is text), or at the
// start of script or style content (raw text up to the element's end tag).
enum class Mode : uint8_t { Content, AfterDoctype, Script, Style };

struct Place {
  size_t at;
  Mode mode;
};

class Scan {
 public:
  Scan(std::string_view text, size_t stop_above) : text_(text), stop_above_(stop_above) {}

  AttributeScan run() {
    Place place{0, Mode::Content};
    for (;;) {
      if (place.mode == Mode::Script || place.mode == Mode::Style) raw(place.at, place.mode);
      else content(place.at, place.mode);
      if (compares_ > stop_above_) break;
      // The parser's paths part only at a few odd constructs and meet again soon after; a page
      // made to keep many of them apart would be read many times over, so the reading is bounded.
      if (work_ > kWorkPerByte * text_.size() + kWorkAllowance)
        throw ValueError("the markup of the page is too irregular to count the attributes of its start tags");
      if (next_.size() == 1 && pending_.empty()) {
        place = next_.front();
      } else {
        for (const Place& next : next_) pending_[next.at] |= mode_bit(next.mode);
        if (pending_.empty()) break;
        auto first = pending_.begin();
        const uint8_t modes = first->second;
        const uint8_t lowest = modes & static_cast<uint8_t>(-modes);
        place = {first->first, mode_of(lowest)};
        if (modes == lowest) pending_.erase(first);
        else first->second = modes & static_cast<uint8_t>(~lowest);
      }
      next_.clear();
    }
    return {most_, compares_};
  }

 private:
  static constexpr size_t kWorkPerByte = 8;
  static constexpr size_t kWorkAllowance = 1 << 16;

  static uint8_t mode_bit(Mode mode) { return static_cast<uint8_t>(1u << static_cast<unsigned>(mode)); }
  static Mode mode_of(uint8_t bit) {
    return bit == 1 ? Mode::Content : bit == 2 ? Mode::AfterDoctype : bit == 4 ? Mode::Script : Mode::Style;
  }

  // What the scan looks for ahead: a character, the end of a comment ("-->" or "--!>"), or the
  // end of script or style content ("</" and the element's name in any case).
  enum Target { kLess, kGreater, kDoubleQuote, kSingleQuote, kNul, kCommentEnd, kScriptEnd, kStyleEnd, kTargets };

  unsigned char at(size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0; }

  size_t skip_blanks(size_t i) {
    const size_t from = i;
    while (is_blank(at(i))) ++i;
    work_ += i - from;
    return i;
  }

  // Where `target` next starts at or after `from` (the text's size when nowhere). The paths the
  // scan follows look for the same things from nearby places, so the last answer for each target
  // is kept: a later question from a place it covers is answered without reading again.
  size_t next(Target target, size_t from) {
    if (from >= text_.size()) return text_.size();
    Memo& memo = memos_[target];
    if (memo.from <= from && from <= memo.answer) return memo.answer;
    const size_t found = search(target, from);
    const size_t answer = found == std::string_view::npos ? text_.size() : found;
    work_ += answer - from + 1;
    memo = {from, answer};
    return answer;
  }

  size_t search(Target target, size_t from) const {
    switch (target) {
      case kLess: return text_.find('<', from);
      case kGreater: return text_.find('>', from);
      case kDoubleQuote: return text_.find('"', from);
      case kSingleQuote: return text_.find('\'', from);
      case kNul: return text_.find('\0', from);
      case kCommentEnd:
        for (size_t i = text_.find("--", from); i != std::string_view::npos; i = text_.find("--", i + 1))
          if (at(i + 2) == '>' || (at(i + 2) == '!' && at(i + 3) == '>')) return i;
        return std::string_view::npos;
      default: {
        const std::string_view element = target == kScriptEnd ? "script" : "style";
        for (size_t i = text_.find("</", from); i != std::string_view::npos; i = text_.find("</", i + 2))
          if (is_named(text_.substr(i + 2, element.size()), element)) return i;
        return std::string_view::npos;
      }
    }
  }

  // A place the parser may reach from the current one. Places are visited in the order of the
  // text, each in each mode once (paths that reach a place in the same mode are merged).
  void add(size_t at, Mode mode) {
    if (at >= text_.size()) return;
    for (const Place& place : next_)
      if (place.at == at && place.mode == mode) return;
    next_.push_back({at, mode});
  }

  // Both ways the parser may go on after a document type declaration: within the step that read
  // it (in the middle of a page) or at the top of its loop (at the start of one).
  void add_after_doctype(size_t end) {
    add(end, Mode::Content);
    add(end, Mode::AfterDoctype);
  }

  // The next markup from `from` at the top of the content loop (or after a declaration).
  void content(size_t from, Mode mode) {
    const size_t lt = next(kLess, from);
    if (lt == text_.size()) return;
    // Text first: the loop comes round again at the next "<", where paths in either mode meet.
    if (lt != from) return add(lt, Mode::Content);
    const unsigned char after = at(lt + 1);
    if (after == '/' && mode == Mode::Content) {
      add(end_tag(lt).end, Mode::Content);
    } else if (after == '!' && mode == Mode::Content && keyword(lt + 2, "DOCTYPE")) {
      doctype(lt);
    } else if (after == '!' && at(lt + 2) == '-' && at(lt + 3) == '-') {
      comment(lt);
    } else if (after == '?') {
      processing_instruction(lt);
    } else if (is_letter(after)) {
      start_tag(lt);
    } else {
      add(lt + 1, Mode::Content);  // a lone "<" is text
    }
  }

  // The parser compares keywords with the upper-case form of each byte as the C library gives it.
  bool keyword(size_t i, std::string_view word) const {
    for (size_t k = 0; k < word.size(); ++k)
      if (std::toupper(at(i + k)) != static_cast<unsigned char>(word[k])) return false;
    return true;
  }

  // A name of at most kNamePiece characters from `i` that `is_part` accepts; returns its end.
  template <class IsPart>
  size_t name_end(size_t i, IsPart is_part) {
    const size_t from = i;
    while (i - from < kNamePiece && is_part(at(i))) ++i;
    work_ += i - from;
    return i;
  }

  struct EndTag {
    size_t end;
    bool named;
    std::string_view name;
  };

  // "</name ... >": the name (if one starts there) and the end after the next ">".
  EndTag end_tag(size_t lt) {
    const size_t start = lt + 2;
    if (!starts_name(at(start))) return {start, false, {}};
    const size_t end = name_end(start, is_name_char);
    const std::string_view name = text_.substr(start, end - start);
    size_t i = skip_blanks(end);
    if (at(i) != '>') i = next(kGreater, i);
    return {i + 1, true, name};
  }

  // "<!DOCTYPE ...>": ends at the first ">" unless a public or system literal holds one. Where
  // the parser might read the name or keyword otherwise (bytes it does not take as a name, a
  // locale whose upper case differs), it ends at the first ">", so both ends are followed.
  void doctype(size_t lt) {
    add_after_doctype(next(kGreater, lt + 9) + 1);
    size_t i = skip_blanks(lt + 9);
    if ((starts_name(at(i)) && at(i) != '.') || at(i) >= 0x80)
      i = name_end(i + 1, [](unsigned char c) { return is_name_char(c) || c >= 0x80; });
    i = skip_blanks(i);
    if (keyword(i, "SYSTEM")) {
      i = literal(skip_blanks(i + 6));
    } else if (keyword(i, "PUBLIC")) {
      i = skip_blanks(literal(skip_blanks(i + 6)));
      if (at(i) == '"' || at(i) == '\'') i = literal(i);
    }
    i = skip_blanks(i);
    if (at(i) != '>') i = next(kGreater, i);
    add_after_doctype(i + 1);
  }

  // A quoted literal at `i`: the place after its closing quote (the end of the text when none).
  size_t literal(size_t i) {
    const unsigned char quote = at(i);
    if (quote != '"' && quote != '\'') return i;
    return next(quote == '"' ? kDoubleQuote : kSingleQuote, i + 1) + 1;
  }

  // "<!-- ... -->" (or "--!>"); without its end, the comment takes the rest of the page.
  void comment(size_t lt) {
    const size_t end = next(kCommentEnd, lt + 4);
    add(end + (at(end + 2) == '>' ? 3 : 4), Mode::Content);
  }

  // "<?target ...>" runs to the next ">"; without a target name the "<?" alone is skipped. A
  // target starting with a non-ASCII character may or may not be a name: both are followed.
  void processing_instruction(size_t lt) {
    const unsigned char c = at(lt + 2);
    const bool ascii_name = is_letter(c) || c == '_' || c == ':';
    if (!ascii_name) add(lt + 2, Mode::Content);
    if (ascii_name || c >= 0x80) add(next(kGreater, lt + 2) + 1, Mode::Content);
  }

  // A start tag at `lt` ("<" and an ASCII letter), read as the parser reads it: its attributes
  // are counted, and a script or style element it opens makes its content raw text.
  void start_tag(size_t lt) {
    size_t i = name_end(lt + 1, is_name_char);
    const std::string_view name = text_.substr(lt + 1, i - (lt + 1));
    size_t count = 0;
    kept_.clear();
    for (;;) {
      i = skip_blanks(i);
      const unsigned char c = at(i);
      if (c == 0 || c == '>' || (c == '/' && at(i + 1) == '>')) break;
      if (!starts_name(c)) {
        // Not an attribute: skipped up to white space or the end of the tag.
        const size_t from = i;
        while (at(i) != 0 && !is_blank(at(i)) && at(i) != '>' && !(at(i) == '/' && at(i + 1) == '>')) ++i;
        work_ += i - from;
        continue;
      }
      const size_t name_start = i;
      i = name_end(i, is_name_char);
      compare(text_.substr(name_start, i - name_start));
      if (compares_ > stop_above_) return;  // the page is refused: no need to hold more names
      i = skip_blanks(i);
      ++count;
      if (at(i) != '=') continue;
      i = skip_blanks(i + 1);
      const unsigned char quote = at(i);
      if (quote == '"' || quote == '\'') {
        // The value runs to its closing quote; a NUL before it ends the page.
        const size_t close = next(quote == '"' ? kDoubleQuote : kSingleQuote, i + 1);
        const size_t nul = next(kNul, i + 1);
        i = nul < close ? nul : close == text_.size() ? close : close + 1;
      } else {
        const size_t from = i;
        while (at(i) != 0 && at(i) != '>' && !is_blank(at(i))) ++i;
        work_ += i - from;
      }
    }
    if (count > most_) most_ = count;
    // A tag cut off by the end of the text (or a NUL) ends the page.
    if (at(i) == 0) return;
    if (at(i) == '/') return add(i + 2, Mode::Content);
    add(i + 1, is_named(name, "script") ? Mode::Script : is_named(name, "style") ? Mode::Style : Mode::Content);
  }

  // The comparisons the parser makes for one attribute `name` of the current tag: with each kept
  // name up to the one it matches, or with all of them and once more along the attribute list
  // when it is new. Names are kept in lower case, as the parser reads them.
  void compare(std::string_view name) {
    std::string& key = key_;
    key.assign(name);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    const auto [it, added] = kept_.try_emplace(key, kept_.size());
    compares_ += added ? 2 * it->second : it->second + 1;
  }

  // Script or style content from `from`: an end tag there is read as one (it may or may not
  // close the element), a start tag that closes the element ("noscript" for a script, "body"
  // and "frameset" for a style) ends it, and otherwise the content runs as raw text up to the
  // next "</" followed by the element's name.
  void raw(size_t from, Mode mode) {
    if (at(from) == '<' && at(from + 1) == '/') {
      const EndTag tag = end_tag(from);
      if (!tag.named) return add(tag.end, mode);
      add(tag.end, Mode::Content);
      if (!is_named(tag.name, mode == Mode::Script ? "script" : "style")) add(tag.end, mode);
      return;
    }
    if (at(from) == '<' && (is_letter(at(from + 1)) || at(from + 1) == '_' || at(from + 1) == ':')) {
      const size_t end = name_end(from + 1, [](unsigned char c) { return is_name_char(c) && c != '.'; });
      const std::string_view name = text_.substr(from + 1, end - (from + 1));
      const bool closes = mode == Mode::Script ? is_named(name, "noscript")
                                               : is_named(name, "body") || is_named(name, "frameset");
      if (closes) return add(from, Mode::Content);
    }
    add(next(mode == Mode::Script ? kScriptEnd : kStyleEnd, from), mode);
  }

  struct Memo {
    size_t from = kNone;
    size_t answer = 0;
  };

  std::string_view text_;
  size_t stop_above_;
  size_t most_ = 0;
  size_t compares_ = 0;                // comparisons of attribute names, over every tag read
  std::unordered_map<std::string, size_t> kept_;  // the current tag's names, with their places
  std::string key_;
  size_t work_ = 0;                    // bytes read, counted to bound the reading
  Memo memos_[kTargets];
  std::vector<Place> next_;            // the places the current step reaches
  std::map<size_t, uint8_t> pending_;  // places still to visit, with the modes to visit them in
};

std::string describe(size_t work, size_t bytes) {
  return "the start tags of the page hold attributes that the HTML parser would compare " + std::to_string(work) +
         " times, more than the limit of " + std::to_string(attribute_work_limit(bytes)) + " for a page of " +
         std::to_string(bytes) + " bytes";
}

}  // namespace

size_t attribute_work_limit(size_t bytes) {
  return bytes > (static_cast<size_t>(-1) - WORK_ALLOWANCE) / WORK_PER_BYTE ? static_cast<size_t>(-1)
                                                                           : WORK_ALLOWANCE + WORK_PER_BYTE * bytes;
}

TooManyAttributesError::TooManyAttributesError(size_t work, size_t bytes)
    : ValueError(describe(work, bytes)), work_(work), bytes_(bytes) {}

TooManyAttributesError::TooManyAttributesError(const TooManyAttributesError& error, const std::string& source_name)
    : ValueError(source_name + ": " + describe(error.work_, error.bytes_)), work_(error.work_), bytes_(error.bytes_) {}

AttributeScan scan_tag_attributes(std::string_view html, size_t stop_above) { return Scan(html, stop_above).run(); }

size_t most_tag_attributes(std::string_view html) { return scan_tag_attributes(html).most; }

void check_tag_attributes(std::string_view html) {
  const size_t limit = attribute_work_limit(html.size());
  const AttributeScan scan = scan_tag_attributes(html, limit);
  if (scan.work > limit) throw TooManyAttributesError(scan.work, html.size());
}

}  // namespace sorvane::platform::html
