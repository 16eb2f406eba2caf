"""Downloader for direct file addresses: streamed, resumed and retried, named by its type."""

from sorvane._native.downloader.direct_file_url_downloader import (
    FALLBACK_EXTENSION,
    MIME_TYPE_TO_EXTENSION_MAP,
    TMP_EXTENSION,
    UNKNOWN_EXTENSION,
    DirectFileURLDownloader,
)

__all__ = [
    "DirectFileURLDownloader",
    "FALLBACK_EXTENSION",
    "MIME_TYPE_TO_EXTENSION_MAP",
    "TMP_EXTENSION",
    "UNKNOWN_EXTENSION",
]
