"""Downloader for the Lumeq web-search service."""

from sorvane._native.downloader.lumeq_downloader import LumeqDownloader

__all__ = ["LumeqDownloader"]
