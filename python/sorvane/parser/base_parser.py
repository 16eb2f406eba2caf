"""The parser contract."""

from sorvane._native.parser.base_parser import BaseParser
