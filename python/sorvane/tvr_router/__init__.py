"""Defines a router to route the input into different processing pipelines based on certain criteria."""

from sorvane.tvr_router.base_tvr_router import BaseTVRRouter
from sorvane.tvr_router.downloader_router import DownloaderRouter
from sorvane.tvr_router.loader_router import LoaderRouter
from sorvane.tvr_router.parser_router import ParserRouter

__all__ = ["BaseTVRRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"]
