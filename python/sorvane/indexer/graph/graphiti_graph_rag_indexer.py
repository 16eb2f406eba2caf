"""The graph RAG indexer over a Graphiti graph store."""

from sorvane._native.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer, logger

__all__ = ["GraphitiGraphRAGIndexer"]
