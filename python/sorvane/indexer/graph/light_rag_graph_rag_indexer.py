"""The graph RAG indexer over a LightRAG graph store."""

from sorvane._native.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
from sorvane.platform.graph_store import always_get_an_event_loop  # noqa: F401  (the loop the stores run on)

__all__ = ["LightRAGGraphRAGIndexer"]
