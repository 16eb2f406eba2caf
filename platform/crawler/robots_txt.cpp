/*
 * Parses robots.txt into groups of user agents with their rules, and answers whether an agent may
 * fetch an address. The constructor stores patterns in normalised form and allowed() puts the path
 * through the same normalise, so the matcher can compare plain bytes. Both allowed() and
 * crawl_delay() first ask groups_for which groups apply to the agent. sitemap_urls_from_robots
 * stands apart: it scans the raw text itself and resolves what it finds.
 */
#include "platform/crawler/robots_txt.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/url/url_join.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::crawler {

namespace {

// 512 * 1024 = 524,288 bytes; the constructor ignores whatever follows.
constexpr size_t kMaxRobotsBytes = 512 * 1024;
constexpr char kHex[] = "0123456789ABCDEF";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Paths and patterns compared in one form: escapes of unreserved characters decoded, other
// escapes in upper case, bytes that need it escaped ("*" and "$" left for the pattern syntax).
std::string normalise(std::string_view text) {
  // "%7euser" becomes "~user" and "%2f" becomes "%2F", while a space becomes "%20". An escaped
  // "%2A" stays escaped and so never turns into a wildcard. A "%" without two hex digits after it
  // is kept as it stands. Patterns and paths must both pass through here, or equal addresses would
  // compare as different.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      const unsigned char d = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      if (std::isalnum(d) || d == '-' || d == '.' || d == '_' || d == '~') {
        out += static_cast<char>(d);
      } else {
        out += '%';
        out += kHex[d >> 4];
        out += kHex[d & 15];
      }
      i += 2;
    } else if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The path and query of an address ("/" when the path is empty).
std::string path_of(std::string_view url) {
  // A bare path is used as given. One that starts with "//" names a host, so it goes through the
  // parser like a full address.
  if (!url.empty() && url.front() == '/' && (url.size() < 2 || url[1] != '/')) return std::string(url);
  url::UrlParts parts;
  try {
    parts = url::parse(url);
  } catch (const Error&) {
    return "/";
  }
  std::string out = parts.path.empty() ? "/" : parts.path;
  if (!parts.params.empty()) out += ";" + parts.params;
  if (!parts.query.empty()) out += "?" + parts.query;
  return out;
}

// The product token of a user agent: "Foo/1.0 (+http://x)" -> "foo".
std::string product_token(std::string_view user_agent) {
  const std::string_view t = trim(user_agent);
  size_t end = 0;
  while (end < t.size() && t[end] != '/' && !std::isspace(static_cast<unsigned char>(t[end]))) ++end;
  return lower(t.substr(0, end));
}

}  // namespace

bool robots_pattern_matches(std::string_view pattern, std::string_view path) {
  bool anchored = false;
  if (!pattern.empty() && pattern.back() == '$') {
    anchored = true;
    pattern.remove_suffix(1);
  }
  // Greedy wildcard matching with one back-tracking point: linear for patterns without "*",
  // and bounded by pattern length times path length otherwise.
  size_t p = 0, s = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (true) {
    if (p == pattern.size()) {
      if (!anchored || s == path.size()) return true;
    } else if (pattern[p] == '*') {
      star = p++;
      mark = s;
      continue;
    } else if (s < path.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
      continue;
    }
    if (star == std::string_view::npos || mark >= path.size()) return false;
    p = star + 1;
    s = ++mark;
  }
}

RobotsTxt::RobotsTxt(std::string_view text) {
  if (text.size() > kMaxRobotsBytes) text = text.substr(0, kMaxRobotsBytes);
  // A byte-order mark before the first line is not part of it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool in_agents = false;  // the last line read was a user-agent line
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view line = text.substr(start, end - start);
    // "\r\n" yields an extra empty line, which has no colon and is skipped. Blank lines therefore
    // do not end a group.
    start = end + 1;
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "user-agent" || key == "useragent" || key == "user agent") {
      // Consecutive user-agent lines share one group, and the first one after a rule opens the
      // next: agents a and b, a Disallow, then agent c give the groups {a, b} and {c}.
      if (!in_agents || groups_.empty()) groups_.emplace_back();
      groups_.back().agents.push_back(lower(value));
      in_agents = true;
    } else if (key == "allow" || key == "disallow") {
      in_agents = false;
      // Rules ahead of the first user-agent line belong to no group and are dropped. A group left
      // without rules still counts in groups_for, so an agent named there is allowed everything
      // even if the "*" group forbids it.
      if (groups_.empty() || value.empty()) continue;  // an empty Disallow forbids nothing
      groups_.back().rules.push_back(Rule{key == "allow", normalise(value)});
    } else if (key == "crawl-delay") {
      in_agents = false;
      if (groups_.empty()) continue;
      const std::string number(value);
      char* stop = nullptr;
      const double delay = std::strtod(number.c_str(), &stop);
      // The whole value has to be a number: "5" is taken, "5s" and "-1" are not. A later valid
      // line in the same group replaces the earlier delay.
      if (!number.empty() && stop && *stop == '\0' && delay >= 0) groups_.back().crawl_delay = delay;
    } else if (key == "sitemap" || key == "site-map") {
      // Sitemap lines belong to no group, so in_agents is left alone and a run of user-agent lines
      // continues across them.
      if (!value.empty()) sitemaps_.emplace_back(value);
    } else {
      in_agents = false;
    }
  }
}

// The longest matching agent name decides, and "*" groups serve only when no name matches. For
// "Foobot-News/1.0", a group for "foobot-news" (11) beats one for "foobot" (6). Groups that tie at
// the best length are all returned, in file order. The pointers refer into groups_ and are valid
// only as long as this object keeps it unchanged.
std::vector<const RobotsTxt::Group*> RobotsTxt::groups_for(std::string_view user_agent) const {
  const std::string ua = lower(user_agent);
  const std::string token = product_token(user_agent);
  size_t best = 0;
  for (const Group& g : groups_)
    for (const std::string& agent : g.agents)
      if (agent != "*" && !agent.empty() && (agent == token || ua.find(agent) != std::string::npos))
        best = std::max(best, agent.size());
  std::vector<const Group*> out;
  for (const Group& g : groups_) {
    bool match = false;
    for (const std::string& agent : g.agents) {
      if (best > 0) match |= agent.size() == best && agent != "*" && (agent == token || ua.find(agent) != std::string::npos);
      else match |= agent == "*";
    }
    if (match) out.push_back(&g);
  }
  return out;
}

bool RobotsTxt::allowed(std::string_view url, std::string_view user_agent) const {
  const std::string path = normalise(path_of(url));
  if (path == "/robots.txt") return true;
  size_t best_length = 0;
  bool verdict = true;
  bool matched = false;
  for (const Group* g : groups_for(user_agent)) {
    for (const Rule& rule : g->rules) {
      if (!robots_pattern_matches(rule.pattern, path)) continue;
      const size_t length = rule.pattern.size();
      // The longest pattern wins and a tie goes to Allow, whatever the order in the file. With
      // Disallow "/a" (2) and Allow "/a/b" (4), "/a/b/c" is allowed and "/a/x" is not. Length is
      // counted on the normalised pattern, with "*" and "$" included. If no rule matches, the
      // address is allowed.
      if (!matched || length > best_length || (length == best_length && rule.allow && !verdict)) {
        best_length = length;
        verdict = rule.allow;
        matched = true;
      }
    }
  }
  return verdict;
}

// The first applicable group that has a delay supplies it. A stated delay of 0 is returned as 0,
// distinct from nullopt for none.
std::optional<double> RobotsTxt::crawl_delay(std::string_view user_agent) const {
  for (const Group* g : groups_for(user_agent))
    if (g->crawl_delay) return g->crawl_delay;
  return std::nullopt;
}

std::vector<std::string> sitemap_urls_from_robots(std::string_view text, std::string_view base_url) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    // The colon must follow the word directly, in any letter case. Unlike in the constructor, "#"
    // does not start a comment here and stays part of the address.
    if (line.size() < 8 || lower(line.substr(0, 8)) != "sitemap:") continue;
    const std::string_view value = trim(line.substr(8));
    // A value that cannot be resolved against base_url loses only its own line.
    try {
      out.push_back(url::join(base_url, value));
    } catch (const Error&) {
    }
  }
  return out;
}

}  // namespace sorvane::platform::crawler
