"""The walk of the nested HTML tree of one page into numbered elements, and its table rendering."""

from sorvane._native.parser.html.nested.html_json_processor import HTMLJsonProcessor
