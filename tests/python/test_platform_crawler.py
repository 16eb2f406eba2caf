"""The crawler framework: spiders as Python classes on hand-built responses, and whole
crawls against a site served on loopback."""

import gzip
import http.server
import logging
import threading

import pytest

from sorvane.platform.crawler import (
    CloseSpider,
    CrawlerProcess,
    CrawlSpider,
    HttpError,
    Link,
    LinkExtractor,
    PageMethod,
    Request,
    Response,
    Rule,
    Selector,
    Settings,
    Sitemap,
    SitemapSpider,
    Spider,
    canonicalize_url,
    iterloc,
    sitemap_urls_from_robots,
)


class Site:
    """A loopback web site: path -> (status, content type, body); every request is logged."""

    def __init__(self, pages):
        self.pages = pages
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                site.requests.append(self.path)
                status, content_type, body = site.pages.get(self.path, (404, "text/plain", b"missing"))
                if callable(body):
                    body = body(site)
                self.send_response(status)
                if content_type:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def site_factory():
    sites = []

    def make(pages):
        site = Site(pages)
        sites.append(site)
        return site

    yield make
    for site in sites:
        site.close()


def html(body):
    return (200, "text/html; charset=utf-8", f"<html><body>{body}</body></html>".encode())


def run(spider_class, settings=None, **options):
    process = CrawlerProcess(settings)
    crawler = process.crawl(spider_class, **options)
    process.start()
    return crawler


# -- hand-built responses -------------------------------------------------------------------


def test_response_headers_selection_and_follow():
    request = Request("http://site.test/dir/page.html", meta={"k": 1})
    response = Response(
        "http://site.test/dir/page.html",
        headers={"content-type": "text/html; charset=iso-8859-1"},
        body=b"<html><body><a href='a.html'>A</a><a href='/b'>B</a><a href='http://[x'>bad</a>"
        b"<p class='t'>caf\xe9</p></body></html>",
        request=request,
    )
    assert response.headers.get("Content-Type") == b"text/html; charset=iso-8859-1"
    assert response.headers.get(b"CONTENT-TYPE") == b"text/html; charset=iso-8859-1"
    assert response.headers.get("X-Missing", b"") == b""
    assert response.meta == {"k": 1}
    assert response.text.endswith("caf\xe9</p></body></html>")
    assert response.css("a::attr(href)").getall() == ["a.html", "/b", "http://[x"]
    assert response.css("p.t::text").get() == "caf\xe9"
    assert response.xpath("//a/text()").getall() == ["A", "B", "bad"]
    followed = response.follow("a.html", callback=len, meta={"m": True})
    assert (followed.url, followed.callback, followed.meta) == ("http://site.test/dir/a.html", len, {"m": True})
    assert response.follow(Link("http://other.test/x")).url == "http://other.test/x"
    with pytest.raises(ValueError):
        response.follow("http://[x")
    with pytest.raises(AttributeError):
        Response("http://x/").meta


@pytest.mark.parametrize(
    "url, error",
    [("no-scheme.html", ValueError), (b"http://x/", TypeError), ("//host/path", ValueError)],
)
def test_request_refuses_bad_addresses(url, error):
    with pytest.raises(error):
        Request(url)


@pytest.mark.parametrize(
    "query, variables, expected",
    [
        ("//p[@t=$v]/text()", {"v": "it's"}, ["single"]),
        ("//p[@t=$v]/text()", {"v": 'say "hi"'}, ["double"]),
        ("//p[@t=$v]/text()", {"v": 'both \' and "'}, ["both"]),
        ("//p[@t=$v]/text()", {"v": "x' or '1'='1"}, []),
        ("//p[@t=$v]/text()", {"v": 'x" or "1"="1'}, []),
        ("//p[@t=$v]/text()", {"v": 7}, ["seven"]),
        ("//p[@t=$vv or @t=$v]/text()", {"v": "plain", "vv": "it's"}, ["single", "plain"]),
    ],
)
def test_xpath_variables_match_their_value_exactly(query, variables, expected):
    page = Selector(
        text="<p t=\"it's\">single</p><p t='say \"hi\"'>double</p><p t='both &apos; and &quot;'>both</p>"
        "<p t='plain'>plain</p><p t='7'>seven</p>"
    )
    assert page.xpath(query, **variables).getall() == expected



def test_a_selector_of_a_whole_page_gives_the_page():
    page = Selector(text="<p>x</p>")
    assert page.get() == page.getall()[0] == "<html><body><p>x</p></body></html>"
    assert repr(page) == "<Selector data='<html><body><p>x</p></body></html>'>"
    assert page.attrib == {}
    response = Response("http://site.test/", body=b"<html lang='en'><p>y</p></html>")
    assert response.selector.get() == "<html lang=\"en\"><body><p>y</p></body></html>"

def test_link_extractor_canonicalizes_and_keeps_links_after_a_bad_one():
    body = (b"<a href='/p?b=2&a=1#top'>one</a><a href='http://[oops/'>bad</a>"
            b"<a href='/p?a=1&b=2'>dup</a><a href='/doc.pdf'>pdf</a><a href='/last'>last</a>")
    response = Response("http://site.test/", headers={"Content-Type": "text/html"}, body=body)
    links = LinkExtractor(canonicalize=True).extract_links(response)
    assert [link.url for link in links] == ["http://site.test/p?a=1&b=2", "http://site.test/last"]
    links = LinkExtractor(allow=r"/p\?", deny_extensions=[]).extract_links(response)
    assert [link.text for link in links] == ["one", "dup"]
    assert canonicalize_url("HTTP://Site.Test/p?b=2&a=1#x") == "http://site.test/p?a=1&b=2"


def test_gunzip_decodes_in_several_threads_at_once():
    # The decoder runs without the interpreter lock; each thread must still get its own bytes.
    from sorvane._native.platform import crawler as native

    bodies = [bytes([65 + i]) * (300_000 + i) for i in range(6)]
    results = [None] * len(bodies)

    def decode(i):
        results[i] = native.gunzip(gzip.compress(bodies[i]) + gzip.compress(b"tail"))

    threads = [threading.Thread(target=decode, args=(i,)) for i in range(len(bodies))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [b + b"tail" for b in bodies]
    with pytest.raises(Exception, match="larger than 1000 bytes"):
        native.gunzip(gzip.compress(bodies[0]), max_size=1000)


def test_sitemap_reading_helpers():
    sitemap = Sitemap(
        b"<urlset><url><loc>http://a/1</loc><link rel='alternate' href='http://a/de/1'/></url>"
        b"<url><loc>http://a/2</loc></url></urlset>"
    )
    assert sitemap.type == "urlset"
    assert list(iterloc(sitemap)) == ["http://a/1", "http://a/2"]
    assert list(iterloc(sitemap, True)) == ["http://a/1", "http://a/de/1", "http://a/2"]
    assert list(sitemap_urls_from_robots("Sitemap: /s.xml\n", base_url="http://a/robots.txt")) == ["http://a/s.xml"]


def test_settings_priorities_and_spider_settings():
    settings = Settings({"RETRY_TIMES": 4})
    assert settings.getint("RETRY_TIMES") == 4
    settings.set("RETRY_TIMES", 1, priority="default")
    assert settings.getint("RETRY_TIMES") == 4
    settings.set("RETRY_TIMES", 7, priority="spider")
    assert settings.getint("RETRY_TIMES") == 7 and settings.getpriority("RETRY_TIMES") == 30
    with pytest.raises(TypeError):
        settings.set("HANDLER", object())

    class Configured(Spider):
        name = "configured"
        custom_settings = {"CONCURRENT_REQUESTS": 100, "LOG_LEVEL": "INFO"}

        @classmethod
        def from_crawler(cls, crawler, *args, **kwargs):
            spider = super().from_crawler(crawler, *args, **kwargs)
            for key, value in kwargs.get("custom_settings", {}).items():
                spider.settings.set(key, value, priority="spider")
            return spider

    process = CrawlerProcess()
    crawler = process.crawl(Configured, custom_settings={"CONCURRENT_REQUESTS": 8}, extra="kept")
    assert crawler.spider.settings.getint("CONCURRENT_REQUESTS") == 8
    assert crawler.spider.settings.get("LOG_LEVEL") == "INFO"
    assert crawler.spider.extra == "kept" and crawler.spider.start_urls == []
    with pytest.raises(TypeError):
        process.crawl(dict)


def test_page_method_keeps_name_and_arguments():
    method = PageMethod("wait_for_timeout", 5000)
    assert (method.method, method.args, method.kwargs) == ("wait_for_timeout", (5000,), {})


# -- crawls on loopback ---------------------------------------------------------------------


def test_crawl_spider_follows_rules_inside_allowed_domains(site_factory):
    other = site_factory({"/x": html("elsewhere")})
    elsewhere = other.base.replace("127.0.0.1", "localhost")  # the same loopback, another host name
    pages = {}
    site = site_factory(pages)
    pages.update({
        "/": html("<a href='/a'>A</a>"),
        "/a": html(f"<a href='/b'>B</a><a href='{elsewhere}/x'>other</a><a href='/a#again'>self</a>"),
        "/b": html("<a href='/c'>C</a><a href='/missing'>gone</a>"),
        "/c": html("<a href='/'>home</a>"),
    })
    seen = []

    class SiteSpider(CrawlSpider):
        name = "site"
        rules = (Rule(LinkExtractor(canonicalize=True), callback="parse_page", follow=True),)

        def parse_page(self, response):
            seen.append(response.url.replace(site.base, ""))

    crawler = run(SiteSpider, start_urls=[site.base + "/"], allowed_domains=["127.0.0.1"])
    # The start page reaches no callback as a start; reached again through C it is a rule page.
    assert sorted(seen) == ["/", "/a", "/b", "/c"]
    assert other.requests == []
    assert site.requests.count("/a") == 1 and site.requests.count("/") == 2
    assert crawler.close_reason == "finished"


def test_callbacks_may_be_coroutines_or_async_generators_and_errbacks_get_failures(site_factory):
    site = site_factory({"/one": html("one"), "/two": html("two"), "/three": html("three")})
    events = []

    class AsyncSpider(Spider):
        name = "async"

        async def start(self):
            yield Request(site.base + "/one", callback=self.first)
            yield Request(site.base + "/missing", errback=self.failed)

        async def first(self, response):
            events.append("first")
            yield response.follow("/two", callback=self.second)

        async def second(self, response):
            events.append("second")
            return [response.follow("/three", callback=self.third)]

        def third(self, response):
            events.append("third")
            yield {"item": 1}

        def failed(self, failure):
            assert failure.check(HttpError) is HttpError
            events.append(("failed", failure.value.response.status, failure.request.url.endswith("/missing")))

    crawler = run(AsyncSpider)
    assert events.count("first") == 1 and events.count("second") == 1 and events.count("third") == 1
    assert ("failed", 404, True) in events
    assert crawler.stats["items"] == 1


def test_failing_callback_is_logged_and_the_crawl_goes_on(site_factory, caplog):
    site = site_factory({"/a": html("a"), "/b": html("b")})
    handled = []

    class Fragile(Spider):
        name = "fragile"

        def parse(self, response):
            if response.url.endswith("/a"):
                raise RuntimeError("broken page")
            handled.append(response.url)

    with caplog.at_level(logging.ERROR, logger="sorvane.platform.crawler"):
        run(Fragile, start_urls=[site.base + "/a", site.base + "/b"])
    assert handled == [site.base + "/b"]
    assert "broken page" in caplog.text


@pytest.mark.parametrize(
    "settings, expected",
    [({"DEPTH_LIMIT": 2}, 3), ({"CLOSESPIDER_PAGECOUNT": 4, "CONCURRENT_REQUESTS": 1}, 4), ({}, 10)],
)
def test_limits_in_custom_settings_stop_an_endless_chain(site_factory, settings, expected):
    pages = {f"/{i}": html(f"<a href='/{i + 1}'>next</a>") for i in range(10)}
    site = site_factory(pages)
    reached = []

    class Chain(Spider):
        name = "chain"
        custom_settings = settings

        def parse(self, response):
            reached.append(response.url)
            yield from response.follow_all(css="a", callback=self.parse)

    run(Chain, start_urls=[site.base + "/0"])
    assert len(reached) == expected


def test_close_spider_from_a_callback(site_factory):
    site = site_factory({f"/{i}": html("x") for i in range(5)})
    reached = []

    class Stopper(Spider):
        name = "stopper"
        custom_settings = {"CONCURRENT_REQUESTS": 1}

        def parse(self, response):
            reached.append(response.url)
            raise CloseSpider("enough")

    crawler = run(Stopper, start_urls=[f"{site.base}/{i}" for i in range(5)])
    assert len(reached) == 1 and crawler.close_reason == "enough"


def test_sitemap_spider_reads_robots_gzip_index_and_url_sets(site_factory):
    pages = {}
    site = site_factory(pages)
    b = site.base
    urlset1 = f"<urlset><url><loc>{b}/p1</loc></url><url><loc>{b}/p2</loc></url></urlset>".encode()
    urlset2 = f"<urlset><url><loc>{b}/p2</loc></url><url><loc>{b}/p3</loc></url></urlset>".encode()
    index = f"<sitemapindex><sitemap><loc>{b}/s1.xml</loc></sitemap><sitemap><loc>{b}/s2.xml.gz</loc></sitemap></sitemapindex>"
    pages.update({
        "/robots.txt": (200, "text/plain", b"User-agent: *\nSitemap: /index.xml.gz\n"),
        "/index.xml.gz": (200, "application/gzip", gzip.compress(index.encode(), mtime=0)),
        "/s1.xml": (200, "application/xml", urlset1),
        "/s2.xml.gz": (200, "application/octet-stream", gzip.compress(urlset2, mtime=0)),
        "/p1": html("1"), "/p2": html("2"), "/p3": html("3"),
        "/broken.xml": (200, "text/html", b"<html>not a sitemap"),
    })
    parsed = []

    class Pages(SitemapSpider):
        name = "pages"

        def parse(self, response):
            parsed.append(response.url.replace(b, ""))

    run(Pages, sitemap_urls=[b + "/robots.txt", b + "/broken.xml"])
    assert sorted(parsed) == ["/p1", "/p2", "/p3"]
    assert site.requests.count("/p2") == 1


def test_header_bytes_arrive_unchanged_and_log_file_setting_is_honoured(site_factory, tmp_path):
    site = site_factory({"/raw": (200, "text/html; x=\xff", b"<html>raw</html>")})
    seen = []
    log_file = tmp_path / "crawl.log"

    class Raw(Spider):
        name = "raw_headers"
        custom_settings = {"LOG_LEVEL": "INFO", "LOG_FILE": str(log_file)}

        def parse(self, response):
            seen.append(response.headers.get("Content-Type"))
            self.logger.info("handled %s", response.url)

    run(Raw, start_urls=[site.base + "/raw"])
    assert seen == [b"text/html; x=\xff"]
    assert "handled " + site.base + "/raw" in log_file.read_text()


def test_a_download_handler_nobody_registered_fails_the_crawl_at_its_start():
    class Unhandled(Spider):
        name = "unhandled"
        custom_settings = {"DOWNLOAD_HANDLERS": {"http": "missing.handler.Handler"}}
        start_urls = ["http://127.0.0.1:9/never"]

    process = CrawlerProcess()
    process.crawl(Unhandled)
    with pytest.raises(ValueError, match="missing.handler.Handler"):
        process.start()
