"""Runs one crawl in a child process and returns the reported (address, item) pairs.

``CONNECTIVITY_CHECK_URL`` is the page the connectivity probe fetches before every run."""

from sorvane._native.downloader.html.scraper.web_scraper_executor import CONNECTIVITY_CHECK_URL, WebScraperExecutor

__all__ = ["WebScraperExecutor"]
