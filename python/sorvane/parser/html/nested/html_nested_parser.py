"""The nested HTML parser: the nested HTML loader's node tree of one page into an element list."""

from sorvane._native.parser.html.nested.html_nested_parser import HTMLNestedParser
