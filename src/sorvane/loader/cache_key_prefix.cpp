/*
 * Builds one text from a chain of loaders and the options of a call, with loader fields, setting
 * maps and option names sorted so that their order does not matter. cache_key_prefix asks the walk
 * for a loader's identifier; loader_identifier starts a fresh VisitedSet and hands it down through
 * stable_value_identifier and object_stable_attributes, which call each other through the walk
 * until plain values are reached. Option values take a separate path: OptionLiteral writes them as
 * literals, with its own stack against values that hold themselves, and uses neither the walk nor
 * the VisitedSet.
 */
#include "sorvane/loader/cache_key_prefix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader {

namespace {

using Kind = StableValue::Kind;

// Far below what the stack holds, far above any real configuration.
constexpr int kMaxDepth = 1000;

// Ties enter() to leave() so that the depth is restored on a return and on an exception alike. If
// enter() throws, the destructor does not run, which is right because enter() throws before it
// counts.
class DepthScope {
 public:
  explicit DepthScope(VisitedSet& visited) : visited_(visited) { visited_.enter(); }
  ~DepthScope() { visited_.leave(); }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  VisitedSet& visited_;
};

// The kinds that have an identity worth remembering: stable_value_identifier enters them in the
// visited set, and keys_equal falls back to comparing them by identity. Plain values stay out, so
// that a number or text that occurs twice is not taken for a cycle.
bool tracked(Kind kind) {
  return kind == Kind::EnumMember || kind == Kind::List || kind == Kind::Tuple || kind == Kind::Map ||
         kind == Kind::Object;
}

// Bool counts as a number, so a map with both bool and int keys can be sorted instead of raising a
// TypeError.
bool numeric(Kind kind) { return kind == Kind::Bool || kind == Kind::Int || kind == Kind::Real; }
bool textual(Kind kind) { return kind == Kind::Text || kind == Kind::EnumMember; }
// Callers also require equal kinds, so a list is not ordered against a tuple.
bool sequence(Kind kind) { return kind == Kind::List || kind == Kind::Tuple; }

// Numbers on one scale: integers of up to 64 bits are exact in a long double.
long double numeric_value(const StableValue& value) {
  // An integer is parsed from its digits, not taken from number(). The result counts only if
  // strtold consumed the whole non-empty text; otherwise number() is the fallback.
  if (value.kind() == Kind::Int) {
    const std::string text = value.scalar_text();
    char* end = nullptr;
    const long double parsed = std::strtold(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0') return parsed;
  }
  return static_cast<long double>(value.number());
}

// Three-way comparison of map keys in the host's natural order: numbers with numbers, texts
// by code point (UTF-8 byte order is code point order), sequences item by item. Keys that
// cannot be ordered against each other raise the host's TypeError.
int compare_keys(const StableValue& a, const StableValue& b);

// Equality that does not throw on keys without an order, such as two None values. compare_keys
// relies on this to step over the equal leading items of two sequences: for (None, 1) and (None,
// 2) the None pair is skipped and 1 against 2 decides, whereas ordering None against None would
// raise.
bool keys_equal(const StableValue& a, const StableValue& b) {
  if (numeric(a.kind()) && numeric(b.kind())) {
    const long double x = numeric_value(a), y = numeric_value(b);
    // NaN equals NaN here, unlike with ==, to agree with compare_keys, which returns 0 for that
    // pair.
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (textual(a.kind()) && textual(b.kind())) return a.scalar_text() == b.scalar_text();
  if (a.kind() == Kind::None && b.kind() == Kind::None) return true;
  if (sequence(a.kind()) && a.kind() == b.kind()) {
    const auto xs = a.items(), ys = b.items();
    if (xs.size() != ys.size()) return false;
    for (size_t i = 0; i < xs.size(); ++i)
      if (!keys_equal(*xs[i], *ys[i])) return false;
    return true;
  }
  // Maps, objects and sequences of different kinds are equal only when they are the same object.
  // Other mixed pairs are unequal.
  return tracked(a.kind()) && tracked(b.kind()) && a.identity() == b.identity();
}

int compare_keys(const StableValue& a, const StableValue& b) {
  if (numeric(a.kind()) && numeric(b.kind())) {
    const long double x = numeric_value(a), y = numeric_value(b);
    // NaN sorts after every number, so the order stays total.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  if (textual(a.kind()) && textual(b.kind())) {
    const int order = a.scalar_text().compare(b.scalar_text());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  if (sequence(a.kind()) && a.kind() == b.kind()) {
    // The first unequal pair decides, and length counts only when one sequence begins the other:
    // (1, 'b') sorts after (1, 'a', 0) because of 'b', while (1,) sorts before (1, 0).
    const auto xs = a.items(), ys = b.items();
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
      if (!keys_equal(*xs[i], *ys[i])) return compare_keys(*xs[i], *ys[i]);
    return xs.size() < ys.size() ? -1 : (xs.size() > ys.size() ? 1 : 0);
  }
  // Leaves through the sort in identifier_of_map. Inside a nested object it can be caught by
  // object_stable_attributes; for a map that is directly a loader field it reaches the caller of
  // loader_identifier.
  throw TypeError("'<' not supported between instances of '" + a.type_name() + "' and '" + b.type_name() + "'");
}

// A map key as it stands before ":" in a map's identifier.
std::string key_text(const StableValue& key) {
  switch (key.kind()) {
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Text:
    case Kind::EnumMember: return key.scalar_text();
    case Kind::Real: return base::real_literal(key.number());
    default: {
      // Keys that are containers or objects are written by their own text form in one piece. They
      // do not go through the walk, so nothing inside them is marked as visited.
      std::string text = key.text_form();
      return shows_address(text) ? key.type_name() : text;
    }
  }
}

// The same, for the nearest occurrence of `word` inside <...> with at most 100 characters
// on either side of it.
bool bracketed_word(const std::u32string& text, const std::u32string& word) {
  constexpr size_t kSide = 100;
  size_t close = std::u32string::npos;  // first '>' after the current position
  // Scanning from the right means that close holds the nearest '>' after the current '<'. The
  // decrement inside the condition lets the unsigned index reach 0 and makes an empty text end at
  // once.
  for (size_t open = text.size(); open-- > 0;) {
    if (text[open] == U'>') {
      close = open;
      continue;
    }
    if (text[open] != U'<' || close == std::u32string::npos) continue;
    const size_t inner = close - open - 1;
    // Rejects a span too short for the word or too long for 100 characters on both sides, before
    // the inner loop tries positions.
    if (inner < word.size() || inner > kSide + word.size() + kSide) continue;
    // For the text "Foo object" between the brackets, inner is 10 and the word "object" matches at
    // 4 with 10 - 4 - 6 = 0 characters after it, so the result is true. The match is a plain
    // substring search without word boundaries.
    for (size_t at = 0; at + word.size() <= inner && at <= kSide; ++at)
      if (text.compare(open + 1 + at, word.size(), word) == 0 && inner - at - word.size() <= kSide) return true;
  }
  return false;
}

bool is_hex_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }

// Lists and tuples both come here, so a tuple reads the same as a list of the same items. An empty
// one gives "[]".
std::string identifier_of_items(const CacheKeyWalk& walk, const std::vector<StableValuePtr>& items,
                                VisitedSet& visited) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += walk.stable_value_identifier(items[i], visited);
  }
  return out + "]";
}

// The entries are sorted in a local copy, so insertion order does not show: b:1 before a:2 still
// gives "{a:2,b:1}". Neither keys nor text values are quoted here, unlike in OptionLiteral.
std::string identifier_of_map(const CacheKeyWalk& walk, const StableValue& map, VisitedSet& visited) {
  auto entries = map.entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return compare_keys(*a.first, *b.first) < 0; });
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += key_text(*entries[i].first);
    out += ':';
    out += walk.stable_value_identifier(entries[i].second, visited);
  }
  return out + "}";
}

// The literal forms of the option values. `open` holds the lists and maps being written, so
// one that holds itself is cut short where it recurs, as the host's own literal does.
class OptionLiteral {
 public:
  std::string operator()(const StableValuePtr& value) {
    const Kind kind = value->kind();
    switch (kind) {
      case Kind::None:
      case Kind::Bool:
      case Kind::Int: return value->scalar_text();
      case Kind::Real: return base::real_literal(value->number());
      // Quoting keeps the text '60' apart from the number 60, and 'None' apart from None.
      case Kind::Text: return base::quoted_literal(value->scalar_text());
      case Kind::List:
      case Kind::Tuple:
      case Kind::Map: return container(value, kind);
      case Kind::EnumMember:
      case Kind::Object:
      case Kind::Opaque: break;
    }
    // Enumeration members, objects and opaque values have no literal of their own, so their repr
    // form stands in unless it shows an address, which would differ between runs.
    std::string text = value->repr_form();
    return shows_address(text) ? value->type_name() : text;
  }

 private:
  // Writes a list, tuple or map and, through operator(), what it holds. Only the containers still
  // being written count as recurring, so one list placed twice side by side is written in full
  // both times, while a list that holds itself gives "[[...]]".
  std::string container(const StableValuePtr& value, Kind kind) {
    const char* open = kind == Kind::List ? "[" : (kind == Kind::Tuple ? "(" : "{");
    const char* close = kind == Kind::List ? "]" : (kind == Kind::Tuple ? ")" : "}");
    if (std::find(open_.begin(), open_.end(), value->identity()) != open_.end())
      return std::string(open) + "..." + close;
    if (open_.size() >= static_cast<size_t>(kMaxDepth))
      throw Error("An option value is nested too deeply to describe in a cache key");
    // The identity stays on the stack if a nested value throws. That does no harm, because
    // option_literal makes a new OptionLiteral for each call.
    open_.push_back(value->identity());
    std::string out = open;
    if (kind == Kind::Map) {
      // The map's own order is kept, so two option maps with the same entries in different order
      // give different literals.
      const auto entries = value->entries();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += (*this)(entries[i].first) + ": " + (*this)(entries[i].second);
      }
    } else {
      const auto items = value->items();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += (*this)(items[i]);
      }
      // The comma marks a tuple of one item, as in "(60,)", apart from a value in parentheses.
      if (kind == Kind::Tuple && items.size() == 1) out += ',';
    }
    open_.pop_back();
    return out + close;
  }

  // Identities of the containers being written, outermost first; its size is the current nesting
  // depth that kMaxDepth bounds.
  std::vector<std::uintptr_t> open_;
};

// The walk that uses the default steps.
const CacheKeyWalk& default_walk() {
  // One shared instance is enough because CacheKeyWalk has no fields. It is built on first use,
  // and C++ makes that initialization thread-safe.
  static const CacheKeyWalk walk;
  return walk;
}

}  // namespace

// Tests before counting, so a failed call leaves depth_ unchanged and needs no leave(). The 1000th
// nested level is still accepted and the 1001st throws.
void VisitedSet::enter() {
  if (depth_ >= kMaxDepth) throw Error("Loader settings are nested too deeply to describe in a cache key");
  ++depth_;
}

// Works on decoded characters because the limits in bracketed_word count characters, not bytes.
// "0x" with a hex digit after it is enough wherever it stands, so "size 0x10" counts as showing an
// address too.
bool shows_address(std::string_view utf8) {
  const std::u32string text = base::decode_surrogateescape(utf8);
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == U'0' && text[i + 1] == U'x' && is_hex_digit(text[i + 2])) return true;
  return bracketed_word(text, U"object") || bracketed_word(text, U"at");
}

// The namespace qualifier is needed: an unqualified name would find this member and hide the free
// function. Passing *this keeps the overrides of a derived walk in play for nested values.
std::string CacheKeyWalk::loader_identifier(const BaseLoader& loader) const {
  return loader::loader_identifier(*this, loader);
}

std::string CacheKeyWalk::stable_value_identifier(const StableValuePtr& value, VisitedSet& visited) const {
  return loader::stable_value_identifier(*this, value, visited);
}

std::string CacheKeyWalk::object_stable_attributes(const StableValuePtr& object, VisitedSet& visited) const {
  return loader::object_stable_attributes(*this, object, visited);
}

std::string stable_value_identifier(const CacheKeyWalk& walk, const StableValuePtr& value, VisitedSet& visited) {
  const Kind kind = value->kind();
  if (tracked(kind)) {
    if (visited.contains(*value)) return "<circular_ref:" + value->type_name() + ">";
    // Marked before its contents are described, so a list that holds itself meets its own identity
    // one level down and ends in the marker instead of recursing.
    visited.add(value);
  }
  switch (kind) {
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Text:
    // An enumeration member is written as plain text but has passed the visited check above, so
    // the same member met again gives the marker.
    case Kind::EnumMember: return value->scalar_text();
    case Kind::Real: return base::real_literal(value->number());
    case Kind::List:
    case Kind::Tuple: {
      DepthScope depth(visited);
      return identifier_of_items(walk, value->items(), visited);
    }
    case Kind::Map: {
      DepthScope depth(visited);
      return identifier_of_map(walk, *value, visited);
    }
    case Kind::Object:
    case Kind::Opaque: break;
  }
  // Objects and opaque values read as "Type(name=value,...)", or as the bare type name when the
  // attribute step returns nothing.
  std::string type = value->type_name();
  const std::string attributes = walk.object_stable_attributes(value, visited);
  return attributes.empty() ? type : type + "(" + attributes + ")";
}

std::string object_stable_attributes(const CacheKeyWalk& walk, const StableValuePtr& object, VisitedSet& visited) {
  // A failure anywhere inside drops the attributes gathered so far. Identities added to the
  // visited set before it stay there, while the depth is restored by DepthScope.
  try {
    DepthScope depth(visited);
    const auto attributes = object->attributes();
    if (!attributes) return {};
    std::vector<std::pair<std::string, std::string>> kept;
    // Values are described in the attribute map's order and sorted afterwards, so that order
    // decides which of two fields sharing an object has its full text and which the marker.
    // Skipped fields are not walked and mark nothing.
    for (const auto& [name, value] : *attributes) {
      if (name.starts_with('_') || name == "logger") continue;
      kept.emplace_back(name, walk.stable_value_identifier(value, visited));
    }
    if (kept.empty()) {
      std::string text = object->text_form();
      return shows_address(text) ? std::string() : text;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) out += ',';
      out += kept[i].first + "=" + kept[i].second;
    }
    return out;
  } catch (const std::exception&) {
    // A nested object that cannot be described reads as its type name alone. Interruptions are
    // not std::exception and pass.
    return {};
  }
}

std::string loader_identifier(const CacheKeyWalk& walk, const BaseLoader& loader) {
  // A new set for each loader, so that two loaders sharing a settings object both describe it in
  // full.
  const std::unique_ptr<VisitedSet> visited = walk.new_visited_set();
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : loader.attribute_map()) {
    // Unlike in nested objects, fields with a leading underscore stay in, and an exception from a
    // value is not caught here.
    if (name == "logger") continue;
    fields.emplace_back(name, walk.stable_value_identifier(value, *visited));
  }
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    // The identifier is a text whatever the value's kind, so it is quoted even for a number: a
    // field depth of 3 gives "{'depth': '3'}".
    out += base::quoted_literal(fields[i].first) + ": " + base::quoted_literal(fields[i].second);
  }
  return out + "}";
}

std::string loader_identifier(const BaseLoader& loader) { return default_walk().loader_identifier(loader); }

std::string stable_value_identifier(const StableValuePtr& value, VisitedSet& visited) {
  return default_walk().stable_value_identifier(value, visited);
}

std::string object_stable_attributes(const StableValuePtr& object, VisitedSet& visited) {
  return default_walk().object_stable_attributes(object, visited);
}

std::string option_literal(const StableValuePtr& value) { return OptionLiteral()(value); }

std::string option_literal(const Json& value) { return option_literal(json_stable_value(value)); }

OptionValues json_option_values(const Json& options) {
  // Null means no options, which makes the prefix end in "_{}".
  if (options.is_null()) return {};
  if (!options.is_object()) throw TypeError("Options must be a map of names to values");
  OptionValues out;
  for (auto it = options.begin(); it != options.end(); ++it) out.emplace_back(it.key(), json_stable_value(it.value()));
  return out;
}

// Two loaders A and B with the option sep give "A:{...}_B:{...}_{'sep': ','}". The chain keeps its
// order, since the same loaders in another order are another configuration. With no loaders the
// text starts at "_{".
std::string cache_key_prefix(const CacheKeyWalk& walk, const std::vector<std::shared_ptr<BaseLoader>>& loaders,
                             const OptionValues& options) {
  std::string out;
  for (size_t i = 0; i < loaders.size(); ++i) {
    if (i) out += '_';
    out += loaders[i]->type_name() + ":" + walk.loader_identifier(*loaders[i]);
  }
  out += "_{";
  // Pointers are sorted instead of copies. They stay valid because options is const and outlives
  // them. Options with the same name keep the caller's order and are both written.
  std::vector<const std::pair<std::string, StableValuePtr>*> sorted;
  for (const auto& option : options) sorted.push_back(&option);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i) out += ", ";
    out += base::quoted_literal(sorted[i]->first) + ": " + option_literal(sorted[i]->second);
  }
  return out + "}";
}

std::string cache_key_prefix(const std::vector<std::shared_ptr<BaseLoader>>& loaders, const Json& options) {
  return cache_key_prefix(default_walk(), loaders, json_option_values(options));
}

}  // namespace sorvane::loader
