"""Downloader for the Vantiro crawl-data service."""

from sorvane._native.downloader.vantiro_downloader import VantiroDownloader

__all__ = ["VantiroDownloader"]
