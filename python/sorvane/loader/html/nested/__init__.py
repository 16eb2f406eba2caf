"""The nested HTML loader."""

from sorvane.loader.html.nested.html_nested_loader import HTMLNestedLoader

__all__ = ["HTMLNestedLoader"]
