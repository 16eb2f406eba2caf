#pragma once
// A robots.txt file and the question it answers: may this user agent fetch this address. Rules
// are grouped under their user-agent lines; the group whose name is the longest part of the
// crawler's user agent applies (groups of the same name merged), else the "*" group, else no
// rule. Within a group the longest matching pattern decides, "Allow" winning a tie; "*" in a
// pattern matches any run of characters and a final "$" anchors it at the end of the address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::crawler {

class RobotsTxt {
 public:
  // Reads at most the first 512 KiB of `text`, as crawlers do; bytes are taken as they are.
  explicit RobotsTxt(std::string_view text);

  // Whether `user_agent` may fetch `url` (an absolute address or a path with query).
  bool allowed(std::string_view url, std::string_view user_agent) const;
  // The Crawl-delay of the group that applies, in seconds.
  std::optional<double> crawl_delay(std::string_view user_agent) const;
  // The Sitemap lines, in file order, as written.
  const std::vector<std::string>& sitemaps() const { return sitemaps_; }

 private:
  struct Rule {
    bool allow;
    std::string pattern;  // escapes normalised
  };
  struct Group {
    std::vector<std::string> agents;  // lower case
    std::vector<Rule> rules;
    std::optional<double> crawl_delay;
  };
  std::vector<const Group*> groups_for(std::string_view user_agent) const;

  std::vector<Group> groups_;
  std::vector<std::string> sitemaps_;
};

// The sitemap addresses of a robots.txt text, each resolved against `base_url`, in file order.
// A line whose address cannot be resolved is skipped.
std::vector<std::string> sitemap_urls_from_robots(std::string_view text, std::string_view base_url);

// Whether `pattern` (with "*" and a final "$") matches the start of `path`; exposed for tests.
bool robots_pattern_matches(std::string_view pattern, std::string_view path);

}  // namespace sorvane::platform::crawler
