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

class DepthScope {
 public:
  explicit DepthScope(VisitedSet& visited) : visited_(visited) { visited_.enter(); }
  ~DepthScope() { visited_.leave(); }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  VisitedSet& visited_;
};

bool tracked(Kind kind) {
  return kind == Kind::EnumMember || kind == Kind::List || kind == Kind::Tuple || kind == Kind::Map ||
         kind == Kind::Object;
}

bool numeric(Kind kind) { return kind == Kind::Bool || kind == Kind::Int || kind == Kind::Real; }
bool textual(Kind kind) { return kind == Kind::Text || kind == Kind::EnumMember; }
bool sequence(Kind kind) { return kind == Kind::List || kind == Kind::Tuple; }

// Numbers on one scale: integers of up to 64 bits are exact in a long double.
long double numeric_value(const StableValue& value) {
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

bool keys_equal(const StableValue& a, const StableValue& b) {
  if (numeric(a.kind()) && numeric(b.kind())) {
    const long double x = numeric_value(a), y = numeric_value(b);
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
    const auto xs = a.items(), ys = b.items();
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
      if (!keys_equal(*xs[i], *ys[i])) return compare_keys(*xs[i], *ys[i]);
    return xs.size() < ys.size() ? -1 : (xs.size() > ys.size() ? 1 : 0);
  }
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
  for (size_t open = text.size(); open-- > 0;) {
    if (text[open] == U'>') {
      close = open;
      continue;
    }
    if (text[open] != U'<' || close == std::u32string::npos) continue;
    const size_t inner = close - open - 1;
    if (inner < word.size() || inner > kSide + word.size() + kSide) continue;
    for (size_t at = 0; at + word.size() <= inner && at <= kSide; ++at)
      if (text.compare(open + 1 + at, word.size(), word) == 0 && inner - at - word.size() <= kSide) return true;
  }
  return false;
}

bool is_hex_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }

std::string identifier_of_items(const std::vector<StableValuePtr>& items, VisitedSet& visited) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += stable_value_identifier(items[i], visited);
  }
  return out + "]";
}

std::string identifier_of_map(const StableValue& map, VisitedSet& visited) {
  auto entries = map.entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return compare_keys(*a.first, *b.first) < 0; });
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += key_text(*entries[i].first);
    out += ':';
    out += stable_value_identifier(entries[i].second, visited);
  }
  return out + "}";
}

}  // namespace

void VisitedSet::enter() {
  if (depth_ >= kMaxDepth) throw Error("Loader settings are nested too deeply to describe in a cache key");
  ++depth_;
}

bool shows_address(std::string_view utf8) {
  const std::u32string text = base::decode_surrogateescape(utf8);
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == U'0' && text[i + 1] == U'x' && is_hex_digit(text[i + 2])) return true;
  return bracketed_word(text, U"object") || bracketed_word(text, U"at");
}

std::string stable_value_identifier(const StableValuePtr& value, VisitedSet& visited) {
  const Kind kind = value->kind();
  if (tracked(kind)) {
    if (visited.contains(*value)) return "<circular_ref:" + value->type_name() + ">";
    visited.add(value);
  }
  switch (kind) {
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Text:
    case Kind::EnumMember: return value->scalar_text();
    case Kind::Real: return base::real_literal(value->number());
    case Kind::List:
    case Kind::Tuple: {
      DepthScope depth(visited);
      return identifier_of_items(value->items(), visited);
    }
    case Kind::Map: {
      DepthScope depth(visited);
      return identifier_of_map(*value, visited);
    }
    case Kind::Object:
    case Kind::Opaque: break;
  }
  std::string type = value->type_name();
  const std::string attributes = object_stable_attributes(value, visited);
  return attributes.empty() ? type : type + "(" + attributes + ")";
}

std::string object_stable_attributes(const StableValuePtr& object, VisitedSet& visited) {
  try {
    DepthScope depth(visited);
    const auto attributes = object->attributes();
    if (!attributes) return {};
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [name, value] : *attributes) {
      if (name.starts_with('_') || name == "logger") continue;
      kept.emplace_back(name, stable_value_identifier(value, visited));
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

std::string loader_identifier(const BaseLoader& loader) {
  VisitedSet visited;
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : loader.attribute_map()) {
    if (name == "logger") continue;
    fields.emplace_back(name, stable_value_identifier(value, visited));
  }
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += base::quoted_literal(fields[i].first) + ": " + base::quoted_literal(fields[i].second);
  }
  return out + "}";
}

std::string option_literal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return base::real_literal(value.get<double>());
    case Json::value_t::string: return base::quoted_literal(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += option_literal(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += base::quoted_literal(it.key()) + ": " + option_literal(it.value());
      }
      return out + "}";
    }
    default: throw TypeError(std::string("An option of type ") + value.type_name() + " has no literal form");
  }
}

std::string cache_key_prefix(const std::vector<std::shared_ptr<BaseLoader>>& loaders, const Json& options) {
  std::string out;
  for (size_t i = 0; i < loaders.size(); ++i) {
    if (i) out += '_';
    out += loaders[i]->type_name() + ":" + loader_identifier(*loaders[i]);
  }
  out += "_{";
  if (!options.is_null() && !options.is_object()) throw TypeError("Options must be a map of names to values");
  std::vector<std::pair<std::string, const Json*>> sorted;
  if (options.is_object())
    for (auto it = options.begin(); it != options.end(); ++it) sorted.emplace_back(it.key(), &it.value());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i) out += ", ";
    out += base::quoted_literal(sorted[i].first) + ": " + option_literal(*sorted[i].second);
  }
  return out + "}";
}

}  // namespace sorvane::loader
