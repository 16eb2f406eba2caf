"""The kinds of source the downloader router answers with."""

from sorvane._native.model.downloader_type import DOWNLOADER_TYPE_KEY, DownloaderType
