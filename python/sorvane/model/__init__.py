"""Records exchanged by every component: elements, their metadata, media and router types."""

from sorvane._native import MissingKeyError  # an element list's missing key; its __module__ names this package
from sorvane._native import ValidationError  # the records' refusal; its __module__ names this package
from sorvane.model import downloader_type, element, element_metadata, loader_type, media, parser_type
from sorvane.model.downloader_type import DownloaderType
from sorvane.model.element import Element
from sorvane.model.element_metadata import ElementMetadata
from sorvane.model.loader_type import LoaderType
from sorvane.model.media import Media
from sorvane.model.parser_type import ParserType

__all__ = ["DownloaderType", "Element", "ElementMetadata", "LoaderType", "Media", "ParserType"]
