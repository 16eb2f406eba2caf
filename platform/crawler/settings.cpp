/*
 * Keeps crawl settings as JSON values, each with the priority it was set at, and converts them to
 * the type a caller asks for. Writes go through set(), which compares priorities; typed reads go
 * through find() and end in one shared error when the value cannot be converted. Conversion
 * happens at each read, so a malformed value is stored without complaint and raises only when it
 * is read as a type it does not fit.
 */
#include "platform/crawler/settings.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/errors.hpp"

namespace sorvane::platform::crawler {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text of nothing but white space gives an empty string.
std::string trimmed(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return std::string(text.substr(a, b - a));
}

// Marked noreturn so that the typed reads can end with this call and need no return value after
// it. The message includes the value as JSON, so the text "5" and the number 5 can be told apart.
[[noreturn]] void unreadable(const std::string& name, const Json& value, const char* kind) {
  throw ValueError("setting " + name + " is not " + kind + ": " + value.dump());
}

}  // namespace

// Names are compared by exact case before a number is tried.
int priority_value(std::string_view name) {
  static const std::pair<const char*, int> kNames[] = {
      {"default", 0}, {"command", 10}, {"addon", 15}, {"project", 20}, {"spider", 30}, {"cmdline", 40}};
  for (const auto& [text, value] : kNames)
    if (name == text) return value;
  const std::string text(name);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer must have reached the end of the text, so "25" gives 25 while "25x" is
  // refused.
  if (!text.empty() && end && *end == '\0') return static_cast<int>(value);
  throw ValueError("unknown settings priority: " + text);
}

// Everything is set at 0, the lowest named priority, so a later set() at any named priority
// replaces it, "default" included.
Settings Settings::with_defaults() {
  Settings s;
  const int p = 0;
  s.set("AUTOTHROTTLE_ENABLED", false, p);
  s.set("AUTOTHROTTLE_START_DELAY", 5.0, p);
  s.set("AUTOTHROTTLE_MAX_DELAY", 60.0, p);
  s.set("AUTOTHROTTLE_TARGET_CONCURRENCY", 1.0, p);
  s.set("CLOSESPIDER_PAGECOUNT", 0, p);
  s.set("CLOSESPIDER_TIMEOUT", 0, p);
  s.set("CONCURRENT_REQUESTS", 16, p);
  s.set("CONCURRENT_REQUESTS_PER_DOMAIN", 8, p);
  s.set("DEPTH_LIMIT", 0, p);
  s.set("DNS_TIMEOUT", 60, p);
  s.set("DOWNLOAD_DELAY", 0, p);
  s.set("DOWNLOAD_HANDLERS", Json::object(), p);
  // 1073741824; DOWNLOAD_WARNSIZE below comes to 33554432.
  s.set("DOWNLOAD_MAXSIZE", 1024LL * 1024 * 1024, p);
  s.set("DOWNLOAD_TIMEOUT", 180, p);
  s.set("DOWNLOAD_WARNSIZE", 32LL * 1024 * 1024, p);
  s.set("HTTPERROR_ALLOWED_CODES", Json::array(), p);
  s.set("HTTPERROR_ALLOW_ALL", false, p);
  s.set("LOG_LEVEL", "DEBUG", p);
  s.set("RANDOMIZE_DOWNLOAD_DELAY", true, p);
  s.set("REDIRECT_ENABLED", true, p);
  s.set("REDIRECT_MAX_TIMES", 20, p);
  s.set("RETRY_ENABLED", true, p);
  s.set("RETRY_HTTP_CODES", Json::array({500, 502, 503, 504, 522, 524, 408, 429}), p);
  s.set("RETRY_PRIORITY_ADJUST", -1, p);
  s.set("RETRY_TIMES", 2, p);
  s.set("ROBOTSTXT_OBEY", false, p);
  s.set("USER_AGENT", "sorvane-crawler/1.0", p);
  return s;
}

// At equal priority the later call wins; a lower one is dropped silently. After a set at 30, one
// at 20 changes nothing, because the stored priority moves with the value. A null value is stored
// like any other and hides the earlier one: typed reads then give the caller's fallback, not the
// built-in default.
void Settings::set(const std::string& name, Json value, int priority) {
  auto it = values_.find(name);
  if (it == values_.end()) {
    values_.emplace(name, Entry{std::move(value), priority});
  } else if (priority >= it->second.priority) {
    it->second = Entry{std::move(value), priority};
  }
}

// The pointer refers into the map. It stays valid when other names are added, but a later set() of
// the same name changes the value behind it.
const Json* Settings::find(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second.value;
}

std::optional<int> Settings::priority_of(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second.priority;
}

// Names come out in the map's sorted order, not in the order they were set.
std::vector<std::string> Settings::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : values_) out.push_back(name);
  return out;
}

// Numbers are true when not zero, but text is held to a short list in any letter case: the number
// 2 is true, while the texts "2" and "yes" raise. Blank text counts as false.
bool Settings::get_bool(const std::string& name, bool fallback) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<long long>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0;
  if (v->is_string()) {
    const std::string t = lower(trimmed(v->get<std::string>()));
    if (t == "1" || t == "true") return true;
    if (t == "0" || t == "false" || t.empty()) return false;
  }
  unreadable(name, *v, "a boolean");
}

long long Settings::get_int(const std::string& name, long long fallback) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return fallback;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  // A value outside the range of long long is refused: converting it would wrap a huge limit
  // into a negative one (which turns the limit off) or, for a float, be undefined.
  if (v->is_number_unsigned()) {
    // Unsigned values are tested first because the JSON library also reports them as integers, and
    // the plain integer branch would skip this range check.
    if (v->get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return v->get<long long>();
  } else if (v->is_number_integer()) {
    return v->get<long long>();
  } else if (v->is_number_float()) {
    const double value = v->get<double>();
    // The upper bound is 2 to the power 63, which a double holds exactly, unlike the largest long
    // long; hence the strict comparison. NaN fails both comparisons and is refused. The fraction
    // is cut off, so 2.9 gives 2.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) return static_cast<long long>(value);
  } else if (v->is_string()) {
    const std::string t = trimmed(v->get<std::string>());
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    const long long value = std::strtoll(t.c_str(), &end, 10);
    // The whole text must be a decimal integer: "10" is read, "2.5" is refused although the number
    // 2.5 would be accepted.
    if (!t.empty() && end && *end == '\0' && errno != ERANGE) return value;
  }
  unreadable(name, *v, "an integer");
}

double Settings::get_float(const std::string& name, double fallback) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return fallback;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const std::string t = trimmed(v->get<std::string>());
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    // Exponents are accepted, so "1e3" gives 1000; trailing characters, as in "5s", are refused.
    if (!t.empty() && end && *end == '\0') return value;
  }
  unreadable(name, *v, "a number");
}

std::string Settings::get_string(const std::string& name, const std::string& fallback) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return fallback;
  if (v->is_string()) return v->get<std::string>();
  // Values that are not text come back as their JSON form: 16 as "16", true as "true".
  return v->dump();
}

// An array keeps its elements' types, but parts cut from text are always strings: "500, 502" gives
// "500" and "502", not numbers. Empty parts are dropped, so "a,,b," gives two elements.
std::vector<Json> Settings::get_list(const std::string& name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return {};
  if (v->is_array()) return std::vector<Json>(v->begin(), v->end());
  if (v->is_string()) {
    std::vector<Json> out;
    const std::string text = v->get<std::string>();
    size_t start = 0;
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      const std::string part = trimmed(std::string_view(text).substr(start, comma - start));
      if (!part.empty()) out.emplace_back(part);
      // With no comma left, comma equals the text's length, so this step goes one past it and ends
      // the loop.
      start = comma + 1;
    }
    return out;
  }
  unreadable(name, *v, "a list");
}

Json Settings::get_dict(const std::string& name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return Json::object();
  if (v->is_object()) return *v;
  if (v->is_string()) {
    // With exceptions switched off, malformed JSON yields a discarded value. That is not an
    // object, so it reaches the same error as a JSON array or number.
    Json parsed = Json::parse(v->get<std::string>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  unreadable(name, *v, "a dictionary");
}

}  // namespace sorvane::platform::crawler
