"""This module provides functionality for routing / determining the appropriate downloader type based on the input source."""

from sorvane._native.tvr_router.downloader_router import _HEAD_REQUEST_TIMEOUT, DownloaderRouter
