"""The page downloader through a headless browser."""

from sorvane._native.downloader.html.playwright_downloader import (
    DEFAULT_BACKOFF_FACTOR,
    DEFAULT_MAX_RETRIES,
    DEFAULT_TIMEOUT,
    DEFAULT_WAIT_UNTIL,
    NON_RETRYABLE_ERROR_PATTERNS,
    PlaywrightDownloader,
    PlaywrightError,
)

__all__ = [
    "DEFAULT_BACKOFF_FACTOR",
    "DEFAULT_MAX_RETRIES",
    "DEFAULT_TIMEOUT",
    "DEFAULT_WAIT_UNTIL",
    "NON_RETRYABLE_ERROR_PATTERNS",
    "PlaywrightDownloader",
    "PlaywrightError",
]
