/*
 * Checks resolving a reference against a base URL and splitting a URL into its six components.
 * Joining is compared with a table of expected texts, parsing is checked field by field, and both
 * must raise ValueError when the brackets of a host do not balance.
 */
#include "platform/url/url_join.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace sorvane::platform::url {
namespace {

// One row of the join table; the result must match the expected text exactly, including letter
// case and trailing slashes.
struct JoinCase {
  const char* base;
  const char* reference;
  const char* expected;
};

// The RFC 3986 section 5.4 examples and further cases, with the results of the host's
// urllib.parse.urljoin (which differs from the RFC in keeping "g:h" style and dot handling).
TEST(UrlJoin, ResolvesLikeTheHostUrlJoin) {
  // A relative path replaces the base's last segment, and ".." steps beyond the root are dropped.
  // An empty reference keeps the base's query, "#s" keeps it too, and "?y" replaces only the
  // query. Dots are resolved in the path but left alone in a query or fragment. In "g;x=1/../y"
  // the semicolon is not in the last segment, so it counts as path text and the ".." removes
  // "g;x=1". A reference repeating the base's scheme, as in "http:g", is still relative. Later
  // rows show empty inner segments dropped, tabs and newlines removed, and the scheme lowercased
  // while the host keeps its case.
  const JoinCase cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http://a/b/c/g"},
      {"https://ex.org/articles/news/1", "../x.html", "https://ex.org/articles/x.html"},
      {"https://ex.org/d/p.html", "/v", "https://ex.org/v"},
      {"https://ex.org", "a.png", "https://ex.org/a.png"},
      {"https://ex.org/a//b/c", "d", "https://ex.org/a/b/d"},
      {"mailto:x@y", "z", "z"},
      {"HTTP://EX.org/a", "b", "http://EX.org/b"},
      {"https://ex.org/a", "\tb\nc", "https://ex.org/bc"},
      {"https://ex.org/a", "  /x", "https://ex.org/x"},
      {"https://ex.org/a/b", "?q", "https://ex.org/a/b?q"},
      {"ftp://h/p;type=a", "x", "ftp://h/x"},
  };
  // All rows share this one check, so the message names both inputs to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

TEST(UrlJoin, SplitsComponents) {
  // The scheme is lowercased, the netloc keeps its user and port, and the delimiters ";", "?" and
  // "#" belong to no component.
  const UrlParts parts = parse("HTTPS://user@ex.org:8080/a/b;p?q=1#frag");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.netloc, "user@ex.org:8080");
  EXPECT_EQ(parts.path, "/a/b");
  EXPECT_EQ(parts.params, "p");
  EXPECT_EQ(parts.query, "q=1");
  EXPECT_EQ(parts.fragment, "frag");
  // A leading "//" introduces a netloc even without a scheme.
  EXPECT_EQ(parse("//cdn.org/x").scheme, "");
  EXPECT_EQ(parse("//cdn.org/x").netloc, "cdn.org");
  EXPECT_EQ(parse("1abc:x").scheme, "");  // a scheme starts with a letter
  // A slash cannot be part of a scheme, so the colon after it is plain path text.
  EXPECT_EQ(parse("/a:b").scheme, "");
}

TEST(UrlJoin, RefusesUnbalancedBrackets) {
  EXPECT_THROW(parse("http://[x"), ValueError);
  // A bad bracket is refused whether it is in the base or in the reference, and a closing bracket
  // without an opening one counts as well.
  EXPECT_THROW(join("http://[x/a", "b"), ValueError);
  EXPECT_THROW(join("http://a/", "http://x]/"), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::url
