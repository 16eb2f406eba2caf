"""Chunking of single table elements."""

from sorvane.chunker.table.table_chunker import CSV, HTML, MARKDOWN, YAML, TableChunker

__all__ = ["CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"]
