"""The contract every indexer implements."""

from sorvane._native.indexer.base_indexer import BaseIndexer

__all__ = ["BaseIndexer"]
