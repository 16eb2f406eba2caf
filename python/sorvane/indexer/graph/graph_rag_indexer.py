"""The contract of indexers that build a knowledge graph."""

from sorvane._native.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer

__all__ = ["BaseGraphRAGIndexer"]
