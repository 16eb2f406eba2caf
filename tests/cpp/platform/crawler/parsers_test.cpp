// The crawler's parsers: settings priorities, canonical addresses, robots.txt rules, sitemaps,
// compressed bodies, link extraction and CSS selection.

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/crawler/canonical_url.hpp"
#include "platform/crawler/content_decoding.hpp"
#include "platform/crawler/link_extractor.hpp"
#include "platform/crawler/robots_txt.hpp"
#include "platform/crawler/selector.hpp"
#include "platform/crawler/settings.hpp"
#include "platform/crawler/sitemap.hpp"
#include "platform/crawler/compress_for_tests.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::crawler {
namespace {

using test_bodies::deflate_with;
using test_bodies::gzip;

TEST(CrawlerSettings, HigherOrEqualPriorityReplacesLowerDoesNot) {
  Settings s = Settings::with_defaults();
  EXPECT_EQ(s.get_int("RETRY_TIMES"), 2);
  s.set("RETRY_TIMES", 5, priority_value("spider"));
  // Project ranks below spider, so this 9 is dropped and the 5 stays.
  s.set("RETRY_TIMES", 9, priority_value("project"));
  EXPECT_EQ(s.get_int("RETRY_TIMES"), 5);
  // The same priority as the stored value is enough to replace it, so the latest of equals wins.
  s.set("RETRY_TIMES", 7, priority_value("spider"));
  EXPECT_EQ(s.get_int("RETRY_TIMES"), 7);
  // A number given as text, as on a command line, is parsed when read. The value takes over the
  // cmdline priority, 40, with it.
  s.set("RETRY_TIMES", "3", priority_value("cmdline"));
  EXPECT_EQ(s.get_int("RETRY_TIMES"), 3);
  EXPECT_EQ(*s.priority_of("RETRY_TIMES"), 40);
  s.set("FLAG", "false", 20);
  // The text "false" must be read as a value, not as a non-empty string; the true passed here is
  // only the fallback for an unset name.
  EXPECT_FALSE(s.get_bool("FLAG", true));
  s.set("LIST", "a, b,,c", 20);
  // The list is split at commas and the empty item between "b" and "c" is dropped, leaving three.
  EXPECT_EQ(s.get_list("LIST").size(), 3u);
  s.set("BAD", "many", 20);
  EXPECT_THROW(s.get_int("BAD"), ValueError);
  EXPECT_THROW(priority_value("urgent"), ValueError);
}

TEST(CrawlerSettings, IntegersOutsideTheRangeAreRefusedNotWrapped) {
  // Fractions are cut towards zero, so -2.9 gives -2 and not -3. The smallest value is written as
  // a subtraction because its digits without the sign do not fit in a long long.
  const std::vector<std::pair<Json, long long>> kept = {
      {Json(2.9), 2}, {Json(-2.9), -2}, {Json(9223372036854775807LL), 9223372036854775807LL},
      {Json(9223372036854775807ULL), 9223372036854775807LL}, {Json("-9223372036854775808"), -9223372036854775807LL - 1}};
  for (const auto& [value, expected] : kept) {
    Settings s;
    s.set("N", value, 20);
    EXPECT_EQ(s.get_int("N"), expected) << value.dump();
  }
  // 9223372036854775808.0 is 2^63, one more than the largest long long. That largest value itself
  // rounds up to 2^63 as a double, so a plain "not greater than the maximum" test on doubles would
  // let this one through.
  for (const Json& value : {Json(1e30), Json(-1e30), Json(9223372036854775808.0), Json(18446744073709551615ULL),
                            Json(std::numeric_limits<double>::quiet_NaN()),
                            Json(std::numeric_limits<double>::infinity()), Json("99999999999999999999")}) {
    Settings refused;
    refused.set("N", value, 20);
    EXPECT_THROW(refused.get_int("N"), ValueError) << value.dump();
  }
}

TEST(CanonicalUrl, SameAddressesMeetDifferentOnesDoNot) {
  // Each pair is an input and its canonical form. The query is sorted by name, and a name without
  // a value gains "=". Escapes are decoded only where the meaning stays the same: %7E becomes "~",
  // but %2f just turns to upper case, as a decoded slash would split the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"http://example.com/a?b=2&a=1", "http://example.com/a?a=1&b=2"},
      {"http://example.com/a#frag", "http://example.com/a"},
      {"http://example.com/%7Euser/%2f", "http://example.com/~user/%2F"},
      {"http://example.com/a b", "http://example.com/a%20b"},
      {"http://example.com/?q=a+b&empty", "http://example.com/?empty=&q=a+b"},
      {"http://example.com./x", "http://example.com/x"},
      {"http://example..:81/x", "http://example:81/x"},
      {"ftp:////W//x", "ftp:///W//x"},
      {"http://example.com/caf\xc3\xa9", "http://example.com/caf%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonicalize_url(in), out) << in;
  // Only the scheme and host ignore case; the path keeps it, so these are two pages.
  EXPECT_NE(canonicalize_url("http://example.com/a"), canonicalize_url("http://example.com/A"));
  // The second argument keeps the fragment, which is dropped by default.
  EXPECT_EQ(canonicalize_url("http://e.com/a#f", true), "http://e.com/a#f");
  // safe_url trims the outer spaces, writes the host in its ASCII form and escapes the path. The
  // string literal is split after \xbc because the "c" that follows would otherwise be read as
  // another hex digit.
  EXPECT_EQ(safe_url(" http://B\xc3\xbc""cher.example:8080/caf\xc3\xa9 x "), "http://xn--bcher-kva.example:8080/caf%C3%A9%20x");
  EXPECT_THROW(canonicalize_url("http://[::1/x"), ValueError);
  EXPECT_EQ(url_host("https://User@Sub.Example.com:8080/p"), "sub.example.com");
  EXPECT_TRUE(host_in_domain("a.example.com", "example.com"));
  // A domain matches whole labels only, so a host that merely ends in the same letters is outside
  // it.
  EXPECT_FALSE(host_in_domain("badexample.com", "example.com"));
}

TEST(RobotsTxt, LongestRuleWinsAndAgentsSelectTheirGroup) {
  const RobotsTxt robots(
      "# comment\n"
      "User-agent: *\n"
      "Disallow: /private\n"
      "Allow: /private/open\n"
      "Disallow: /*.pdf$\n"
      "Disallow: /search*q=\n"
      "\n"
      "User-agent: special-bot\n"
      "User-agent: other\n"
      "Disallow: /\n"
      "Crawl-delay: 2.5\n"
      "Sitemap: https://example.com/sitemap.xml\n");
  struct Case {
    const char* url;
    const char* agent;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"http://example.com/", "sorvane-crawler/1.0", true},
      {"http://example.com/private/x", "sorvane-crawler/1.0", false},
      {"http://example.com/private/open/x", "sorvane-crawler/1.0", true},
      {"http://example.com/doc.pdf", "sorvane-crawler/1.0", false},
      {"http://example.com/doc.pdf?x=1", "sorvane-crawler/1.0", true},
      {"http://example.com/search?a=1&q=x", "sorvane-crawler/1.0", false},
      {"http://example.com/%70rivate", "sorvane-crawler/1.0", false},
      {"http://example.com/page", "Special-Bot/2.0", false},
      {"http://example.com/robots.txt", "special-bot", true},
  };
  // "/private/open/x" matches both the 8-character Disallow and the 13-character Allow, and the
  // longer one decides. "$" ties a rule to the end of the address, query included, so
  // "/doc.pdf?x=1" escapes the PDF rule. "%70" is decoded to "p" before matching, and /robots.txt
  // is allowed even under "Disallow: /".
  for (const auto& c : cases) EXPECT_EQ(robots.allowed(c.url, c.agent), c.allowed) << c.url << " " << c.agent;
  // Two User-agent lines in a row share the rules below them, so "other" gets the delay written
  // under the second name.
  EXPECT_EQ(*robots.crawl_delay("other"), 2.5);
  ASSERT_EQ(robots.sitemaps().size(), 1u);
  EXPECT_TRUE(RobotsTxt("").allowed("http://x/anything", "a"));
  // A Disallow with no path forbids nothing.
  EXPECT_TRUE(RobotsTxt("User-agent: *\nDisallow:\n").allowed("http://x/a", "a"));
  // A pattern without "$" only has to match the start, so the "/z" left over does not matter.
  EXPECT_TRUE(robots_pattern_matches("/a*b*c", "/axxbyyc/z"));
  // The "b" is found, but "$" requires the address to end there and a "c" follows.
  EXPECT_FALSE(robots_pattern_matches("/a*b$", "/axxbc"));
}

TEST(RobotsTxt, SitemapLinesResolveAgainstTheBase) {
  // Field names match in any case and a relative address is resolved against the second argument.
  // The malformed address and the unrelated line are skipped without an error, which leaves two.
  const auto urls = sitemap_urls_from_robots("sitemap: /s1.xml\nSITEMAP:http://other/s2.xml\nSitemap: http://[bad/\nx: y",
                                             "http://site.test/robots.txt");
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], "http://site.test/s1.xml");
  EXPECT_EQ(urls[1], "http://other/s2.xml");
}

TEST(Sitemap, UrlSetIndexAndDamagedDocuments) {
  const Sitemap set = parse_sitemap(
      "<?xml version='1.0'?><urlset xmlns='http://www.sitemaps.org/schemas/sitemap/0.9' "
      "xmlns:xhtml='http://www.w3.org/1999/xhtml'>"
      "<url><loc> http://a.test/1 </loc><lastmod>2024-01-01</lastmod>"
      "<xhtml:link rel='alternate' hreflang='de' href='http://a.test/de/1'/></url>"
      "<url><lastmod>no loc</lastmod></url>"
      "<url><loc><![CDATA[http://a.test/2?x=1&y=2]]></loc></url>"
      "<url><loc>http://a.test/3?a=1&amp;b=2</loc></url></urlset>");
  EXPECT_EQ(set.type, "urlset");
  // The document has four url elements, but the one without a loc is left out.
  ASSERT_EQ(set.entries.size(), 3u);
  EXPECT_EQ(set.entries[0].loc(), "http://a.test/1");
  // Fields keep their order in the document, so loc is at 0 and lastmod at 1. The xhtml link goes
  // to the alternate list instead.
  EXPECT_EQ(set.entries[0].fields[1].first, "lastmod");
  ASSERT_EQ(set.entries[0].alternate.size(), 1u);
  // An ampersand inside CDATA is taken as it stands, while the next entry writes it as &amp; and
  // has it decoded.
  EXPECT_EQ(set.entries[1].loc(), "http://a.test/2?x=1&y=2");
  EXPECT_EQ(set.entries[2].loc(), "http://a.test/3?a=1&b=2");

  const Sitemap index = parse_sitemap("<sitemapindex><sitemap><loc>http://a.test/s.xml.gz</loc></sitemap></sitemapindex>");
  EXPECT_EQ(index.type, "sitemapindex");
  ASSERT_EQ(index.entries.size(), 1u);

  // Cut in the middle: the entries before the damage remain.
  const Sitemap cut = parse_sitemap("<urlset><url><loc>http://a.test/1</loc></url><url><loc>http://a.te");
  EXPECT_EQ(cut.type, "urlset");
  // The bound is a minimum because the entry that was cut off may or may not be kept; only the
  // complete one is required.
  EXPECT_GE(cut.entries.size(), 1u);
  EXPECT_TRUE(parse_sitemap("not xml at all").entries.empty());
}

TEST(Sitemap, EntitiesAreNeitherExpandedNorFetched) {
  const Sitemap s = parse_sitemap(
      "<?xml version='1.0'?><!DOCTYPE urlset [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY ext SYSTEM 'file:///etc/passwd'>]>"
      "<urlset><url><loc>http://a.test/&b;&ext;</loc></url></urlset>");
  ASSERT_EQ(s.entries.size(), 1u);
  // Expanding b would put eight copies of ten letters, 80 in all, into the address. The entry
  // itself is kept.
  EXPECT_EQ(s.entries[0].loc().find("aaaa"), std::string::npos);
  // "root" is a name the password file normally contains, so its absence shows that the external
  // entity was not read into the address.
  EXPECT_EQ(s.entries[0].loc().find("root"), std::string::npos);
}

TEST(Sitemap, BodyByTypeMagicOrAddress) {
  const std::string xml = "<urlset><url><loc>http://a/</loc></url></urlset>";
  // The last argument caps the decoded size, with 0 meaning no cap. Here the content type alone is
  // enough to accept the body.
  EXPECT_EQ(*sitemap_body("http://a/s", "text/xml; charset=utf-8", xml, 0), xml);
  // The content type says nothing useful here, so the gzip data is recognised by its magic bytes
  // or the address and unpacked.
  EXPECT_EQ(*sitemap_body("http://a/s.gz", "application/octet-stream", gzip(xml), 0), xml);
  EXPECT_EQ(*sitemap_body("http://a/s.xml?x=1", "text/plain", xml, 0), xml);
  // Neither the type, the bytes nor the address points to a sitemap, so there is no result.
  EXPECT_FALSE(sitemap_body("http://a/page", "text/html", xml, 0));
  EXPECT_FALSE(sitemap_body("http://a/s.gz", "", gzip(std::string(5000, 'x')), 1000));  // over the cap
  std::string damaged = gzip(xml);
  damaged.resize(damaged.size() / 2);
  // A gzip stream cut in half gives no body at all, not the part that could be unpacked.
  EXPECT_FALSE(sitemap_body("http://a/s.gz", "", damaged, 0));
}

TEST(ContentDecoding, GzipDeflateAndTheCap) {
  const std::string text(100000, 'z');
  // A gzip body may consist of several members in a row, and all of them must be unpacked and
  // joined.
  EXPECT_EQ(gunzip(gzip("ab") + gzip("cd"), 0), "abcd");
  std::string body = gzip(text);
  // decode_content replaces the body in place and returns true when it knew the encoding.
  ASSERT_TRUE(decode_content("gzip", body, 0));
  EXPECT_EQ(body, text);
  // Servers send "deflate" both with and without the zlib wrapper, so both forms must decode. The
  // capital letter below shows that the encoding name ignores case.
  for (int bits : {MAX_WBITS, -MAX_WBITS}) {
    std::string b = deflate_with(text, bits);
    ASSERT_TRUE(decode_content("Deflate", b, 0));
    EXPECT_EQ(b, text);
  }
  std::string bomb = gzip(text);
  // The 100000 letters compress to very little, so the limit of 1000 has to be checked on the
  // output while unpacking.
  EXPECT_THROW(decode_content("gzip", bomb, 1000), DecodedTooLarge);
  std::string unknown = "raw";
  // An encoding it does not handle gives false and leaves the body untouched, so the caller still
  // has the raw bytes.
  EXPECT_FALSE(decode_content("br", unknown, 0));
  EXPECT_EQ(unknown, "raw");
  // The first two bytes are the gzip magic but what follows is no valid header, which must raise
  // an error and not return the input.
  EXPECT_THROW(gunzip("\x1f\x8bnot really", 0), DecodingError);
}

TEST(LinkExtractor, ResolvesFiltersAndSkipsOnlyBadLinks) {
  const std::string page =
      "<html><head><base href='/dir/'></head><body>"
      "<a href=' rel.html '>Rel <b>text</b></a>"
      "<a href='http://[bad/x'>bad</a>"
      "<a href='http://Other.test/p?b=2&amp;a=1#frag' rel='NoFollow'>other</a>"
      "<a href='mailto:x@y'>mail</a><a href='image.PNG'>img</a><a>no href</a>"
      "<area href='area.html'><a href='rel.html#again'>dup</a>"
      "<div id='nav'><a href='/nav.html'>nav</a></div></body></html>";
  html::HtmlDocument doc("http://site.test/start/index.html", page);
  LinkExtractorOptions options;
  options.deny_extensions = default_denied_extensions();
  auto links = extract_links(doc, doc.url(), options);
  std::vector<std::string> urls;
  for (const auto& l : links) urls.push_back(l.url);
  // Relative links resolve against the base element, not the page address. The malformed link, the
  // mailto link, the denied image type and the anchor without href drop out one by one without
  // stopping the rest. "rel.html#again" stays because fragments still tell links apart here.
  const std::vector<std::string> expected = {"http://site.test/dir/rel.html", "http://Other.test/p?b=2&a=1#frag",
                                             "http://site.test/dir/area.html", "http://site.test/dir/rel.html#again",
                                             "http://site.test/nav.html"};
  EXPECT_EQ(urls, expected);
  EXPECT_EQ(links[0].text, "Rel text");
  EXPECT_TRUE(links[1].nofollow);
  EXPECT_EQ(links[1].fragment, "frag");

  // Canonical addresses lose their fragment, so the two rel.html links become one, and the domain
  // list then removes Other.test.
  options.canonicalize = true;
  options.allow_domains = {"site.test"};
  urls.clear();
  for (const auto& l : extract_links(doc, doc.url(), options)) urls.push_back(l.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://site.test/dir/rel.html", "http://site.test/dir/area.html",
                                            "http://site.test/nav.html"}));
  // Adds to the options already set above; only the link inside the nav block is left.
  options.restrict_xpaths = {"//div[@id='nav']"};
  EXPECT_EQ(extract_links(doc, doc.url(), options).size(), 1u);
}

TEST(Selector, CssSubsetMatchesTheXPathItNames) {
  html::HtmlDocument doc("http://x/",
                         "<html><body><p class='a b' id='i'>One <a href='1'>x</a></p>"
                         "<div><p class='b'>Two</p><a href='2' data-k='v-1'>y</a></div></body></html>");
  // Runs a CSS selector through its XPath translation and returns each match as text, so the
  // checks below cover both the translation and the selection.
  auto texts = [&](const std::string& css) {
    std::vector<std::string> out;
    for (const auto& s : select_xpath(doc, nullptr, css_to_xpath(css))) out.push_back(selected_text(s));
    return out;
  };
  EXPECT_EQ(texts("a::attr(href)"), (std::vector<std::string>{"1", "2"}));
  // Only text directly inside the paragraph is taken, so the "x" within the link is missing from
  // "One ".
  EXPECT_EQ(texts("p.b::text"), (std::vector<std::string>{"One ", "Two"}));
  EXPECT_EQ(texts("#i > a::text"), (std::vector<std::string>{"x"}));
  // "|=" matches the value itself or the value followed by a hyphen, so "v" matches "v-1".
  EXPECT_EQ(texts("div a[data-k|='v']::attr(href)"), (std::vector<std::string>{"2"}));
  // The comma joins the matches of both selectors, and the second one is the link in the div. A
  // selected element comes back as its markup, while text and attributes come back as plain
  // strings.
  EXPECT_EQ(texts("p.a.b a, div > a")[1], "<a href=\"2\" data-k=\"v-1\">y</a>");
  EXPECT_THROW(css_to_xpath("a:hover"), ValueError);
  EXPECT_THROW(css_to_xpath(""), ValueError);
  // A null context node searches the whole document; an expression that cannot be parsed raises
  // ValueError instead of giving an empty result.
  EXPECT_THROW(select_xpath(doc, nullptr, "//["), ValueError);
  // An XPath count is a floating-point number, so two links give "2.0" and not "2".
  EXPECT_EQ(selected_text(select_xpath(doc, nullptr, "count(//a)")[0]), "2.0");
}

}  // namespace
}  // namespace sorvane::platform::crawler
