"""Talvenor Downloader Package.

- BaseDownloader: Abstract base class for document downloader.
- RetryableDownloader: Abstract base class for retryable downloader.
- DirectFileURLDownloader: Downloader for direct file URL.
- GoogleDriveDownloader: Downloader for Google Drive files.
- VantiroDownloader: Downloader for Vantiro data API.
- LumeqDownloader: Downloader for Lumeq data API.
"""

from sorvane.downloader.base_downloader import BaseDownloader
from sorvane.downloader.retryable_downloader import RetryableDownloader
from sorvane.downloader.direct_file_url_downloader import DirectFileURLDownloader
from sorvane.downloader.google_drive_downloader import GoogleDriveDownloader
from sorvane.downloader.vantiro_downloader import VantiroDownloader
from sorvane.downloader.lumeq_downloader import LumeqDownloader

__all__ = [
    "BaseDownloader",
    "RetryableDownloader",
    "DirectFileURLDownloader",
    "GoogleDriveDownloader",
    "VantiroDownloader",
    "LumeqDownloader",
]
