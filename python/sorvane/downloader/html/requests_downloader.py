"""The single-page downloader that fetches a page with plain GET requests."""

from sorvane._native.downloader.html.requests_downloader import RequestsDownloader

__all__ = ["RequestsDownloader"]
