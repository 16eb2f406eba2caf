"""Indexers write chunks into a store and read, update and delete them again."""

from sorvane.indexer.base_indexer import BaseIndexer

__all__ = ["BaseIndexer"]
