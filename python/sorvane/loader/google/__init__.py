"""The loader of documents saved in the Google Docs API's JSON form."""

from sorvane.loader.google import google_docs_json_loader
from sorvane.loader.google.google_docs_json_loader import GoogleDocsJSONLoader

__all__ = ["GoogleDocsJSONLoader"]
