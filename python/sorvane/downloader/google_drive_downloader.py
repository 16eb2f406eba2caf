"""Downloader for Google Drive files through Brantle Connectors."""

from sorvane._native.downloader.google_drive_downloader import GoogleDriveDownloader

__all__ = ["GoogleDriveDownloader"]
