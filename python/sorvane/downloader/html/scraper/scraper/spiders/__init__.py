"""The seven spiders of the web scraper."""

from sorvane.downloader.html.scraper.scraper.spiders.crawl_pdf_spider import CrawlPDFSpider
from sorvane.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider import CrawlSitemapLinkSpider
from sorvane.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider
from sorvane.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider
from sorvane.downloader.html.scraper.scraper.spiders.playwright_scrape_spider import PlaywrightScrapeSpider
from sorvane.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider
from sorvane.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import ZyteScrapeSpider

__all__ = [
    "ScrapeSpider",
    "PlaywrightScrapeSpider",
    "ZyteScrapeSpider",
    "CrawlBaseSpider",
    "CrawlSitemapSpider",
    "CrawlSitemapLinkSpider",
    "CrawlPDFSpider",
]
