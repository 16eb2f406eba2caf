"""Errors of the HTML loaders."""

from sorvane.loader.html.exception.html_load_exception import HtmlLoadException

__all__ = ["HtmlLoadException"]
