"""The retrying base of the downloaders that call unreliable network services."""

from sorvane._native.downloader.retryable_downloader import (
    DEFAULT_MAX_RETRIES,
    DEFAULT_TIMEOUT,
    RetryableDownloader,
)

__all__ = ["DEFAULT_MAX_RETRIES", "DEFAULT_TIMEOUT", "RetryableDownloader"]
