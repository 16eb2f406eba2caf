"""Structure of Google Docs element lists from their named paragraph styles."""

from sorvane._native.parser.document.google_docs_json_parser import _NAMED_STYLE_TO_STRUCTURE, GoogleDocsJSONParser
