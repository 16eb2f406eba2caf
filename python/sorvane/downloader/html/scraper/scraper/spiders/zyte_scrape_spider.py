"""The scrape spider that fetches every page through the Zyte API."""

from typing import Any, AsyncIterator, Self

from sorvane.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider
from sorvane.platform.crawler import Crawler, Request, Response


class ZyteScrapeSpider(ScrapeSpider):
    name = "zyte_scrape_spider"
    # ITEM_PIPELINES names pipelines outside this library; the spider yields no items, and the
    # crawler loads no item pipelines, so the entry is kept as configuration only.
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "ITEM_PIPELINES": {
            "scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline": 300,
            "scraper.pipelines.to_json_pipeline.ToJsonFilePipeline": 400,
        },
        "DOWNLOAD_HANDLERS": {
            "http": "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler",
            "https": "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler",
        },
        "DOWNLOADER_MIDDLEWARES": {"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware": 1000},
        "REQUEST_FINGERPRINTER_CLASS": "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter",
        "ZYTE_API_TRANSPARENT_MODE": True,
        "ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED": True,
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "AUTOTHROTTLE_ENABLED": True,
        "AUTOTHROTTLE_TARGET_CONCURRENCY": 3,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
    }

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> Self:
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "zyte_api_key" in kwargs:
            spider.settings.set("ZYTE_API_KEY", kwargs["zyte_api_key"], priority="spider")
        return spider

    async def start(self) -> AsyncIterator[Request]:
        for url in self.start_urls:
            yield Request(url, meta={"zyte_api_automap": {"browserHtml": True}})

    def parse(self, response: Response) -> None:
        item = response.body
        self.callback(response.url, item)
