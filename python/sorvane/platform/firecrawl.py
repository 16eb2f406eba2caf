"""The error the Firecrawl scraping service reports in its own answers."""

from sorvane.platform.http import ServiceError


class FirecrawlError(ServiceError):
    """The scraping service refused the request or could not scrape the page."""


__all__ = ["FirecrawlError"]
