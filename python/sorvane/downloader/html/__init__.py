"""Initialization file for the HTML downloader module."""

from sorvane.downloader.html import utils
from sorvane.downloader.html.firecrawl_downloader import HTMLFirecrawlDownloader
from sorvane.downloader.html.html_downloader import HTMLDownloader
from sorvane.downloader.html.playwright_downloader import PlaywrightDownloader
from sorvane.downloader.html.requests_downloader import RequestsDownloader

__all__ = ["HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader", "utils"]
