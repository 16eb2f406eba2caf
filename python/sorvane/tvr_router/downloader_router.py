"""This module provides functionality for routing / determining the appropriate downloader type based on the input source.

The router reads the module constants below at every call, so a host that replaces one here
(a pattern, the bypass table, the HEAD time-out) changes how sources are routed."""

from sorvane._native.tvr_router.downloader_router import (
    _CONTENT_DISPOSITION_FILENAME_PATTERN,
    _GOOGLE_DRIVE_PATTERNS,
    _HEAD_REQUEST_TIMEOUT,
    _INPUT_TYPE_BYPASS,
    _YOUTUBE_PATTERN,
    DownloaderRouter,
)
