"""Chunkers turn an element list into retrieval chunks."""

from sorvane.chunker.base_chunker import BaseChunker

__all__ = ["BaseChunker"]
