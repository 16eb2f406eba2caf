"""Chunking of whole documents of structured elements."""

from sorvane.chunker.structured_element.structured_element_chunker import StructuredElementChunker

__all__ = ["StructuredElementChunker"]
