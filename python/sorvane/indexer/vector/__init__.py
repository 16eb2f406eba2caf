"""The vector-database indexer."""

from sorvane.indexer.vector.vector_db_indexer import VectorDBIndexer

__all__ = ["VectorDBIndexer"]
