"""The spider that fetches the given pages, one request each, and reports every page."""

from typing import Any, Self

from sorvane.platform.crawler import Crawler, Response, Spider


class ScrapeSpider(Spider):
    name = "scrape_spider"
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
    }

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.start_urls = kwargs.get("start_urls", [])
        self.allowed_domains = kwargs.get("allowed_domains", [])
        self.callback = kwargs.get("callback", None)
        self.removed_components = kwargs.get("removed_components", None)

    def parse(self, response: Response, **kwargs: Any) -> None:
        try:
            content_type = self.get_content_type(response)
            item = response.body if "text/html" in content_type else b""
        except Exception as error:
            self.logger.error(f"Error parsing response: {error}")
            item = error
        if self.callback is not None:
            self.callback(response.url, item)

    def get_content_type(self, response: Response) -> str:
        return response.headers.get("Content-Type", b"").decode("utf-8")

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> Self:
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "custom_settings" in kwargs:
            for key, value in kwargs["custom_settings"].items():
                spider.settings.set(key, value, priority="spider")
        return spider
