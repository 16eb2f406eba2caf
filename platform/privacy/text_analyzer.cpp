/*
 * Scans text with a table of RE2 patterns, each paired with a check that can trim or refuse a
 * match, and returns findings that do not overlap. The constructor compiles the table once, and
 * analyze only reads it: it gathers candidates from the requested recognisers, then settles
 * overlaps by length, score and position. The patterns are loose on purpose, since the checks do
 * what a regular expression cannot, such as checksums, number ranges and a look at neighbouring
 * characters. Spans are half-open byte offsets into the caller's text throughout.
 */
#include "platform/privacy/text_analyzer.hpp"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "base/errors.hpp"

namespace sorvane::platform::privacy {

namespace {

// ASCII only and independent of the locale, so bytes of multi-byte UTF-8 characters count as
// neither digits nor letters.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_digit(c)) out += c;
  return out;
}

struct Span {
  std::size_t start, end;
};

// A recogniser: a pattern for candidates and a check that may shorten or refuse each one.
struct Recognizer {
  std::string type;
  double score;
  std::unique_ptr<RE2> pattern;
  // Gets the whole text, not just the match, so that it can inspect the characters around the
  // candidate; nullopt refuses it.
  std::function<std::optional<Span>(std::string_view text, Span candidate)> check;
};

std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // 64 MiB for each pattern; one too large for this budget fails to compile and ends in the
  // ValueError below.
  options.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) throw ValueError("Bad recogniser pattern: " + re->error());
  return re;
}

std::optional<Span> check_card(std::string_view text, Span s) {
  const std::string digits = digits_of(text.substr(s.start, s.end - s.start));
  if (digits.size() < 13 || digits.size() > 19) return std::nullopt;
  // A run of zeros sums to 0 and would pass the Luhn test, so repeated digits are refused first.
  if (std::all_of(digits.begin(), digits.end(), [&](char c) { return c == digits[0]; })) return std::nullopt;
  if (!luhn_valid(digits)) return std::nullopt;
  return s;
}

std::optional<Span> check_iban(std::string_view text, Span s) {
  // Trailing space-separated groups may belong to the sentence, not the IBAN: try the longest
  // prefix that ends at a group boundary first.
  std::vector<std::size_t> ends{s.end};
  // Walking backwards lists the cuts from longest to shortest, and i - 1 leaves the space itself
  // out of the span.
  for (std::size_t i = s.end; i > s.start; --i)
    if (text[i - 1] == ' ') ends.push_back(i - 1);
  for (std::size_t end : ends) {
    std::string compact;
    for (std::size_t i = s.start; i < end; ++i)
      if (text[i] != ' ') compact += text[i];
    if (compact.size() >= 15 && iban_valid(compact)) return Span{s.start, end};
  }
  return std::nullopt;
}

std::optional<Span> check_ipv4(std::string_view text, Span s) {
  // Part of a longer dotted number (a version, an OID): not an address.
  if (s.end + 1 < text.size() && text[s.end] == '.' && is_digit(text[s.end + 1])) return std::nullopt;
  if (s.start >= 2 && text[s.start - 1] == '.' && is_digit(text[s.start - 2])) return std::nullopt;
  int octet = 0, digits = 0;
  for (std::size_t i = s.start; i <= s.end; ++i) {
    if (i == s.end || text[i] == '.') {
      if (digits == 0 || octet > 255) return std::nullopt;
      octet = digits = 0;
    } else {
      octet = octet * 10 + (text[i] - '0');
      ++digits;
    }
  }
  return s;
}

std::optional<Span> check_ipv6(std::string_view text, Span s) {
  const std::string candidate(text.substr(s.start, s.end - s.start));
  in6_addr address{};
  // inet_pton needs a terminated string, hence the copy. It also refuses look-alikes that the
  // pattern lets through, such as the time "12:30:45", which has too few groups and no "::".
  if (candidate.size() > 45 || inet_pton(AF_INET6, candidate.c_str(), &address) != 1) return std::nullopt;
  return s;
}

std::optional<Span> check_url(std::string_view text, Span s) {
  // Sentence punctuation after an address is not part of it.
  while (s.end > s.start && std::string_view(".,;:!?)]}'\"").find(text[s.end - 1]) != std::string_view::npos) --s.end;
  if (s.end - s.start < 8) return std::nullopt;
  return s;
}

std::optional<Span> check_nik(std::string_view text, Span s) {
  const std::string_view nik = text.substr(s.start, s.end - s.start);
  // The pattern guarantees sixteen digits, so these fixed positions exist. A day field of 57
  // becomes 17 below, while 72 to 99 still exceed 31 after the subtraction and are refused.
  const int province = (nik[0] - '0') * 10 + (nik[1] - '0');
  int day = (nik[6] - '0') * 10 + (nik[7] - '0');
  const int month = (nik[8] - '0') * 10 + (nik[9] - '0');
  if (day > 40) day -= 40;  // women's numbers add 40 to the day of birth
  if (province < 11 || province > 94 || day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
  if (nik.substr(12) == "0000") return std::nullopt;
  return s;
}

std::optional<Span> check_phone(std::string_view text, Span s) {
  // The phone pattern has no word boundaries, so a match may begin or end inside a longer token;
  // these two tests refuse such pieces.
  if (s.start > 0 && (is_alnum(text[s.start - 1]) || text[s.start - 1] == '+')) return std::nullopt;
  if (s.end < text.size() && is_alnum(text[s.end])) return std::nullopt;
  const std::size_t digits = digits_of(text.substr(s.start, s.end - s.start)).size();
  // Counts digits without separators: "0812-345" matches the pattern but has only 7.
  if (digits < 9 || digits > 15) return std::nullopt;
  return s;
}

// For patterns that need no further check.
std::optional<Span> accept(std::string_view, Span s) { return s; }

}  // namespace

bool luhn_valid(std::string_view digits) {
  if (digits.empty()) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (!is_digit(*it)) return false;
    int d = *it - '0';
    // Every second digit from the right is doubled, and taking 9 off a two-digit result equals
    // adding its digits: 8 gives 16, then 7. For "18" the sum is 8 + 2 = 10, which is valid.
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool iban_valid(std::string_view compact) {
  if (compact.size() < 15 || compact.size() > 34) return false;
  if (!(compact[0] >= 'A' && compact[0] <= 'Z' && compact[1] >= 'A' && compact[1] <= 'Z' && is_digit(compact[2]) &&
        is_digit(compact[3])))
    return false;
  // Country and check digits move to the end; letters count as 10..35; the number mod 97 is 1.
  int remainder = 0;
  // The index starts at the fifth character and wraps round to the first four, so nothing is
  // copied. A letter adds two decimal digits, hence the factor 100; the remainder stays below 97,
  // so the int cannot overflow.
  for (std::size_t k = 0; k < compact.size(); ++k) {
    const char c = compact[(k + 4) % compact.size()];
    if (is_digit(c))
      remainder = (remainder * 10 + (c - '0')) % 97;
    else if (c >= 'A' && c <= 'Z')
      remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
    else
      return false;
  }
  return remainder == 1;
}

struct TextAnalyzer::Recognizers {
  std::vector<Recognizer> all;
};

// These names must match the types added in the constructor: analyze validates a caller's filter
// against this list, then selects recognisers by type.
const std::vector<std::string>& TextAnalyzer::supported_entities() {
  static const std::vector<std::string> names{"EMAIL_ADDRESS", "URL",         "IBAN_CODE", "CREDIT_CARD",
                                              "ID_NIK",        "IP_ADDRESS",  "PHONE_NUMBER"};
  return names;
}

TextAnalyzer::TextAnalyzer() : recognizers_(std::make_unique<Recognizers>()) {
  auto add = [&](const char* type, double score, const std::string& pattern,
                 std::function<std::optional<Span>(std::string_view, Span)> check) {
    recognizers_->all.push_back({type, score, compile(pattern), std::move(check)});
  };
  add("EMAIL_ADDRESS", 1.0,
      R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?)*\.[A-Za-z]{2,24}\b)",
      accept);
  add("URL", 0.6, R"(\b(?:(?:https?|ftp)://|www\.)[^\s<>"'\x60]+)", check_url);
  // Four characters plus 11 to 30 more give 15 to 34, the same limits as in iban_valid; the
  // optional spaces are not counted.
  add("IBAN_CODE", 1.0, R"(\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]){11,30}\b)", check_iban);
  add("CREDIT_CARD", 1.0, R"(\b[0-9](?:[ \-]?[0-9]){12,18}\b)", check_card);
  add("ID_NIK", 0.85, R"(\b[0-9]{16}\b)", check_nik);
  add("IP_ADDRESS", 0.95, R"(\b[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\b)", check_ipv4);
  // Shares its type with the IPv4 recogniser, so asking for IP_ADDRESS runs both.
  add("IP_ADDRESS", 0.95, R"(\b[0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7}\b)", check_ipv6);
  add("PHONE_NUMBER", 0.7, R"((?:\+[0-9]{1,3}[ .\-]?|\(?0[0-9]{1,4}\)?[ .\-]?)[0-9]{1,4}(?:[ .\-]?[0-9]{2,5}){1,5})",
      check_phone);
}

// Defined here because unique_ptr needs the complete Recognizers type to delete it.
TextAnalyzer::~TextAnalyzer() = default;

std::vector<RecognizerResult> TextAnalyzer::analyze(std::string_view text, const std::string&,
                                                    const std::optional<std::vector<std::string>>& entities) const {
  const auto& names = supported_entities();
  // Names are checked before any scanning. An empty list, unlike nullopt, selects no recogniser
  // and gives no findings.
  if (entities)
    for (const auto& name : *entities)
      if (std::find(names.begin(), names.end(), name) == names.end())
        throw ValueError("Unknown personal-data entity type '" + name + "'");
  std::vector<RecognizerResult> candidates;
  for (const auto& recognizer : recognizers_->all) {
    if (entities && std::find(entities->begin(), entities->end(), recognizer.type) == entities->end()) continue;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    // The scan advances an offset instead of slicing the text, so \b still sees the character
    // before it and match pointers convert directly to offsets.
    std::size_t position = 0;
    while (position <= text.size() &&
           recognizer.pattern->Match(input, position, text.size(), RE2::UNANCHORED, &match, 1)) {
      Span span{static_cast<std::size_t>(match.data() - text.data()),
                static_cast<std::size_t>(match.data() - text.data()) + match.size()};
      if (auto kept = recognizer.check(text, span); kept && kept->end > kept->start)
        candidates.push_back({recognizer.type, kept->start, kept->end, recognizer.score});
      // An empty match cannot stall the scan.
      position = span.end > span.start ? span.end : span.start + 1;
    }
  }
  // Overlaps: the longer finding wins (an address holding an IP, a card number holding a
  // phone-like run), then the more certain one.
  std::sort(candidates.begin(), candidates.end(), [](const RecognizerResult& a, const RecognizerResult& b) {
    const auto la = a.end - a.start, lb = b.end - b.start;
    if (la != lb) return la > lb;
    // Sixteen digits that pass both the card and the NIK check tie on length, and the card's 1.0
    // beats 0.85.
    if (a.score != b.score) return a.score > b.score;
    return a.start < b.start;
  });
  std::map<std::size_t, std::size_t> taken;  // start -> end of accepted findings
  std::vector<RecognizerResult> out;
  for (auto& candidate : candidates) {
    // Accepted spans never overlap, so testing the nearest neighbour on each side is enough. With
    // 10..20 taken, 15..25 is refused because 20 > 15, but 20..25 is kept since the ends are
    // exclusive.
    auto next = taken.lower_bound(candidate.start);
    if (next != taken.end() && next->first < candidate.end) continue;
    if (next != taken.begin() && std::prev(next)->second > candidate.start) continue;
    taken.emplace(candidate.start, candidate.end);
    out.push_back(std::move(candidate));
  }
  // Acceptance ran from longest to shortest, so text order has to be restored; no two accepted
  // findings share a start.
  std::sort(out.begin(), out.end(), [](const RecognizerResult& a, const RecognizerResult& b) { return a.start < b.start; });
  return out;
}

}  // namespace sorvane::platform::privacy
