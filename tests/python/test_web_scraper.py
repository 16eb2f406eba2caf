"""The web scraper: its exceptions and packages, the crawl executor's child process, the HTML
downloader's page files and its crawl and sitemap modes, against a site served on loopback."""

import gzip
import http.server
import json
import logging
import os
import re
import threading
import urllib.parse

import pytest

import sorvane.downloader.html.scraper as scraper_package
import sorvane.downloader.html.scraper.scraper as scraper_scraper_package
import sorvane.downloader.html.scraper.web_scraper_executor as executor_module
from sorvane.downloader.html import HTMLDownloader
from sorvane.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from sorvane.platform import http as http_errors

SITE = os.path.join(os.path.dirname(__file__), "..", "fixtures", "web", "site")
TYPES = {".html": "text/html; charset=utf-8", ".xml": "application/xml", ".gz": "application/gzip",
         ".txt": "text/plain", ".pdf": "application/pdf"}


class Site:
    """Serves the fixture site with "{base}" (and "{other}", the same server under another
    host name) filled in, records every requested path, and takes extra answers per path."""

    def __init__(self):
        self.requests = []
        self.extra = {}
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                site.requests.append((self.headers.get("Host", ""), path))
                if path in site.extra:
                    status, headers, body = site.extra[path]
                else:
                    name = "index.html" if path == "/" else path.lstrip("/")
                    file = os.path.join(SITE, name)
                    if "/" in name or not os.path.isfile(file):
                        status, headers, body = 404, {}, b""
                    else:
                        body = open(file, "rb").read()
                        if name.endswith(".gz"):
                            body = gzip.compress(site.fill(gzip.decompress(body)), mtime=0)
                        else:
                            body = site.fill(body)
                        status, headers = 200, {"Content-Type": TYPES[os.path.splitext(name)[1]]}
                self.send_response(status)
                for key, value in headers.items():
                    if isinstance(value, bytes):  # a header that is not UTF-8, sent as is
                        self._headers_buffer.append(key.encode() + b": " + value + b"\r\n")
                    else:
                        self.send_header(key, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                site.posts.append((self.path, dict(self.headers), body))
                answer = json.dumps({"url": json.loads(body)["url"], "statusCode": 200,
                                     "browserHtml": "<html><body><p>rendered</p></body></html>"}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

        self.posts = []
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        port = self.httpd.server_address[1]
        self.base = f"http://127.0.0.1:{port}"
        self.other = f"http://localhost:{port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def fill(self, body):
        return body.replace(b"{base}", self.base.encode()).replace(b"{other}", self.other.encode())

    def paths(self):
        return [path for _, path in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def site(monkeypatch):
    server = Site()
    monkeypatch.setattr(executor_module, "CONNECTIVITY_CHECK_URL", server.base + "/probe")
    server.extra["/probe"] = (204, {}, b"")
    yield server
    server.close()


# ---- exceptions and packages -------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, default",
    [(ItemScrapeFailedException, "Item failed to be scraped."), (ZyteApiKeyNotProvidedException, "Zyte API Key not provided.")],
)
def test_exceptions_carry_their_message(cls, default):
    assert issubclass(cls, Exception) and cls.__bases__ == (Exception,)
    for args, text in (((), default), (("custom",), "custom"), (("",), "")):
        error = cls(*args)
        assert error.message == text and str(error) == text and error.args == (text,)
    other = ZyteApiKeyNotProvidedException if cls is ItemScrapeFailedException else ItemScrapeFailedException
    with pytest.raises(other):
        try:
            raise other()
        except cls:
            pytest.fail("one scraper exception caught the other")


def test_scraper_packages():
    import sorvane.downloader.html.exception as exception_package
    import sorvane.downloader.html.scraper.scraper.spiders as spiders

    assert exception_package.__all__ == ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
    for package in (scraper_package, scraper_scraper_package):
        assert not hasattr(package, "__all__")
        assert not hasattr(package, "WebScraperExecutor") and not hasattr(package, "ScrapeSpider")
    assert spiders.__all__ == ["ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider",
                               "CrawlSitemapSpider", "CrawlSitemapLinkSpider", "CrawlPDFSpider"]
    from sorvane.downloader.html.scraper.scraper.spiders import crawl_pdf_spider, scrape_spider

    assert spiders.ScrapeSpider is scrape_spider.ScrapeSpider and spiders.CrawlPDFSpider is crawl_pdf_spider.CrawlPDFSpider
    assert executor_module.WebScraperExecutor.__module__ == "sorvane.downloader.html.scraper.web_scraper_executor"
    assert HTMLDownloader.__module__ == "sorvane.downloader.html.html_downloader"
    assert (HTMLDownloader.URL_INDEX, HTMLDownloader.CONTENT_INDEX) == (0, 1)


# ---- page files --------------------------------------------------------------------------------


def test_page_json_with_and_without_markdown(tmp_path):
    downloader = HTMLDownloader()
    page = downloader._convert_to_json("https://a.example/x", b"<h1>T</h1><p>caf\xc3\xa9\xff</p>")
    assert list(page) == ["element_metadata", "content"]
    assert page["content"] == "<h1>T</h1><p>café</p>"
    assert list(page["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert page["element_metadata"]["source"] == "https://a.example/x"
    assert page["element_metadata"]["source_type"] == "html"
    with_markdown = downloader._convert_to_json("https://a.example/x", b"<h1>T</h1><p>body</p>", True)
    assert list(with_markdown) == ["element_metadata", "content", "markdown"]
    assert with_markdown["markdown"] == "# T\n\nbody"

    path = downloader._save_web_content("https://a.example/x?q=1", b"<p>x</p>", str(tmp_path / "new" / "dir"), True)
    assert os.path.dirname(path) == str(tmp_path / "new" / "dir")
    assert re.fullmatch(r"https_a\.example_x_q=1_[0-9a-f]{8}\.json", os.path.basename(path))
    assert json.load(open(path))["markdown"] == "x"
    with pytest.raises(TypeError, match="bytes"):
        downloader._save_web_content("https://a.example/", "link", str(tmp_path))


def test_invalid_address_is_refused_before_any_crawl(site, tmp_path):
    for source in ("example.com/page", "", "mailto:a@b", "http://[::1"):
        with pytest.raises(ItemScrapeFailedException, match="^The provided source does not appear to be a valid URL.$"):
            HTMLDownloader().download(source, str(tmp_path / "out"))
    assert site.requests == [] and not (tmp_path / "out").exists()


# ---- the executor ------------------------------------------------------------------------------


def executor(urls, **kwargs):
    return executor_module.WebScraperExecutor(urls, **kwargs)


def test_executor_options_and_address_keys():
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider, ScrapeSpider

    given = {"start_urls": ["ignored"], "allowed_domains": ["a"], "callback": "old"}
    run = executor("https://a.example/", **given)
    assert run.spider is ScrapeSpider and run.items == {}
    assert run.kwargs["start_urls"] == ["https://a.example/"] and "sitemap_urls" not in run.kwargs
    assert given["start_urls"] == ["ignored"]  # the caller's dictionary is left alone
    sitemap_run = executor(["https://a.example/robots.txt"], spider_type=CrawlSitemapLinkSpider)
    assert sitemap_run.kwargs["sitemap_urls"] == ["https://a.example/robots.txt"]
    assert "start_urls" not in sitemap_run.kwargs and sitemap_run.kwargs["spider_type"] is CrawlSitemapLinkSpider
    with pytest.raises(TypeError):
        executor("https://a.example/", spider_type=None)


def test_zyte_without_key_is_refused_before_the_probe(site):
    from sorvane.downloader.html.scraper.scraper.spiders import ZyteScrapeSpider

    for options in ({}, {"zyte_api_key": None}):
        run = executor("https://a.example/", spider_type=ZyteScrapeSpider, **options)
        with pytest.raises(ZyteApiKeyNotProvidedException, match="^Zyte API Key not provided.$"):
            run.get_url_content_pairs()
        assert "callback" not in run.kwargs
    assert site.requests == []


def test_failed_probe_raises_the_http_error_and_starts_no_crawl(monkeypatch):
    monkeypatch.setattr(executor_module, "CONNECTIVITY_CHECK_URL", "http://127.0.0.1:9/")
    run = executor("http://127.0.0.1:9/page")
    with pytest.raises(http_errors.ConnectionError):
        run.get_url_content_pairs()
    assert "callback" not in run.kwargs


class Reporter(executor_module.WebScraperExecutor):
    """Runs a plain function in the child in place of a crawl: the child's side of the
    contract without the crawler."""

    body = None

    def _create_crawl_process(self, spider, kwargs):
        try:
            type(self).body(kwargs["callback"])
        except Exception as error:
            return error
        return self.items


def run_reporter(site, body):
    Reporter.body = staticmethod(body)
    run = Reporter(["https://a.example/"])
    return run, run.get_url_content_pairs()


def test_reports_keep_first_place_and_later_item(site):
    def body(report):
        report("u1", b"first")
        report("u2", b"")
        report("u3", ValueError("bad page"))
        report("u1", b"second")
        report("u1", b"")
        report("u4", "link")
        report("u5", {"kept": [1, 2]})

    run, pairs = run_reporter(site, body)
    assert [url for url, _ in pairs] == ["u1", "u3", "u4", "u5"]
    assert pairs[0] == ("u1", b"second") and pairs[2] == ("u4", "link") and pairs[3] == ("u5", {"kept": [1, 2]})
    assert type(pairs[1][1]) is ValueError and str(pairs[1][1]) == "bad page"
    assert run.items == {} and run.kwargs["callback"] == run._crawler_results
    # A second run on the same executor holds only its own pairs.
    Reporter.body = staticmethod(lambda report: report("only", b"x"))
    assert run.get_url_content_pairs() == [("only", b"x")]


class CustomFailure(Exception):
    def __init__(self, code, detail):
        super().__init__(f"{code}: {detail}")


@pytest.mark.parametrize(
    "error, cls, text",
    [
        (KeyError("missing"), KeyError, "'missing'"),
        (http_errors.ConnectionError("refused"), http_errors.ConnectionError, "refused"),
        (CustomFailure(7, "deep"), CustomFailure, "7: deep"),
        (ItemScrapeFailedException("custom"), ItemScrapeFailedException, "custom"),
    ],
)
def test_crawl_errors_come_back_with_class_and_text(site, error, cls, text):
    def body(report):
        report("u", b"lost with the error")
        raise error

    with pytest.raises(cls) as raised:
        run_reporter(site, body)
    assert type(raised.value) is cls and str(raised.value) == text


@pytest.mark.parametrize("how, named", [("exit", "exit status 3"), ("kill", "signal 9")])
def test_child_dying_without_its_message_is_an_error_not_a_hang(site, how, named):
    def body(report):
        report("u", b"never sent")
        if how == "exit":
            os._exit(3)
        os.kill(os.getpid(), 9)

    with pytest.raises(RuntimeError, match=named):
        run_reporter(site, body)


# ---- crawls through the framework --------------------------------------------------------------


def test_python_spider_reporting_twice_and_one_that_exits(site):
    from sorvane.platform.crawler import Spider

    class Twice(Spider):
        name = "twice"

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.start_urls = kwargs.get("start_urls", [])
            self.callback = kwargs["callback"]

        def parse(self, response):
            self.callback("first", b"1")
            self.callback(response.url, b"page")
            self.callback("first", b"2")

    pairs = executor(site.base + "/c.html", spider_type=Twice).get_url_content_pairs()
    assert pairs == [("first", b"2"), (site.base + "/c.html", b"page")]

    class Exits(Twice):
        def parse(self, response):
            os._exit(3)

    with pytest.raises(RuntimeError, match="exit status 3"):
        executor(site.base + "/c.html", spider_type=Exits).get_url_content_pairs()


def test_addresses_holding_lone_surrogates_come_back_percent_encoded(site, tmp_path, caplog):
    from sorvane.platform.crawler import Spider

    class Odd(Spider):
        name = "odd"

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.start_urls = kwargs.get("start_urls", [])
            self.callback = kwargs["callback"]

        def parse(self, response):
            self.callback(response.url + "?caf\udce9", response.body)  # the byte 0xE9 read with surrogateescape
            self.callback(response.url + "?x=\ud800", response.body)  # stands for no byte
            self.callback(response.url + "?bad", ValueError("caf\udce9"))
            self.callback(response.url, response.body)

    page = site.base + "/c.html"
    pairs = executor(page, spider_type=Odd).get_url_content_pairs()
    assert [url for url, _ in pairs] == [page + "?caf%E9", page + "?x=%ED%A0%80", page + "?bad", page]
    assert type(pairs[2][1]) is ValueError and str(pairs[2][1]) == "caf\udce9"

    # The downloader keeps every page, and tells of the failed one.
    with caplog.at_level(logging.WARNING, logger="HTMLDownloader"):
        paths = HTMLDownloader().download_from_multiple_urls([page], str(tmp_path), spider_type=Odd)
    sources = [json.load(open(path))["element_metadata"]["source"] for path in paths]
    assert sources == [page + "?caf%E9", page + "?x=%ED%A0%80", page]
    assert [r.getMessage() for r in caplog.records] == [f"Failed to download web content from {page}?bad: caf\\udce9"]


def test_download_writes_the_page_with_markdown(site, tmp_path):
    [path] = HTMLDownloader(include_markdown=True).download(site.base + "/b.html", str(tmp_path / "o"))
    page = json.load(open(path))
    assert page["element_metadata"]["source"] == site.base + "/b.html"
    assert page["markdown"].startswith("## Page B")
    assert list(page) == ["element_metadata", "content", "markdown"]
    [plain] = HTMLDownloader(include_markdown=True).download(site.base + "/c.html", str(tmp_path / "o"),
                                                            include_markdown=False)
    assert "markdown" not in json.load(open(plain))


class OwnRecord(HTMLDownloader):
    """Gives its own record for every page, whichever public operation saves it."""

    def _convert_to_json(self, url, html_content, include_markdown=False):
        return {"own": url, "markdown": include_markdown}


class WrongRecord(HTMLDownloader):
    def _convert_to_json(self, url, html_content, include_markdown=False):
        return ["not", "a", "record"]


@pytest.mark.parametrize("save", [
    lambda downloader, url, out: downloader.download(url, out, include_markdown=True),
    lambda downloader, url, out: downloader.download_from_multiple_urls([url], out, include_markdown=True),
    lambda downloader, url, out: [downloader._save_web_content(url, b"<p>x</p>", out, True)],
], ids=["download", "multiple-urls", "save-web-content"])
def test_a_subclass_conversion_is_the_record_saved_and_a_wrong_one_is_refused(site, tmp_path, save):
    url = site.base + "/b.html"
    [path] = save(OwnRecord(), url, str(tmp_path / "own"))
    assert json.load(open(path)) == {"own": url, "markdown": True}
    with pytest.raises(TypeError, match=r"^_convert_to_json returned list, expected Dict\[str, Any\]$"):
        save(WrongRecord(), url, str(tmp_path / "wrong"))
    assert not (tmp_path / "wrong").exists() or list((tmp_path / "wrong").iterdir()) == []


def test_download_failures(site, tmp_path):
    with pytest.raises(ItemScrapeFailedException, match="^Failed to download web content.$"):
        HTMLDownloader().download(site.base + "/doc.pdf", str(tmp_path))
    site.extra["/bad-header"] = (200, {"Content-Type": b"text/html; charset=caf\xe9"}, b"<p>x</p>")
    with pytest.raises(ItemScrapeFailedException, match="^Failed to download web content from .*/bad-header due to "):
        HTMLDownloader().download(site.base + "/bad-header", str(tmp_path))
    assert os.listdir(tmp_path) == []


def test_download_from_multiple_urls_skips_error_items(site, tmp_path, caplog):
    site.extra["/bad-header"] = (200, {"Content-Type": b"text/html; charset=caf\xe9"}, b"<p>x</p>")
    with caplog.at_level(logging.WARNING, logger="HTMLDownloader"):
        paths = HTMLDownloader().download_from_multiple_urls(
            [site.base + "/c.html", site.base + "/bad-header", site.base + "/c.html"], str(tmp_path))
    assert len(paths) == 1 and json.load(open(paths[0]))["element_metadata"]["source"] == site.base + "/c.html"
    assert [r.getMessage().startswith(f"Failed to download web content from {site.base}/bad-header: ")
            for r in caplog.records] == [True]


def test_download_crawl_follows_links_within_the_allowed_domain(site, tmp_path):
    paths = HTMLDownloader().download_crawl(site.base + "/", str(tmp_path), allowed_domains=["127.0.0.1"])
    sources = sorted(json.load(open(p))["element_metadata"]["source"] for p in paths)
    assert sources == [site.base + "/a.html", site.base + "/b.html", site.base + "/c.html"]
    assert "/elsewhere.html" not in site.paths()


def test_crawl_pdf_spider_prints_the_first_level_only(site, tmp_path, monkeypatch):
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlPDFSpider

    monkeypatch.chdir(tmp_path)
    paths = HTMLDownloader().download_crawl(site.base + "/", str(tmp_path / "json"), spider_type=CrawlPDFSpider,
                                            allowed_domains=["127.0.0.1"])
    from sorvane.downloader.html.utils import clean_url

    pdfs = [name for name in os.listdir(tmp_path) if name.endswith(".pdf")]
    assert pdfs == [clean_url(site.base + "/a.html")[:60] + ".pdf"]
    assert open(tmp_path / pdfs[0], "rb").read(5) == b"%PDF-"
    assert len(paths) == 1 and "/b.html" not in site.paths()


def test_download_sitemap_links_lists_each_location_once(site, tmp_path):
    out = tmp_path / "missing" / "folder"
    assert HTMLDownloader().download_sitemap_links(site.base + "/robots.txt", str(out)) is None
    [name] = os.listdir(out)
    assert re.fullmatch(r"\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_sitemap_links\.txt", name)
    lines = open(out / name, encoding="utf-8").read()
    assert not lines.endswith("\n")
    assert sorted(lines.split("\n")) == [site.base + "/a.html", site.base + "/b.html", site.base + "/c.html"]
    assert not {"/a.html", "/b.html", "/c.html"} & set(site.paths())
    # A second list within the same second gets its own name.
    HTMLDownloader().download_sitemap_links(site.base + "/robots.txt", str(out))
    assert len(os.listdir(out)) == 2


def test_download_sitemap_fetches_the_listed_pages(site, tmp_path):
    paths = HTMLDownloader().download_sitemap(site.base + "/robots.txt", str(tmp_path))
    sources = sorted(json.load(open(p))["element_metadata"]["source"] for p in paths)
    assert sources == [site.base + "/a.html", site.base + "/b.html", site.base + "/c.html"]


@pytest.mark.parametrize("spider, options, private_fetched", [
    ("CrawlSitemapSpider", {}, False),  # its settings obey robots.txt
    ("CrawlSitemapLinkSpider", {"is_follow_page": True}, True),  # its settings do not
])
def test_download_sitemap_reads_robots_txt_for_sitemaps_and_rules(site, tmp_path, spider, options, private_fetched):
    from sorvane.downloader.html.scraper.scraper import spiders

    page = (200, {"Content-Type": "text/html; charset=utf-8"}, b"<html><body><p>page</p></body></html>")
    site.extra["/robots.txt"] = (200, {"Content-Type": "text/plain"},
                                 f"User-agent: *\nDisallow: /private/\nSitemap: {site.base}/map.xml\n".encode())
    site.extra["/map.xml"] = (200, {"Content-Type": "application/xml"}, (
        '<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
        f"<url><loc>{site.base}/open.html</loc></url><url><loc>{site.base}/private/p.html</loc></url></urlset>"
    ).encode())
    site.extra["/open.html"] = page
    site.extra["/private/p.html"] = page
    paths = HTMLDownloader().download_sitemap(site.base + "/robots.txt", str(tmp_path),
                                              spider_type=getattr(spiders, spider), **options)
    assert {"/robots.txt", "/map.xml", "/open.html"} <= set(site.paths())
    assert ("/private/p.html" in site.paths()) is private_fetched
    sources = sorted(json.load(open(p))["element_metadata"]["source"] for p in paths)
    expected = [site.base + "/open.html"] + ([site.base + "/private/p.html"] if private_fetched else [])
    assert sources == expected


def test_zyte_spider_fetches_through_the_api_with_the_key(site, tmp_path):
    import base64

    from sorvane.downloader.html.scraper.scraper.spiders import ZyteScrapeSpider

    [path] = HTMLDownloader().download(site.base + "/a.html", str(tmp_path), spider_type=ZyteScrapeSpider,
                                       zyte_api_key="secret",
                                       custom_settings={"ZYTE_API_URL": site.base + "/zyte", "ZYTE_API_KEY": "x"})
    assert json.load(open(path))["content"] == "<html><body><p>rendered</p></body></html>"
    [(api_path, headers, body)] = site.posts
    assert api_path == "/zyte" and json.loads(body) == {"url": site.base + "/a.html", "browserHtml": True}
    assert headers["Authorization"] == "Basic " + base64.b64encode(b"secret:").decode()
    assert "/a.html" not in site.paths()


# ---- spiders on hand-built responses ------------------------------------------------------------


def response(url, body=b"", content_type=b"text/html; charset=utf-8", meta=None):
    from sorvane.platform.crawler import Request, Response

    headers = {} if content_type is None else {"Content-Type": content_type}
    return Response(url, status=200, headers=headers, body=body, request=Request(url, meta=meta or {}))


CONTENT_TYPES = [
    (b"text/html; charset=utf-8", True),
    (b"text/html", True),
    (b"application/xhtml+xml", False),
    (b"application/pdf", False),
    (b"TEXT/HTML", False),
    (None, False),
]


@pytest.mark.parametrize("content_type, reported", CONTENT_TYPES)
def test_scrape_and_crawl_spiders_report_html_bodies_only(content_type, reported):
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlBaseSpider, CrawlSitemapSpider, ScrapeSpider

    body = b"<html><body><a href='/next'>n</a></body></html>"
    for cls, call in ((ScrapeSpider, "parse"), (CrawlBaseSpider, "parse_web"), (CrawlSitemapSpider, "parse")):
        seen = []
        spider = cls(callback=lambda url, item: seen.append((url, item)))
        result = getattr(spider, call)(response("https://a.example/p", body, content_type))
        if result is not None:
            list(result)
        assert seen == [("https://a.example/p", body if reported else b"")], cls


def test_bad_content_type_bytes_report_the_error(caplog):
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlBaseSpider, ScrapeSpider

    for cls, call, line in ((ScrapeSpider, "parse", "Error parsing response: "),
                            (CrawlBaseSpider, "parse_web", "Failed to parse web: ")):
        seen = []
        spider = cls(callback=lambda url, item: seen.append(item))
        with caplog.at_level(logging.ERROR):
            result = getattr(spider, call)(response("https://a.example/", b"<p>x</p>", b"text/html; charset=caf\xe9"))
            if result is not None:
                list(result)
        [item] = seen
        assert isinstance(item, UnicodeDecodeError)
        assert caplog.records[-1].getMessage().startswith(line)


def test_crawl_base_spider_follows_links_and_marks_rule_requests():
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlBaseSpider
    from sorvane.platform.crawler import PageMethod, Request

    failing = []

    def callback(url, item):
        failing.append(item)
        if len(failing) == 1:
            raise OSError("disk full")

    spider = CrawlBaseSpider(callback=callback, rules=("kept",))
    assert spider.rules == ("kept",)
    body = b'<html><body><a href="/b#x">b</a><a href="http://other.example/c">c</a></body></html>'
    followed = list(spider.parse_web(response("https://a.example/a", body)))
    assert [r.url for r in followed] == ["https://a.example/b", "http://other.example/c"]
    assert all(r.callback == spider.parse_web and "playwright" not in r.meta for r in followed)
    assert isinstance(failing[1], OSError) and str(failing[1]) == "disk full"

    request = spider.add_playwright(Request("https://a.example/x", meta={"playwright": False, "keep": 1}), None)
    assert request.meta["playwright"] is True and request.meta["keep"] == 1
    [method] = request.meta["playwright_page_methods"]
    assert isinstance(method, PageMethod) and (method.method, method.args) == ("wait_for_timeout", (5000,))
    assert request.meta["errback"] == spider.errback


def test_errback_closes_a_page_only_when_the_request_kept_one():
    import asyncio

    from sorvane.downloader.html.scraper.scraper.spiders import CrawlBaseSpider
    from sorvane.platform.crawler import Failure, Request

    class Page:
        closed = False

        async def close(self):
            self.closed = True

    spider = CrawlBaseSpider()
    page = Page()
    asyncio.run(spider.errback(Failure(ValueError("x"), request=Request("https://a/", meta={"playwright_page": page}))))
    assert page.closed
    asyncio.run(spider.errback(Failure(ValueError("x"), request=Request("https://a/", meta={}))))


def test_sitemap_spiders_follow_absolute_links_and_skip_malformed_ones_alone():
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider, CrawlSitemapSpider

    body = (b'<a href="/rel">r</a><a href="file.html">f</a><a href="//h.example/p">p</a><a href="#top">t</a>'
            b'<a href="mailto:a@b">m</a><a href="http://[::1">bad</a><a href="https://ok.example/x">ok</a>'
            b'<a href="ftp://files.example/y">y</a>')
    page = response("https://a.example/", body)
    sitemap = CrawlSitemapSpider(callback=lambda *a: None, is_follow_page=True, allowed_domains="a.example")
    assert sitemap.allowed_domains == ["a.example"]
    requests = list(sitemap.parse(page))
    assert [r.url for r in requests] == ["https://ok.example/x", "ftp://files.example/y"]
    assert all(r.meta["playwright"] is True and r.callback == sitemap.parse for r in requests)
    assert list(CrawlSitemapSpider(callback=lambda *a: None).parse(page)) == []

    seen = []
    links = CrawlSitemapLinkSpider(callback=lambda url, item: seen.append((url, item)), is_follow_page=True)
    requests = list(links.parse(response("https://a.example/doc", body, b"application/pdf")))
    assert seen == [("https://a.example/doc", b"link")]
    assert [r.url for r in requests] == ["https://ok.example/x", "ftp://files.example/y"]
    assert all(not r.meta for r in requests)


def test_sitemap_link_spider_reports_locations_or_requests_them():
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider
    from sorvane.platform.crawler import Sitemap

    urlset = (b'<?xml version="1.0"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
              b"<url><loc>https://a.example/1</loc></url><url><loc>https://b.example/2</loc></url>"
              b"<url><loc>https://a.example/1</loc></url></urlset>")
    seen = []
    spider = CrawlSitemapLinkSpider(callback=lambda url, item: seen.append((url, item)))
    assert list(spider._parse_urlset(Sitemap(urlset))) == []
    assert seen == [("https://a.example/1", "link"), ("https://b.example/2", "link"), ("https://a.example/1", "link")]
    follow = CrawlSitemapLinkSpider(callback=lambda *a: None, is_follow_page=True)
    requests = list(follow._parse_urlset(Sitemap(urlset)))
    assert [r.url for r in requests] == ["https://a.example/1", "https://b.example/2", "https://a.example/1"]
    assert all(not r.meta and r.callback == follow.parse for r in requests)


def test_sitemap_link_spider_reports_an_error_link_when_the_report_fails(caplog):
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider

    seen = []

    def callback(url, item):
        seen.append(item)
        if item == b"link":
            raise ValueError("refused")

    spider = CrawlSitemapLinkSpider(callback=callback)
    with caplog.at_level(logging.ERROR):
        list(spider.parse(response("https://a.example/p")))
    assert seen == [b"link", b"error link"]
    assert [r.getMessage() for r in caplog.records][-2:] == ["Failed to parse: https://a.example/p",
                                                             "Failed to parse: refused"]


QUEUE = "scrapy.pqueues.DownloaderAwarePriorityQueue"
REACTOR = "twisted.internet.asyncioreactor.AsyncioSelectorReactor"
BROWSER_HANDLERS = {"http": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
                    "https": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}
SCRAPE_SETTINGS = [("LOG_LEVEL", "INFO"), ("SCHEDULER_PRIORITY_QUEUE", QUEUE), ("CONCURRENT_REQUESTS", 100),
                   ("DNS_TIMEOUT", 180), ("RETRY_TIMES", 2), ("FEED_EXPORT_ENCODING", "utf-8"),
                   ("FILE_DIRECTORY_NAME", "files")]
PLAYWRIGHT_SETTINGS = [
    ("LOG_LEVEL", "INFO"), ("DOWNLOAD_HANDLERS", BROWSER_HANDLERS), ("PLAYWRIGHT_LAUNCH_OPTIONS", {"headless": True}),
    ("SCHEDULER_PRIORITY_QUEUE", QUEUE), ("CONCURRENT_REQUESTS", 100), ("AUTOTHROTTLE_ENABLED", True),
    ("AUTOTHROTTLE_TARGET_CONCURRENCY", 3), ("DNS_TIMEOUT", 180), ("RETRY_TIMES", 2), ("TWISTED_REACTOR", REACTOR),
    ("FEED_EXPORT_ENCODING", "utf-8"), ("FILE_DIRECTORY_NAME", "files"), ("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4),
    ("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000)]
ZYTE_SETTINGS = [
    ("LOG_LEVEL", "INFO"),
    ("ITEM_PIPELINES", {"scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline": 300,
                        "scraper.pipelines.to_json_pipeline.ToJsonFilePipeline": 400}),
    ("DOWNLOAD_HANDLERS", {"http": "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler",
                           "https": "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"}),
    ("DOWNLOADER_MIDDLEWARES", {"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware": 1000}),
    ("REQUEST_FINGERPRINTER_CLASS", "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter"),
    ("ZYTE_API_TRANSPARENT_MODE", True), ("ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED", True),
    ("SCHEDULER_PRIORITY_QUEUE", QUEUE), ("CONCURRENT_REQUESTS", 100), ("AUTOTHROTTLE_ENABLED", True),
    ("AUTOTHROTTLE_TARGET_CONCURRENCY", 3), ("DNS_TIMEOUT", 180), ("RETRY_TIMES", 2),
    ("FEED_EXPORT_ENCODING", "utf-8"), ("FILE_DIRECTORY_NAME", "files")]
CRAWL_SETTINGS = [
    ("LOG_LEVEL", "INFO"), ("DOWNLOAD_HANDLERS", BROWSER_HANDLERS), ("PLAYWRIGHT_LAUNCH_OPTIONS", {"headless": True}),
    ("TWISTED_REACTOR", REACTOR), ("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8),
    ("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000), ("SCHEDULER_PRIORITY_QUEUE", QUEUE),
    ("CONCURRENT_REQUESTS", 100), ("DNS_TIMEOUT", 180), ("RETRY_TIMES", 2), ("FEED_EXPORT_ENCODING", "utf-8"),
    ("FILE_DIRECTORY_NAME", "files"), ("DOWNLOAD_TIMEOUT", 180)]
SITEMAP_LINK_SETTINGS = [
    ("LOG_LEVEL", "INFO"), ("SCHEDULER_PRIORITY_QUEUE", QUEUE), ("CONCURRENT_REQUESTS", 100),
    ("AUTOTHROTTLE_ENABLED", True), ("AUTOTHROTTLE_TARGET_CONCURRENCY", 3), ("DNS_TIMEOUT", 180), ("RETRY_TIMES", 2),
    ("TWISTED_REACTOR", REACTOR), ("FEED_EXPORT_ENCODING", "utf-8"), ("ROBOTSTXT_OBEY", False)]


def typed(entries):
    """Entries with the type of each value, nested ones included, so 3 is not 3.0 and True not 1."""
    def form(value):
        if isinstance(value, dict):
            return type(value), [(key, form(inner)) for key, inner in value.items()]
        return type(value), value
    return [(key, form(value)) for key, value in entries]


@pytest.mark.parametrize("spider, name, settings", [
    ("ScrapeSpider", "scrape_spider", SCRAPE_SETTINGS),
    ("PlaywrightScrapeSpider", "playwright_scrape_spider", PLAYWRIGHT_SETTINGS),
    ("ZyteScrapeSpider", "zyte_scrape_spider", ZYTE_SETTINGS),
    ("CrawlBaseSpider", "crawl_spider", CRAWL_SETTINGS),
    ("CrawlPDFSpider", "crawl_pdf_spider", CRAWL_SETTINGS),
    ("CrawlSitemapSpider", "crawl_sitemap_spider", PLAYWRIGHT_SETTINGS + [("ROBOTSTXT_OBEY", True)]),
    ("CrawlSitemapLinkSpider", "crawl_sitemap_link_spider", SITEMAP_LINK_SETTINGS),
])
def test_spider_names_and_class_settings(spider, name, settings):
    from sorvane.downloader.html.scraper.scraper import spiders
    from sorvane.platform.crawler import CrawlerProcess

    cls = getattr(spiders, spider)
    assert cls.name == name
    assert typed(cls.custom_settings.items()) == typed(settings)  # every entry, its value and type, in order
    crawler = CrawlerProcess().crawl(cls, start_urls=[], sitemap_urls=[])
    for key, value in settings:
        assert crawler.settings.get(key) == value and crawler.settings.getpriority(key) == 30, key


def test_spider_custom_settings_option():
    from sorvane.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider, ZyteScrapeSpider
    from sorvane.platform.crawler import CrawlerProcess

    crawler = CrawlerProcess().crawl(CrawlSitemapLinkSpider, custom_settings={"CONCURRENT_REQUESTS": 8, "LOG_LEVEL": "WARNING"},
                                     LOG_LEVEL="DEBUG", sitemap_urls=[])
    assert crawler.settings.getint("CONCURRENT_REQUESTS") == 8 and crawler.settings.get("LOG_LEVEL") == "DEBUG"
    assert all(crawler.settings.get(key) == value for key, value in SITEMAP_LINK_SETTINGS
               if key not in ("CONCURRENT_REQUESTS", "LOG_LEVEL"))  # the class's other settings stay
    zyte = CrawlerProcess().crawl(ZyteScrapeSpider, zyte_api_key="k", custom_settings={"ZYTE_API_KEY": "other"})
    assert zyte.settings.get("ZYTE_API_KEY") == "k"


def test_playwright_spider_reports_the_rendered_page(site, tmp_path):
    from sorvane.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider

    [path] = HTMLDownloader().download(site.base + "/scripted.html", str(tmp_path), spider_type=PlaywrightScrapeSpider,
                                       custom_settings={"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": 8})
    content = json.load(open(path))["content"]
    assert "built by script" in content and ">static<" not in content


def test_crawl_limits_in_custom_settings_end_the_crawl(site, tmp_path):
    # No allowed_domains: the crawl would leave the site; the depth limit ends it after one level.
    paths = HTMLDownloader().download_crawl(site.base + "/", str(tmp_path), custom_settings={"DEPTH_LIMIT": 1})
    assert [json.load(open(p))["element_metadata"]["source"] for p in paths] == [site.base + "/a.html"]
    assert "/b.html" not in site.paths()


def test_missing_browser_fails_the_crawl_with_a_clear_error(site, tmp_path):
    from sorvane.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider
    from sorvane.platform.browser import PlaywrightError

    launch = {"headless": True, "executable_path": str(tmp_path / "no-such-chromium")}
    with pytest.raises(PlaywrightError, match="no-such-chromium"):
        HTMLDownloader().download(site.base + "/c.html", str(tmp_path), spider_type=PlaywrightScrapeSpider,
                                  custom_settings={"PLAYWRIGHT_LAUNCH_OPTIONS": launch})
    assert "/c.html" not in site.paths()
