"""Defines an abstract base class to download documents.

We download the documents so they can be processed by other jobs."""

from sorvane._native.downloader.base_downloader import BaseDownloader

__all__ = ["BaseDownloader"]
