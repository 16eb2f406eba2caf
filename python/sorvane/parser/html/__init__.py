"""HTML parsers: structure for flat web-page elements and elements from nested web-page trees."""

from sorvane.parser.html.flat.html_flat_parser import HTMLFlatParser
from sorvane.parser.html.nested.html_nested_parser import HTMLNestedParser

__all__ = ["HTMLFlatParser", "HTMLNestedParser"]
