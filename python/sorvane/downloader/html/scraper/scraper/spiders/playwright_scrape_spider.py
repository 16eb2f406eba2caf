"""The scrape spider that renders every page in the headless browser before reporting it."""

from typing import AsyncIterator

from sorvane.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider
from sorvane.platform.crawler import PageMethod, Request


class PlaywrightScrapeSpider(ScrapeSpider):
    name = "playwright_scrape_spider"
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
    }

    async def start(self) -> AsyncIterator[Request]:
        for url in self.start_urls:
            yield Request(
                url,
                meta={"playwright": True, "playwright_page_methods": [PageMethod("wait_for_timeout", 5000)]},
            )
