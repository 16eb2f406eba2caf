"""The spider that crawls sites through their robots.txt files and sitemaps."""

from typing import Any, Iterable, Iterator, Self
from urllib.parse import urlsplit

from sorvane.platform.crawler import (
    Crawler,
    PageMethod,
    Request,
    Response,
    Sitemap,
    SitemapSpider,
    iterloc,
    sitemap_urls_from_robots,
)


def browser_page_meta() -> dict[str, Any]:
    return {"playwright": True, "playwright_page_methods": [PageMethod("wait_for_timeout", 5000)]}


def absolute_links(response: Response) -> Iterator[str]:
    """The href values of the page's links that have both a scheme and a host, in document
    order. A value the address split refuses (an unmatched bracket in the host) is skipped
    alone; the links after it are still taken."""
    for link in response.css("a::attr(href)").getall():
        try:
            parts = urlsplit(link)
        except ValueError:
            continue
        if parts.scheme and parts.netloc:
            yield link


class CrawlSitemapSpider(SitemapSpider):
    name = "crawl_sitemap_spider"
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "DOWNLOAD_HANDLERS": {
            "http": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
            "https": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
        },
        "PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True},
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "AUTOTHROTTLE_ENABLED": True,
        "AUTOTHROTTLE_TARGET_CONCURRENCY": 3,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
        "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": 4,
        "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 180000,
        "ROBOTSTXT_OBEY": True,
    }

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.sitemap_urls = kwargs.get("sitemap_urls", [])
        allowed_domains = kwargs.get("allowed_domains", [])
        if isinstance(allowed_domains, str):
            allowed_domains = [allowed_domains]
        self.allowed_domains = allowed_domains
        self.callback = kwargs.get("callback", None)
        self.removed_components = kwargs.get("removed_components", None)
        self.is_follow_page = kwargs.get("is_follow_page", False)

    def parse(self, response: Response) -> Iterator[Request]:
        self._handle_response(response)
        if self.is_follow_page:
            yield from self._follow_links(response)

    def _handle_response(self, response: Response) -> None:
        try:
            content_type = response.headers.get("Content-Type", b"").decode("utf-8")
            result = response.body if "text/html" in content_type else b""
            self.callback(response.url, result)
        except Exception as error:
            self.logger.error(f"Failed to parse: {error}")
            self.callback(response.url, error)

    def _follow_links(self, response: Response) -> Iterator[Request]:
        for link in absolute_links(response):
            yield response.follow(link, callback=self.parse, meta=browser_page_meta())

    def _parse_sitemap(self, response: Response) -> Iterator[Request]:
        if response.url.endswith("/robots.txt"):
            yield from self._parse_robots_txt(response)
        else:
            yield from self._parse_sitemap_body(response)

    def _parse_robots_txt(self, response: Response) -> Iterator[Request]:
        for url in sitemap_urls_from_robots(response.text, base_url=response.url):
            yield Request(url, callback=self._parse_sitemap)

    def _parse_sitemap_body(self, response: Response) -> Iterator[Request]:
        body = self._get_sitemap_body(response)
        if body is None:
            self.logger.warning(
                "Ignoring invalid sitemap: %(response)s", {"response": response}, extra={"spider": self}
            )
            return
        s = Sitemap(body)
        it = self.sitemap_filter(s)
        if s.type == "sitemapindex":
            yield from self._parse_sitemap_index(it)
        elif s.type == "urlset":
            yield from self._parse_urlset(it)

    def _parse_sitemap_index(self, it: Iterable[dict[str, Any]]) -> Iterator[Request]:
        for loc in iterloc(it, self.sitemap_alternate_links):
            if any(x.search(loc) for x in self._follow):
                yield Request(loc, callback=self._parse_sitemap)

    def _parse_urlset(self, it: Iterable[dict[str, Any]]) -> Iterator[Request]:
        for loc in iterloc(it, self.sitemap_alternate_links):
            for r, c in self._cbs:
                if r.search(loc):
                    yield Request(loc, callback=c, meta=browser_page_meta())
                    break

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> Self:
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "custom_settings" in kwargs:
            for key, value in kwargs["custom_settings"].items():
                spider.settings.set(key, value, priority="spider")
        return spider


