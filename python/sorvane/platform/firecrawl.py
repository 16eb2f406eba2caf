"""The client of the Firecrawl scraping service as a downloader holds it, and the error the
service reports in its own answers."""

from sorvane._native.platform.firecrawl import Firecrawl
from sorvane.platform.http import ServiceError


class FirecrawlError(ServiceError):
    """The scraping service refused the request or could not scrape the page."""


__all__ = ["Firecrawl", "FirecrawlError"]
