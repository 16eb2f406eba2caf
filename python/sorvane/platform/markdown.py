"""HTML text to markdown with ATX headings."""

from sorvane._native.platform.markdown import convert_to_markdown

__all__ = ["convert_to_markdown"]
