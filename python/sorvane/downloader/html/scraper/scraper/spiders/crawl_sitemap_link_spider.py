"""The sitemap spider that lists the page addresses sitemaps name, without fetching the pages."""

from typing import Any, Iterable, Iterator, Self

from sorvane.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider, absolute_links
from sorvane.platform.crawler import Crawler, Request, Response, iterloc


class CrawlSitemapLinkSpider(CrawlSitemapSpider):
    name = "crawl_sitemap_link_spider"
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "AUTOTHROTTLE_ENABLED": True,
        "AUTOTHROTTLE_TARGET_CONCURRENCY": 3,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
        "FEED_EXPORT_ENCODING": "utf-8",
        "ROBOTSTXT_OBEY": False,
    }

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> Self:
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "LOG_LEVEL" in kwargs:
            spider.settings.set("LOG_LEVEL", kwargs["LOG_LEVEL"], priority="spider")
        if "LOG_FILE" in kwargs:
            spider.settings.set("LOG_FILE", kwargs["LOG_FILE"], priority="spider")
        return spider

    def _parse_urlset(self, it: Iterable[dict[str, Any]]) -> Iterator[Request]:
        for loc in iterloc(it, self.sitemap_alternate_links):
            for r, c in self._cbs:
                if r.search(loc):
                    if self.is_follow_page:
                        yield Request(loc, callback=c)
                    else:
                        self.callback(loc, "link")
                    break

    def _handle_response(self, response: Response) -> None:
        try:
            self.callback(response.url, b"link")
        except Exception as error:
            self.logger.error(f"Failed to parse: {response.url}")
            self.logger.error(f"Failed to parse: {error}")
            self.callback(response.url, b"error link")

    def _follow_links(self, response: Response) -> Iterator[Request]:
        for link in absolute_links(response):
            yield response.follow(link, callback=self.parse)
