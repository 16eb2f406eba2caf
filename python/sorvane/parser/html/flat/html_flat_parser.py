"""The flat HTML parser: a structure for every element from its recorded tag path."""

from sorvane._native.parser.html.flat.html_flat_parser import HTMLFlatParser
