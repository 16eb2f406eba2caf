"""The spider that crawls whole sites from start pages, following every link."""

from typing import Any, AsyncIterator, Iterator, Self

from sorvane.platform.crawler import CrawlSpider, Crawler, Failure, LinkExtractor, PageMethod, Request, Response, Rule


class CrawlBaseSpider(CrawlSpider):
    name = "crawl_spider"
    rules = (Rule(LinkExtractor(canonicalize=True), callback="parse_web", process_request="add_playwright"),)
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "DOWNLOAD_HANDLERS": {
            "http": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
            "https": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
        },
        "PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True},
        "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
        "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": 8,
        "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 180000,
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
        "DOWNLOAD_TIMEOUT": 180,
    }

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        for key, value in kwargs.items():
            if key == "start_urls":
                self.start_urls = value
            elif key == "allowed_domains":
                self.allowed_domains = value
            elif key == "rules":
                self.rules = value
        self.callback = kwargs.get("callback", None)
        self.removed_components = kwargs.get("removed_components", None)

    def _browser_meta(self) -> dict[str, Any]:
        return {
            "playwright": True,
            "playwright_page_methods": [PageMethod("wait_for_timeout", 5000)],
            "errback": self.errback,
        }

    def add_playwright(self, request: Request, response: Response) -> Request:
        request.meta.update(self._browser_meta())
        return request

    async def start(self) -> AsyncIterator[Request]:
        for url in self.start_urls:
            yield Request(url, meta=self._browser_meta())

    def parse_web(self, response: Response) -> Iterator[Request]:
        try:
            content_type = response.headers.get("Content-Type", b"").decode("utf-8")
            item = response.body if "text/html" in content_type else b""
            self.callback(response.url, item)
        except Exception as error:
            self.logger.error(f"Failed to parse web: {error}")
            self.callback(response.url, error)
        yield from self.follow_selected_urls(response)

    def follow_selected_urls(self, response: Response) -> Iterator[Request]:
        for link in LinkExtractor(canonicalize=True).extract_links(response):
            yield response.follow(link, callback=self.parse_web)

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> Self:
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "custom_settings" in kwargs:
            for key, value in kwargs["custom_settings"].items():
                spider.settings.set(key, value, priority="spider")
        return spider

    async def errback(self, failure: Failure) -> None:
        # Only requests that asked to keep their browser page carry one; close it when present.
        page = failure.request.meta.get("playwright_page")
        if page is not None:
            await page.close()
