"""The page downloader through the Firecrawl scraping service."""

from sorvane._native.downloader.html.firecrawl_downloader import HTMLFirecrawlDownloader

__all__ = ["HTMLFirecrawlDownloader"]
