"""The downloader that scrapes web pages through a crawl and saves them as web-page JSON."""

from sorvane._native.downloader.html.html_downloader import HTMLDownloader

__all__ = ["HTMLDownloader"]
