"""Loaders of web pages given as HTML text."""

from sorvane.loader.html.flat import HTMLFlatLoader
from sorvane.loader.html.html_base_loader import HTMLBaseLoader
from sorvane.loader.html.nested import HTMLNestedLoader

__all__ = ["HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"]
